// The practical section of the exam player in its first, plain form: one
// button per task, the task's instructions and a text area whose text is
// kept in the task's work document. The full office suite (word processor,
// spreadsheet, slides, file attachment) takes its place later.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type Ref,
} from "react";

import type { StoredQuestion } from "./examStore";
import { useIntegrityMonitor, type IntegrityReport } from "./integrityMonitor";
import {
  readWorkDocument,
  textToWordHtml,
  wordHtmlToText,
  writeWorkDocument,
} from "./playerWork";
import { QuestionHtml } from "./QuestionHtml";

/** Pending edits wait this long after the last keystroke before they are saved. */
export const PRACTICAL_SAVE_DELAY_MS = 600;

export interface PracticalPaneHandle {
  /** Saves a pending edit at once; resolves when it has been handed over. */
  flush: () => Promise<void>;
  integrityReport: () => IntegrityReport;
}

export interface PracticalPaneProps {
  tasks: readonly StoredQuestion[];
  /** The work text of each task by task id. */
  works: Readonly<Record<string, string>>;
  taskIndex: number;
  onTaskChange: (index: number) => void;
  timeCritical: boolean;
  readOnly?: boolean;
  onWorkChange: (taskId: string, text: string) => Promise<void>;
  /** Told the integrity report when the pane closes. */
  onClose?: (report: IntegrityReport) => void;
  ref?: Ref<PracticalPaneHandle>;
}

type SaveState = "idle" | "saving" | "saved";

export function PracticalPane({
  tasks,
  works,
  taskIndex,
  onTaskChange,
  timeCritical,
  readOnly = false,
  onWorkChange,
  onClose,
  ref,
}: PracticalPaneProps) {
  const integrityReport = useIntegrityMonitor(!readOnly);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const pending = useRef<{ taskId: string; text: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ onWorkChange, onClose, works });
  useLayoutEffect(() => {
    latest.current = { onWorkChange, onClose, works };
  });

  const waiting = () => pending.current !== null;

  const flush = useCallback(async () => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const edit = pending.current;
    if (edit === null) return;
    pending.current = null;
    try {
      await latest.current.onWorkChange(edit.taskId, edit.text);
    } finally {
      if (!waiting()) setSaveState("saved");
    }
  }, []);

  useImperativeHandle(ref, () => ({ flush, integrityReport }), [
    flush,
    integrityReport,
  ]);

  // Whatever waits is saved when the pane closes.
  useEffect(
    () => () => {
      void flush();
      latest.current.onClose?.(integrityReport());
    },
    [flush, integrityReport],
  );

  const task = tasks[taskIndex];

  const draftOf = (id: string) =>
    drafts[id] ?? wordHtmlToText(readWorkDocument(works[id]).word);

  const edit = (text: string) => {
    if (task === undefined || readOnly) return;
    setDrafts((all) => ({ ...all, [task.id]: text }));
    const base =
      pending.current?.taskId === task.id
        ? pending.current.text
        : latest.current.works[task.id];
    const document = readWorkDocument(base);
    pending.current = {
      taskId: task.id,
      text: writeWorkDocument({ ...document, word: textToWordHtml(text) }),
    };
    setSaveState("saving");
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void flush();
    }, PRACTICAL_SAVE_DELAY_MS);
  };

  const chooseTask = (index: number) => {
    void flush();
    onTaskChange(index);
  };

  return (
    <section className="kv-player-practical" aria-label="Practical tasks">
      <nav className="kv-player-practical__tasks" aria-label="Task Navigation">
        {tasks.map((item, index) => (
          <button
            key={item.id}
            type="button"
            className={`kv-player-practical__task${index === taskIndex ? " is-current" : ""}`}
            aria-current={index === taskIndex ? "step" : undefined}
            onClick={() => {
              chooseTask(index);
            }}
          >
            Task {index + 1}
          </button>
        ))}
      </nav>
      {task === undefined ? (
        <p className="kv-player__missing">Task not available.</p>
      ) : (
        <div className="kv-player-practical__work">
          <div className="kv-player-practical__bar">
            <span>
              Task {taskIndex + 1} of {tasks.length}
            </span>
            {saveState === "saving" ? (
              <span className="kv-player__saving">Saving...</span>
            ) : saveState === "saved" ? (
              <span className="kv-player__saved">Saved ✓</span>
            ) : null}
            {timeCritical ? (
              <span className="kv-player__critical" role="status">
                Time Critical
              </span>
            ) : null}
          </div>
          <QuestionHtml html={task.body} className="kv-player__question-body" />
          {(task.filePrompt ?? "").trim() === "" ? null : (
            <p className="kv-player-practical__prompt">
              <strong>Mandatory File Upload Instructions:</strong>{" "}
              {task.filePrompt}
            </p>
          )}
          <label className="kv-player-practical__answer">
            <span className="kv-field__label">Your answer</span>
            <textarea
              value={draftOf(task.id)}
              readOnly={readOnly}
              rows={14}
              onChange={(event) => {
                edit(event.target.value);
              }}
            />
          </label>
        </div>
      )}
    </section>
  );
}
