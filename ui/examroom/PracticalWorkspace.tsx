// The practical workspace of the exam player: a task navigator, the task's
// instructions, and for each task either the three tools (word processor,
// spreadsheet, presentation) or, when the examiner demands a file, the
// attachment panel. Everything the candidate does lands in the task's work
// document, saved 1.5 s after the last change and at once whenever the task
// changes, the exam is submitted or the workspace closes.
import {
  lazy,
  memo,
  Suspense,
  useCallback,
  useEffect,
  useId,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type Ref,
} from "react";

import { Spinner } from "../kit";
import { AttachmentPanel } from "./AttachmentPanel";
import type { StoredQuestion } from "./examStore";
import { useIntegrityMonitor, type IntegrityReport } from "./integrityMonitor";
import {
  plainTextOf,
  readWorkDocument,
  writeWorkDocument,
  type WorkAttachment,
  type WorkDocument,
} from "./playerWork";
import { QuestionHtml } from "./QuestionHtml";
import { SlidesEditor } from "./SlidesEditor";
import { WordProcessor } from "./WordProcessor";
import {
  demandsFile,
  FILE_MISSING_TOOLTIP,
  headerBadges,
  instructionsText,
  navigatorDot,
  navigatorMarksText,
  obtainableText,
  partsWithContent,
  practicalTaskCountText,
  SAVED_NOTICE_MS,
  TAB_LABELS,
  tabOnSwitch,
  tabsFor,
  taskOfText,
  taskTags,
  WORK_SAVE_DELAY_MS,
  type WorkspaceTab,
} from "./workspaceRules";
import { WorkspaceReview } from "./WorkspaceReview";

import "./PracticalWorkspace.css";

// The spreadsheet brings the formula engine along: it loads when first shown.
const SpreadsheetEditor = lazy(() =>
  import("./SpreadsheetEditor").then((module) => ({
    default: module.SpreadsheetEditor,
  })),
);

export interface PracticalWorkspaceHandle {
  /** Runs the pending saves at once; resolves when they have been handed over. */
  flush: () => Promise<void>;
  integrityReport: () => IntegrityReport;
}

export interface PracticalWorkspaceProps {
  tasks: readonly StoredQuestion[];
  /** The work text of each task by task id. */
  works: Readonly<Record<string, string>>;
  taskIndex: number;
  onTaskChange: (index: number) => void;
  timeCritical: boolean;
  /** The countdown, for the review; null for an untimed exam. */
  secondsLeft: number | null;
  candidateName: string;
  examTitle: string;
  readOnly?: boolean;
  /** Stores a task's work text; the attachment is the one the text holds. */
  onWorkChange: (
    taskId: string,
    text: string,
    attachment: WorkAttachment | null,
  ) => Promise<void>;
  /** The player's submit procedure (a normal submission). */
  onSubmit: () => void;
  /** Told the integrity report when the workspace closes. */
  onClose?: (report: IntegrityReport) => void;
  ref?: Ref<PracticalWorkspaceHandle>;
}

type SaveState = "idle" | "saving" | "saved";
type EditorPart = "word" | "spreadsheet" | "presentation";

interface PendingSave {
  text: string;
  attachment: WorkAttachment | null;
}

