// The workspace on its own, read-only, as a marker's review shows a
// candidate's work: nothing can change and nothing is saved.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { StoredQuestion } from "./examStore";
import { writeWorkDocument, EMPTY_WORK_DOCUMENT } from "./playerWork";
import { PracticalWorkspace } from "./PracticalWorkspace";

afterEach(() => {
  cleanup();
});

const task = (id: string, filePrompt: string | null): StoredQuestion => ({
  id,
  examId: "e1",
  body: `<p>Body of ${id}</p>`,
  imageUrl: null,
  orderIndex: 1,
  scoreValue: 4,
  questionType: "PRACTICAL",
  filePrompt,
  options: [],
});

describe("read-only workspace", () => {
  it("shows the work without editing, submitting or saving", () => {
    const save = vi.fn(() => Promise.resolve());
    const view = render(
      <PracticalWorkspace
        tasks={[task("t1", null), task("t2", "Attach your scan")]}
        works={{
          t1: writeWorkDocument({
            ...EMPTY_WORK_DOCUMENT,
            word: "<p>Marked essay</p>",
          }),
        }}
        taskIndex={0}
        onTaskChange={vi.fn()}
        timeCritical={false}
        secondsLeft={null}
        candidateName="Ada Obi"
        examTitle="Mock"
        readOnly
        onWorkChange={save}
        onSubmit={vi.fn()}
      />,
    );
    expect(screen.getByText("Read Only")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Submit Exam" })).toBeNull();
    const page = screen.getByRole("textbox", { name: "Document" });
    expect(page).toHaveTextContent("Marked essay");
    expect(page).toHaveAttribute("contenteditable", "false");

    view.rerender(
      <PracticalWorkspace
        tasks={[task("t1", null), task("t2", "Attach your scan")]}
        works={{}}
        taskIndex={1}
        onTaskChange={vi.fn()}
        timeCritical={false}
        secondsLeft={null}
        candidateName="Ada Obi"
        examTitle="Mock"
        readOnly
        onWorkChange={save}
        onSubmit={vi.fn()}
      />,
    );
    expect(screen.getByLabelText("Choose file")).toBeDisabled();
    view.unmount();
    expect(save).not.toHaveBeenCalled();
  });
});
