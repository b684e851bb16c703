// The history tab over the candidate's submissions as a real exam store on
// SQLite lists them: the figures, the filter with its count, the cards and
// the empty states.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  cleanup,
  fireEvent,
  render,
  screen,
  within,
} from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { HostDouble } from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  createExamStore,
  type ExamStore,
  type SubmissionListing,
} from "./examStore";
import type { HistoryFilter } from "./historyRules";
import { HistoryTab } from "./HistoryTab";
import { installPlayerHost } from "./testing/playerHost";

const STUDENT = "stu_1";

let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: ExamStore;

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "korvane-history-"));
  sqlite = createSqliteHost({ folder });
  host = installPlayerHost(sqlite);
  store = createExamStore();
});

afterEach(() => {
  cleanup();
  host.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

/** Two graded tests and an assignment from the server, one practical queued here. */
async function submissions(): Promise<SubmissionListing[]> {
  await store.importSubmissions([
    {
      id: "sub_alg",
      examId: "exam_alg",
      studentId: STUDENT,
      score: 16,
      maxScore: 20,
      percentage: 80,
      submittedAt: "2026-01-05T09:00:00.000Z",
      examTitle: "Algebra Test",
      subjectName: "Mathematics",
      assessmentType: "CBT",
    },
    {
      id: "sub_essay",
      examId: "exam_essay",
      studentId: STUDENT,
      score: 9,
      maxScore: 20,
      percentage: 45,
      submittedAt: "2026-01-07T09:00:00.000Z",
      examTitle: "<b>Essay</b> homework",
      subjectName: "English",
      assessmentType: "ASSIGNMENT_CBT",
    },
  ]);
  await store.queueSubmission({
    id: "sub_typing",
    examId: "exam_typing",
    studentId: STUDENT,
    answers: [],
    assessmentType: "CBP",
  });
  return store.getSubmissions(STUDENT);
}

function Tab({ rows }: { rows: readonly SubmissionListing[] }) {
  const [filter, setFilter] = useState<HistoryFilter>("ALL");
  return (
    <HistoryTab submissions={rows} filter={filter} onFilterChange={setFilter} />
  );
}

const cards = () =>
  screen.queryAllByTestId("history-card").map((card) => card.textContent);

describe("HistoryTab", () => {
  it("shows the figures and filters the cards with their count", async () => {
    render(<Tab rows={await submissions()} />);

    const figures = [
      "Total Completed",
      "Exams Taken",
      "Assignments",
      "Mean Average",
    ].map((label) => screen.getAllByText(label)[0]?.parentElement?.textContent);
    // The practical one waits for its teacher and stays out of the mean.
    expect(figures).toEqual([
      "3Total Completed",
      "2Exams Taken",
      "1Assignments",
      "63%Mean Average",
    ]);
    expect(screen.getByText("Filter:")).toBeInTheDocument();
    expect(screen.getByText("Showing 3 of 3 submissions")).toBeInTheDocument();
    // Newest first: the queued practical, then the assignment, then the test.
    expect(cards()).toEqual([
      expect.stringContaining("CBP • Practical Exam"),
      expect.stringContaining("<b>Essay</b> homework"),
      expect.stringContaining("Algebra Test"),
    ]);
    const [practical, essay, algebra] = screen.getAllByTestId("history-card");
    expect(practical).toHaveTextContent(
      "Score: Awaiting Teacher Grading (100 pts total)",
    );
    expect(
      within(practical as HTMLElement).getAllByText("Awaiting Teacher Grading"),
    ).toHaveLength(2);
    expect(essay?.querySelector("b")).toBeNull();
    expect(essay).toHaveTextContent(
      "Score: 9 / 20 pts• Submitted 7 Jan 2026FAIL",
    );
    expect(algebra).toHaveTextContent("80%");

    const group = screen.getByRole("group", { name: "Filter:" });
    const button = (name: string) =>
      within(group).getByRole("button", { name });
    expect(button("All")).toHaveAttribute("aria-pressed", "true");

    fireEvent.click(button("Assignments"));
    expect(button("Assignments")).toHaveAttribute("aria-pressed", "true");
    expect(button("All")).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByText("Showing 1 of 3 submissions")).toBeInTheDocument();
    expect(cards()).toEqual([expect.stringContaining("Essay")]);

    fireEvent.click(button("Tests & Exams"));
    expect(screen.getByText("Showing 2 of 3 submissions")).toBeInTheDocument();
    expect(cards()).toEqual([
      expect.stringContaining("CBP • Practical Exam"),
      expect.stringContaining("Algebra Test"),
    ]);
  });

  it.each<[HistoryFilter, string]>([
    [
      "ALL",
      "Your completed assessments and exam results will appear here once submitted.",
    ],
    ["TESTS", "No records found matching the selected filter."],
  ])("says so when there is nothing to show (%s)", (filter, text) => {
    render(
      <HistoryTab
        submissions={[]}
        filter={filter}
        onFilterChange={() => undefined}
      />,
    );
    expect(screen.getByText("No Submissions Recorded")).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByText("Showing 0 of 0 submissions")).toBeInTheDocument();
    expect(screen.getByText("N/A")).toBeInTheDocument();
    expect(screen.getByText("Manual review pending")).toBeInTheDocument();
  });
});