export function PracticalWorkspace({
  tasks,
  works,
  taskIndex,
  onTaskChange,
  timeCritical,
  secondsLeft,
  candidateName,
  examTitle,
  readOnly = false,
  onWorkChange,
  onSubmit,
  onClose,
  ref,
}: PracticalWorkspaceProps) {
  const integrityReport = useIntegrityMonitor(!readOnly);
  const ids = useId();
  // The texts written here, ahead of what the player has stored.
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const [review, setReview] = useState<IntegrityReport | null>(null);
  const [expandedTask, setExpandedTask] = useState<string | null>(null);

  const draftsRef = useRef<Record<string, string>>({});
  const pending = useRef(new Map<string, PendingSave>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const running = useRef(0);
  const live = useRef(true);
  const latest = useRef({ works, onWorkChange, onTaskChange, onClose });
  useLayoutEffect(() => {
    latest.current = { works, onWorkChange, onTaskChange, onClose };
  });

  const textOf = (taskId: string): string | undefined =>
    draftsRef.current[taskId] ?? latest.current.works[taskId];

  const runSaves = useCallback(async () => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const edits = [...pending.current];
    pending.current.clear();
    if (edits.length === 0) return;
    running.current += 1;
    try {
      for (const [taskId, edit] of edits) {
        try {
          await latest.current.onWorkChange(taskId, edit.text, edit.attachment);
        } catch (error) {
          console.warn("[ExamPlayer] Work not saved:", error);
        }
      }
    } finally {
      running.current -= 1;
      if (live.current && running.current === 0 && pending.current.size === 0) {
        setSaveState("saved");
        if (savedTimer.current !== null) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => {
          savedTimer.current = null;
          setSaveState((state) => (state === "saved" ? "idle" : state));
        }, SAVED_NOTICE_MS);
      }
    }
  }, []);

  useImperativeHandle(ref, () => ({ flush: runSaves, integrityReport }), [
    runSaves,
    integrityReport,
  ]);

  // Whatever waits is saved when the workspace closes.
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
      void runSaves();
      latest.current.onClose?.(integrityReport());
    };
  }, [runSaves, integrityReport]);

  const keep = (
    taskId: string,
    text: string,
    attachment: WorkAttachment | null,
  ) => {
    draftsRef.current = { ...draftsRef.current, [taskId]: text };
    setDrafts(draftsRef.current);
    pending.current.set(taskId, { text, attachment });
    setSaveState("saving");
  };

  const changePart = (taskId: string, part: EditorPart, text: string) => {
    if (readOnly) return;
    const document = readWorkDocument(textOf(taskId));
    if (document[part] === text) return;
    keep(
      taskId,
      writeWorkDocument({ ...document, [part]: text }),
      document.fileAttachment,
    );
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void runSaves();
    }, WORK_SAVE_DELAY_MS);
  };

  const changeAttachment = (
    taskId: string,
    attachment: WorkAttachment | null,
  ) => {
    if (readOnly) return;
    const document = readWorkDocument(textOf(taskId));
    keep(
      taskId,
      writeWorkDocument({ ...document, fileAttachment: attachment }),
      attachment,
    );
    void runSaves();
  };

  const chooseTask = useCallback(
    (index: number) => {
      void runSaves();
      latest.current.onTaskChange(index);
    },
    [runSaves],
  );

  const task = tasks[taskIndex];
  const taskId = task?.id;
  const fileTask = task !== undefined && demandsFile(task);

  // A change of task from anywhere (the navigator, the player) saves first.
  useEffect(() => {
    void runSaves();
  }, [taskId, runSaves]);

  // The tab follows the task: see tabOnSwitch.
  const [tabState, setTabState] = useState<{
    taskId: string | undefined;
    tab: WorkspaceTab;
  }>(() => ({ taskId, tab: tabOnSwitch("word", fileTask) }));
  let tab = tabState.tab;
  if (tabState.taskId !== taskId) {
    tab = tabOnSwitch(tabState.tab, fileTask);
    setTabState({ taskId, tab });
  }

  const currentText =
    taskId === undefined ? undefined : (drafts[taskId] ?? works[taskId]);
  const document = useMemo(() => readWorkDocument(currentText), [currentText]);

  const openReview = () => {
    setReview(integrityReport());
  };

  const confirmSubmit = async () => {
    await runSaves();
    setReview(null);
    onSubmit();
  };

  return (
    <section className="kv-ws" aria-label="Practical workspace">
      <div className="kv-ws__bar">
        <span className={`kv-ws__suite${fileTask ? " is-file" : ""}`}>
          {fileTask
            ? "File Submission Required • External Workspace"
            : "In-App Practical Suite"}
        </span>
        {task === undefined ? null : (
          <span className="kv-ws__position">
            {taskOfText(taskIndex, tasks.length)}
          </span>
        )}
        <span className="kv-ws__save" role="status">
          {saveState === "saving"
            ? "Saving..."
            : saveState === "saved"
              ? "Saved ✓"
              : null}
        </span>
        <span className="kv-ws__spacer" />
        {readOnly ? <span className="kv-ws__pill">Read Only</span> : null}
        {timeCritical ? (
          <span className="kv-ws__pill kv-ws__pill--critical">
            Time Critical
          </span>
        ) : null}
        {readOnly ? null : (
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={openReview}
          >
            Submit Exam
          </button>
        )}
      </div>

      <div className="kv-ws__body">
        <nav className="kv-ws-nav" aria-label="Task Navigation">
          <div className="kv-ws-nav__head">
            <h2>Task Navigation</h2>
            <span>{practicalTaskCountText(tasks.length)}</span>
          </div>
          <ol className="kv-ws-nav__list">
            {tasks.map((item, position) => (
              <NavigatorEntry
                key={item.id}
                task={item}
                position={position}
                text={drafts[item.id] ?? works[item.id]}
                current={position === taskIndex}
                onChoose={chooseTask}
              />
            ))}
          </ol>
        </nav>

        {task === undefined ? (
          <p className="kv-ws__missing">Task not available.</p>
        ) : (
          <div className="kv-ws__task">
            <TaskHeader
              key={task.id}
              task={task}
              position={taskIndex}
              document={document}
              expanded={expandedTask === task.id}
              onExpand={(open) => {
                setExpandedTask(open ? task.id : null);
              }}
            />

            <div
              className="kv-ws-tabs"
              role="tablist"
              aria-label="Practical tools"
            >
              {tabsFor(task).map((item) => (
                <button
                  key={item}
                  type="button"
                  role="tab"
                  id={`${ids}-tab-${item}`}
                  aria-selected={item === tab}
                  aria-controls={`${ids}-panel`}
                  className="kv-ws-tabs__tab"
                  onClick={() => {
                    setTabState({ taskId, tab: item });
                  }}
                >
                  {TAB_LABELS[item]}
                  {tabHasContent(item, document) ? (
                    <span
                      className="kv-ws-tabs__dot"
                      role="img"
                      aria-label="Has content"
                    />
                  ) : null}
                </button>
              ))}
            </div>

            <div
              className="kv-ws__editor"
              role="tabpanel"
              id={`${ids}-panel`}
              aria-labelledby={`${ids}-tab-${tab}`}
            >
              {tab === "attach" ? (
                <AttachmentPanel
                  key={`${task.id}:attach`}
                  attachment={document.fileAttachment}
                  readOnly={readOnly}
                  onAttach={(attachment) => {
                    changeAttachment(task.id, attachment);
                  }}
                  onRemove={() => {
                    changeAttachment(task.id, null);
                  }}
                />
              ) : tab === "word" ? (
                <WordProcessor
                  key={`${task.id}:word`}
                  value={document.word}
                  readOnly={readOnly}
                  onChange={(text) => {
                    changePart(task.id, "word", text);
                  }}
                />
              ) : tab === "spreadsheet" ? (
                <Suspense fallback={<SpreadsheetLoading />}>
                  <SpreadsheetEditor
                    key={`${task.id}:spreadsheet`}
                    value={document.spreadsheet}
                    readOnly={readOnly}
                    onChange={(text) => {
                      changePart(task.id, "spreadsheet", text);
                    }}
                  />
                </Suspense>
              ) : (
                <SlidesEditor
                  key={`${task.id}:presentation`}
                  value={document.presentation}
                  readOnly={readOnly}
                  onChange={(text) => {
                    changePart(task.id, "presentation", text);
                  }}
                />
              )}
            </div>
          </div>
        )}
      </div>

      {review === null ? null : (
        <WorkspaceReview
          tasks={tasks}
          texts={tasks.map((item) => drafts[item.id] ?? works[item.id])}
          examTitle={examTitle}
          candidateName={candidateName}
          secondsLeft={secondsLeft}
          report={review}
          onClose={() => {
            setReview(null);
          }}
          onConfirm={() => {
            void confirmSubmit();
          }}
        />
      )}
    </section>
  );
}

