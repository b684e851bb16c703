import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ResultScreen, type ResultScreenProps } from "./ResultScreen";

afterEach(cleanup);

const tasks = [{ id: "t1" }, { id: "t2" }, { id: "t3" }];
const works = {
  t1: '{"__multiTool":true,"word":"<p>Essay</p>","spreadsheet":"","presentation":"","fileAttachment":null}',
  t2: "{}",
  t3: "  ",
};

const base: Omit<ResultScreenProps, "onFinish"> = {
  mode: "CBT",
  assignment: false,
  examTitle: "Basic Science Mock",
  totalScore: 20,
  candidateName: "Ada Obi",
  tasks: [],
  works: {},
  queued: false,
  result: null,
};

/** Every text the screen shows, one entry per leaf element. */
function shownTexts(): string[] {
  const root = screen.getByTestId("exam-player");
  return [...root.querySelectorAll("*")]
    .filter((element) => element.children.length === 0)
    .map((element) => element.textContent.trim())
    .filter((text) => text !== "");
}

describe("result screen", () => {
  it.each<[string, Partial<ResultScreenProps>, string[], string[]]>([
    [
      "CBP awaiting evaluation",
      { mode: "CBP", totalScore: 0, tasks, works },
      [
        "Practical Exam Submitted!",
        "Basic Science Mock • Ada Obi",
        "Awaiting Teacher Evaluation",
        "Manual Grading Required",
        "Your practical work across Word, Spreadsheet, and Slides has been securely submitted to your teacher for manual grading.",
        "Tasks Completed: 1 / 3",
        "Total Obtainable: 100 pts",
      ],
      ["Submission Queued"],
    ],
    [
      "CBE objective part with the practical part pending",
      {
        mode: "CBE",
        assignment: true,
        totalScore: 100,
        tasks,
        works,
        result: {
          score: 18,
          maxScore: 100,
          percentage: 18,
          cbtScore: 18,
          cbtMaxScore: 40,
          cbtPercentage: 45,
          isCbe: true,
        },
      },
      [
        "Combined Assignment Submitted!",
        "CBT (Objective) Part Performance",
        "18 / 40",
        "Score Obtained / Obtainable (CBT Part Only)",
        "45%",
        "CBT Part Score Percentage",
        "CBT Part Grade: FAIL",
        "Practical Section · Pending Teacher Grading",
        "Your practical tasks have been submitted. Your teacher will evaluate the practical tasks manually (60 pts obtainable) and award your final combined score.",
        "Tasks Completed: 1 / 3",
        "Combined Total: 100 pts",
      ],
      ["Submission Queued", "FAIL"],
    ],
    [
      "CBE queued",
      { mode: "CBE", tasks, works, queued: true },
      [
        "Combined Exam Submitted!",
        "Saved Offline • Awaiting Server Sync",
        "Submission Queued",
        "Your assessment answers are securely stored offline and will be graded automatically by the portal as soon as internet connectivity resumes.",
      ],
      ["CBT (Objective) Part Performance", "Tasks Completed: 1 / 3"],
    ],
    [
      "CBT queued",
      { queued: true },
      ["Exam Submitted!", "Submission Queued"],
      ["Score Percentage"],
    ],
    [
      "CBT graded 65 %",
      { result: { score: 13, maxScore: 20, percentage: 65 } },
      [
        "Exam Submitted!",
        "13 / 20",
        "Score Obtained / Score Obtainable",
        "65%",
        "Score Percentage",
        "AVERAGE",
      ],
      ["Submission Queued", "PASS"],
    ],
    [
      "CBT assignment graded 70 %",
      {
        assignment: true,
        result: { score: 14, maxScore: 20, percentage: 70 },
      },
      ["Assignment Submitted!", "14 / 20", "70%", "PASS"],
      ["AVERAGE"],
    ],
  ])("%s", (_, props, shown, absent) => {
    render(<ResultScreen {...base} {...props} onFinish={vi.fn()} />);
    const texts = shownTexts();
    for (const text of [
      ...shown,
      "Your answers have been stored and queued for school portal sync.",
      "Back to Dashboard",
    ]) {
      expect(texts).toContain(text);
    }
    for (const text of absent) expect(texts).not.toContain(text);
  });

  it("puts the score line where the host tests read it", () => {
    render(
      <ResultScreen
        {...base}
        mode="CBE"
        result={{ score: 30, maxScore: 100, cbtScore: 12, cbtMaxScore: 30 }}
        onFinish={vi.fn()}
      />,
    );
    expect(screen.getByTestId("exam-score")).toHaveTextContent(/^12 \/ 30$/);
  });

  it("goes back through the player's finish", () => {
    const finish = vi.fn();
    render(<ResultScreen {...base} queued onFinish={finish} />);
    fireEvent.click(screen.getByRole("button", { name: "Back to Dashboard" }));
    expect(finish).toHaveBeenCalledOnce();
  });
});