function tabHasContent(tab: WorkspaceTab, document: WorkDocument): boolean {
  const parts = partsWithContent(document);
  return tab === "attach" ? parts.file : parts[tab];
}

// ---------------------------------------------------------------------------
// Navigator

interface NavigatorEntryProps {
  task: StoredQuestion;
  position: number;
  text: string | undefined;
  current: boolean;
  onChoose: (index: number) => void;
}

// Each entry reads its own work text, and only when that text changes: a
// document may carry a 10 MiB attachment.
const NavigatorEntry = memo(function NavigatorEntry({
  task,
  position,
  text,
  current,
  onChoose,
}: NavigatorEntryProps) {
  const document = useMemo(() => readWorkDocument(text), [text]);
  const dot = navigatorDot(task, document);
  const tags = taskTags(task, document);
  return (
    <li>
      <button
        type="button"
        className={`kv-ws-nav__entry${current ? " is-current" : ""}`}
        aria-current={current ? "step" : undefined}
        onClick={() => {
          onChoose(position);
        }}
      >
        <span className="kv-ws-nav__top">
          <span className="kv-ws-nav__number">Task {position + 1}</span>
          <span
            className={`kv-ws-nav__dot is-${dot}`}
            {...(dot === "missing"
              ? {
                  title: FILE_MISSING_TOOLTIP,
                  "aria-label": FILE_MISSING_TOOLTIP,
                }
              : {})}
          />
        </span>
        <span className="kv-ws-nav__preview">{plainTextOf(task.body)}</span>
        <span className="kv-ws-nav__foot">
          <span className="kv-ws-nav__marks">
            {navigatorMarksText(task.scoreValue)}
          </span>
          {tags.map((tag) => (
            <span
              key={tag}
              className={`kv-ws-nav__tag${tag === "FILE REQ" ? " is-missing" : ""}`}
            >
              {tag}
            </span>
          ))}
        </span>
      </button>
    </li>
  );
});

// ---------------------------------------------------------------------------
// Task header and instructions

interface TaskHeaderProps {
  task: StoredQuestion;
  position: number;
  document: WorkDocument;
  expanded: boolean;
  onExpand: (open: boolean) => void;
}

function TaskHeader({
  task,
  position,
  document,
  expanded,
  onExpand,
}: TaskHeaderProps) {
  const fileTask = demandsFile(task);
  const open = () => {
    onExpand(true);
  };
  const collapse = () => {
    onExpand(false);
  };
  const onPreviewKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open();
    }
  };
  return (
    <div className="kv-ws-head">
      <div className="kv-ws-head__line">
        <span className="kv-ws-head__number">{position + 1}</span>
        <span className="kv-ws-head__label">
          {instructionsText(task.scoreValue)}
        </span>
        <span className="kv-ws-head__badges">
          {headerBadges(task, document).map((badge) => (
            <span
              key={badge}
              className={`kv-ws-head__badge${badge === "File Required" ? " is-missing" : ""}`}
            >
              {badge}
            </span>
          ))}
        </span>
        {expanded ? null : (
          <button
            type="button"
            className="kv-button kv-button--ghost kv-ws-head__toggle"
            title="Drop down full question view"
            onClick={open}
          >
            Read Full Question
          </button>
        )}
      </div>
      {expanded ? (
        <div
          className="kv-ws-question"
          role="region"
          aria-label="Full question"
        >
          <h3 className="kv-ws-question__title">
            Task {position + 1} • Complete Question & Instructions
          </h3>
          <p className="kv-ws-question__marks">
            {obtainableText(task.scoreValue)}
          </p>
          <QuestionHtml html={task.body} className="kv-ws-question__body" />
          {fileTask ? (
            <div className="kv-ws-question__prompt">
              <strong>Mandatory File Upload Instructions:</strong>
              <p>{task.filePrompt}</p>
            </div>
          ) : null}
          <p className="kv-ws-question__hint">
            When you are done reading, click collapse or the button to return to
            your workspace.
          </p>
          <div className="kv-ws-question__actions">
            <button
              type="button"
              className="kv-button kv-button--secondary"
              onClick={collapse}
            >
              Drop Up (Collapse)
            </button>
            <button
              type="button"
              className="kv-button kv-button--primary"
              onClick={collapse}
            >
              Done Reading • Drop Up
            </button>
          </div>
        </div>
      ) : (
        <div
          className="kv-ws-head__preview"
          role="button"
          tabIndex={0}
          title="Click to drop down full question"
          onClick={open}
          onKeyDown={onPreviewKey}
        >
          <QuestionHtml html={task.body} className="kv-ws-head__preview-body" />
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------
// The spreadsheet editor loads on first use (it brings the formula engine)

const SPREADSHEET_LOADING_TEXT = "Loading spreadsheet editor...";

function SpreadsheetLoading() {
  return (
    <div className="kv-ws__loading">
      <Spinner label={SPREADSHEET_LOADING_TEXT} />
      <p>{SPREADSHEET_LOADING_TEXT}</p>
    </div>
  );
}
