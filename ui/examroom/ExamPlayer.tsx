// The exam player: the full-window screen on which one candidate sits one
// exam from the exam store. It shows the objective questions with their
// navigator and the practical tasks, runs the countdown, saves every answer
// at once and the position every five seconds, keeps a combined exam's
// practical part shut until its objective part is done, locks the window
// while objective questions are answered, and ends in a submission.
import {
  Component,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ErrorInfo,
  type ReactNode,
} from "react";

import { CloseIcon, Spinner } from "../kit";
import { hostWindow } from "../platform";
import {
  sharedExamStore,
  type AnswerRow,
  type ExamDetails,
  type ExamStore,
  type StoredQuestion,
} from "./examStore";
import type { IntegrityReport } from "./integrityMonitor";
import { useKioskLockdown } from "./kiosk";
import {
  buildAnswerEntries,
  confirmCountText,
  confirmTitle,
  exitDialogTexts,
  formatClock,
  GATE_PROCEED_TITLE,
  GATE_UNANSWERED_TITLE,
  gateProceedText,
  gateState,
  gateTexts,
  gateUnansweredCount,
  gateUnansweredText,
  isAntiCheatActive,
  isAssignment,
  isTimeCritical,
  LOCKED_BANNER_TEXT,
  LOCKED_BANNER_TITLE,
  missingFilesAlert,
  missingQuestionText,
  modeBadge,
  playerMode,
  presentation,
  PROGRESS_SAVE_MS,
  startIndex,
  startingSeconds,
  tasksMissingFiles,
  transitionFlagKey,
  type PlayerPhase,
  type PlayerSection,
  type SubmissionMethod,
} from "./playerRules";
import {
  queueOnlySubmit,
  type Grading,
  type SubmitExam,
  type SubmitOutcome,
} from "./playerSubmit";
import { isNonBlankWork } from "./playerWork";
import {
  PracticalWorkspace,
  type PracticalWorkspaceHandle,
} from "./PracticalWorkspace";
import { PlayerDialog } from "./PlayerDialog";
import { PreSubmissionReview } from "./PreSubmissionReview";
import { optionLetter } from "./questionModel";
import { QuestionHtml } from "./QuestionHtml";
import { ResultScreen } from "./ResultScreen";

import "./ExamPlayer.css";

export type { AnswerEntry } from "./playerRules";
export type {
  FinishedExam,
  Grading,
  SubmitExam,
  SubmitOutcome,
} from "./playerSubmit";

export interface ExamCandidate {
  id: string;
  name: string;
  admissionNumber: string;
}

export interface ExamPlayerProps {
  /** The exam and its questions as the exam store's getExamDetails gives them. */
  details: ExamDetails;
  candidate: ExamCandidate;
  store?: ExamStore;
  submitExam?: SubmitExam;
  isOnline?: boolean;
  onAntiCheatChange?: (active: boolean) => void;
  /** Leaving the result screen or an error screen. */
  onFinish: () => void;
  closeApplicationWindow?: () => void | Promise<void>;
}

export const SUBMITTING_TEXT = "Submitting your answers...";
export { QUEUED_TITLE } from "./reviewRules";
export const SUBMIT_FAILED_TITLE = "Submission Not Saved";
export const SAVED_ANSWERS_UNREAD_TEXT =
  "The answers saved earlier on this device could not be read, so nothing was submitted yet.";
export const SUBMIT_FAILED_TEXT =
  "Your answers could not be stored on this device, so nothing has been submitted yet. They are still held in this window: try again.";

export function ExamPlayer(props: ExamPlayerProps) {
  const { onAntiCheatChange } = props;
  const released = useCallback(() => {
    onAntiCheatChange?.(false);
  }, [onAntiCheatChange]);
  return (
    <PlayerErrorBoundary onFinish={props.onFinish} onError={released}>
      {props.details.questions.length === 0 ? (
        <NoQuestions onFinish={props.onFinish} />
      ) : (
        <PlayerBody {...props} />
      )}
    </PlayerErrorBoundary>
  );
}

// ---------------------------------------------------------------------------
// Load errors

interface BoundaryProps {
  onFinish: () => void;
  onError: () => void;
  children: ReactNode;
}

class PlayerErrorBoundary extends Component<
  BoundaryProps,
  { error: Error | null }
> {
  override state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ExamPlayer] Render failure:", error, info.componentStack);
    this.props.onError();
  }

  override render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    return (
      <div className="kv-player kv-player--message" data-testid="exam-player">
        <section className="kv-player-message" role="alert">
          <h1 className="kv-player-message__title">Exam Load Error</h1>
          <p>An unexpected error occurred. Your saved answers are safe.</p>
          <pre className="kv-player-message__detail">{error.message}</pre>
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={this.props.onFinish}
          >
            Return to Dashboard
          </button>
        </section>
      </div>
    );
  }
}

/** The picture of a question or an option, when it has one. */
function PaperImage({ url }: { url: string | null }) {
  if (url === null || url === "") return null;
  return <img className="kv-player__image" src={url} alt="" />;
}

function NoQuestions({ onFinish }: { onFinish: () => void }) {
  return (
    <div className="kv-player kv-player--message" data-testid="exam-player">
      <section className="kv-player-message">
        <h1 className="kv-player-message__title">No Questions Found</h1>
        <p>
          This exam has no questions loaded. Please sync again from the
          dashboard.
        </p>
        <button
          type="button"
          className="kv-button kv-button--primary"
          onClick={onFinish}
        >
          Back to Dashboard
        </button>
      </section>
    </div>
  );
}

// ---------------------------------------------------------------------------
// Small pieces

function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
}

function writeFlag(key: string): void {
  try {
    localStorage.setItem(key, "true");
  } catch (error) {
    console.warn("[ExamPlayer] Transition flag not stored:", error);
  }
}

function removeFlag(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored where there is no storage.
  }
}

const errorText = (error: unknown) =>
  error instanceof Error ? error.message : String(error);

// ---------------------------------------------------------------------------
// The player

type GateDialog = "unanswered" | "proceed" | null;

interface SubmitFailure {
  reason: SubmissionMethod;
  message: string;
}

type Answers = Record<string, string>;

const closeMainWindow = () => hostWindow.close();

function PlayerBody({
  details,
  candidate,
  store = sharedExamStore(),
  submitExam,
  isOnline = navigator.onLine,
  onAntiCheatChange,
  onFinish,
  closeApplicationWindow = closeMainWindow,
}: ExamPlayerProps) {
  const exam = details.exam;
  const examId = exam.id;

  // Decided once per opening: a shuffled exam gets a new order every time.
  const [setup] = useState(() => {
    const mode = playerMode(exam.assessmentType, details.questions);
    const lists = presentation(
      details.questions,
      mode,
      Boolean(exam.shuffleItems),
    );
    const flagKey = transitionFlagKey(candidate.id, examId);
    const entered =
      mode !== "CBT" && (exam.hasTransitionedToPractical || readFlag(flagKey));
    const section: PlayerSection =
      mode === "CBP" || entered ? "practical" : "mcq";
    return {
      mode,
      ...lists,
      flagKey,
      assignment: isAssignment(exam.assessmentType),
      startedAt: new Date().toISOString(),
      timed: startingSeconds(exam.timeLeftSeconds, exam.duration) !== null,
      transitioned: mode === "CBE" && entered,
      section,
    };
  });
  const { mode, objective, practical } = setup;
  const [submit] = useState(() => submitExam ?? queueOnlySubmit(store));

  const [restored, setRestored] = useState(false);
  const [index, setIndex] = useState(() =>
    startIndex(exam.lastActiveIndex, objective.length),
  );
  const [taskIndex, setTaskIndex] = useState(0);
  const [choices, setChoices] = useState<Answers>({});
  const [practicalWork, setPracticalWork] = useState<Answers>({});
  const [secondsLeft, setSecondsLeft] = useState(() =>
    startingSeconds(exam.timeLeftSeconds, exam.duration),
  );
  const [phase, setPhase] = useState<PlayerPhase>("playing");
  const [section, setSection] = useState<PlayerSection>(setup.section);
  const [transitioned, setTransitioned] = useState(setup.transitioned);
  const [savingCount, setSavingCount] = useState(0);
  const [gateDialog, setGateDialog] = useState<GateDialog>(null);
  const [exitOpen, setExitOpen] = useState(false);
  // The pre-submission review of a practical or combined exam is open.
  const [review, setReview] = useState(false);
  const [alertText, setAlertText] = useState<string | null>(null);
  const [failure, setFailure] = useState<SubmitFailure | null>(null);
  const [queued, setQueued] = useState(false);
  const [result, setResult] = useState<Grading | null>(null);

  // What the timers and the submission read: always the latest values.
  const choicesRef = useRef<Answers>({});
  const workRef = useRef<Answers>({});
  const practicalWorkRef = useRef<Answers>({});
  const progress = useRef({ index, secondsLeft, transitioned });
  const guard = useRef(false);
  const stored = useRef(false);
  const pane = useRef<PracticalWorkspaceHandle>(null);
  const lastReport = useRef<IntegrityReport | null>(null);
  const reportAntiCheat = useRef(onAntiCheatChange);
  // Settles once the saved answers have been read (or could not be).
  const restoring = useRef<Promise<void>>(Promise.resolve());
  const savedAnswersUnread = useRef(false);

  useLayoutEffect(() => {
    progress.current = { index, secondsLeft, transitioned };
    reportAntiCheat.current = onAntiCheatChange;
  });

  const gate = gateState(objective, choices);
  const texts = gateTexts(gate, transitioned);
  const antiCheatActive = isAntiCheatActive(mode, section, transitioned, phase);

  useKioskLockdown(antiCheatActive && phase !== "result");
  useEffect(() => {
    reportAntiCheat.current?.(antiCheatActive);
  }, [antiCheatActive]);

  const enterPractical = useCallback(() => {
    progress.current.transitioned = true;
    setTransitioned(true);
    setSection("practical");
    writeFlag(setup.flagKey);
    store
      .recordPracticalTransition(candidate.id, examId)
      .catch((error: unknown) => {
        console.warn("[ExamPlayer] Transition not recorded:", error);
      });
  }, [setup.flagKey, store, candidate.id, examId]);

  // Takes in answers read from the store; one given meanwhile wins. Returns
  // the practical work found.
  const adoptSavedAnswers = useCallback(
    (rows: readonly AnswerRow[]): Answers => {
      const taskIds = new Set(practical.map((task) => task.id));
      const chosen: Answers = {};
      const work: Answers = {};
      const tasks: Answers = {};
      for (const row of rows) {
        if (row.selectedOptionId !== null)
          chosen[row.questionId] = row.selectedOptionId;
        if (row.openAnswer !== null) {
          work[row.questionId] = row.openAnswer;
          if (taskIds.has(row.questionId))
            tasks[row.questionId] = row.openAnswer;
        }
      }
      choicesRef.current = { ...chosen, ...choicesRef.current };
      workRef.current = { ...work, ...workRef.current };
      practicalWorkRef.current = { ...tasks, ...practicalWorkRef.current };
      setChoices(choicesRef.current);
      setPracticalWork(practicalWorkRef.current);
      return tasks;
    },
    [practical],
  );

  // Restore the answers given before.
  useEffect(() => {
    let live = true;
    restoring.current = store
      .loadAnswers(examId, candidate.id)
      .then((rows) => {
        if (!live) return;
        const tasks = adoptSavedAnswers(rows);
        if (
          mode === "CBE" &&
          (exam.hasTransitionedToPractical ||
            readFlag(setup.flagKey) ||
            Object.values(tasks).some(isNonBlankWork))
        ) {
          enterPractical();
        }
      })
      .catch((error: unknown) => {
        savedAnswersUnread.current = true;
        console.warn("[ExamPlayer] Saved answers not read:", error);
      })
      .finally(() => {
        if (live) setRestored(true);
      });
    return () => {
      live = false;
    };
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The countdown runs only while the candidate is answering.
  useEffect(() => {
    if (phase !== "playing" || !setup.timed) return undefined;
    const timer = setInterval(() => {
      setSecondsLeft((seconds) =>
        seconds === null ? null : Math.max(0, seconds - 1),
      );
    }, 1000);
    return () => {
      clearInterval(timer);
    };
  }, [phase, setup.timed]);

  // Position and time left, every five seconds until the submission begins.
  useEffect(() => {
    const timer = setInterval(() => {
      if (guard.current) return;
      const {
        index: at,
        secondsLeft: left,
        transitioned: entered,
      } = progress.current;
      store
        .updateExamSession(candidate.id, examId, at, left, entered ? 1 : 0)
        .catch((error: unknown) => {
          console.warn("[ExamPlayer] Progress not saved:", error);
        });
    }, PROGRESS_SAVE_MS);
    return () => {
      clearInterval(timer);
    };
  }, [store, candidate.id, examId]);

  const openPracticalGate = useCallback(() => {
    if (progress.current.transitioned) {
      setSection("practical");
      return;
    }
    setGateDialog(
      gateState(objective, choicesRef.current).allAnswered
        ? "proceed"
        : "unanswered",
    );
  }, [objective]);

  const runSubmit = useCallback(
    async (reason: SubmissionMethod) => {
      if (reason === "NORMAL") {
        const missing = tasksMissingFiles(
          practical,
          workRef.current,
          practicalWorkRef.current,
        );
        const first = missing[0];
        if (first !== undefined) {
          setAlertText(missingFilesAlert(missing));
          setTaskIndex(first);
          if (mode === "CBE") openPracticalGate();
          setReview(false);
          setPhase("playing");
          return;
        }
      }
      if (guard.current) return;
      guard.current = true;
      setFailure(null);
      setReview(false);
      setExitOpen(false);
      setPhase("submitting");
      try {
        await pane.current?.flush();
      } catch (error) {
        console.warn("[ExamPlayer] Pending work not saved:", error);
      }
      // An exit right after opening still carries the answers given before.
      await restoring.current;
      // Storing the submission removes the exam's saved answers, so it never
      // goes ahead without them: they are read again, else nothing is stored.
      if (savedAnswersUnread.current) {
        try {
          adoptSavedAnswers(await store.loadAnswers(examId, candidate.id));
          savedAnswersUnread.current = false;
        } catch (error) {
          console.error("[ExamPlayer] Saved answers still not read:", error);
          setFailure({
            reason,
            message: `${SAVED_ANSWERS_UNREAD_TEXT} ${errorText(error)}`,
          });
          return;
        }
      }
      const answers = buildAnswerEntries(
        choicesRef.current,
        workRef.current,
        practicalWorkRef.current,
      );
      const report = pane.current?.integrityReport() ?? lastReport.current;
      let outcome: SubmitOutcome;
      try {
        outcome = await submit({
          examId,
          studentId: candidate.id,
          answers,
          startedAt: setup.startedAt,
          submissionMethod: reason,
          assessmentType: exam.assessmentType ?? "CBT",
          ...(report === null ? {} : { integrityReport: report }),
        });
      } catch (error) {
        // Not stored anywhere: the answers stay here for another try.
        console.error("[ExamPlayer] Submission not stored:", error);
        setFailure({ reason, message: errorText(error) });
        return;
      }
      stored.current = true;
      removeFlag(setup.flagKey);
      if (mode !== "CBP") {
        const grading =
          outcome.synced &&
          outcome.grading !== null &&
          typeof outcome.grading.score === "number"
            ? outcome.grading
            : null;
        setResult(
          grading === null
            ? null
            : {
                ...grading,
                maxScore:
                  grading.maxScore ??
                  (exam.totalScore > 0 ? exam.totalScore : 100),
              },
        );
        setQueued(grading === null);
      }
      if (reason === "APP_EXIT") {
        try {
          await closeApplicationWindow();
        } catch (error) {
          console.warn("[ExamPlayer] Window not closed:", error);
        }
        return;
      }
      setPhase("result");
    },
    [
      practical,
      mode,
      openPracticalGate,
      submit,
      examId,
      candidate.id,
      setup.startedAt,
      setup.flagKey,
      exam.assessmentType,
      exam.totalScore,
      closeApplicationWindow,
      store,
      adoptSavedAnswers,
    ],
  );

  // Time is up.
  useEffect(() => {
    if (setup.timed && secondsLeft === 0 && phase === "playing")
      void runSubmit("TIMEOUT");
  }, [setup.timed, secondsLeft, phase, runSubmit]);

  const retry = () => {
    if (failure === null) return;
    guard.current = false;
    void runSubmit(failure.reason);
  };

  const choose = (question: StoredQuestion, optionId: string) => {
    if (mode === "CBE" && progress.current.transitioned) {
      console.info("[ExamPlayer] The MCQ part is locked; choice ignored.");
      return;
    }
    if (guard.current) return;
    choicesRef.current = { ...choicesRef.current, [question.id]: optionId };
    setChoices(choicesRef.current);
    setSavingCount((n) => n + 1);
    store
      .saveChoice(candidate.id, examId, question.id, optionId)
      .catch((error: unknown) => {
        console.warn("[ExamPlayer] Choice not saved:", error);
      })
      .finally(() => {
        setSavingCount((n) => n - 1);
      });
  };

  const saveTaskWork = useCallback(
    async (taskId: string, text: string) => {
      practicalWorkRef.current = {
        ...practicalWorkRef.current,
        [taskId]: text,
      };
      setPracticalWork(practicalWorkRef.current);
      // Once the submission is stored the exam's rows are gone for good.
      if (stored.current) return;
      try {
        await store.saveWork(candidate.id, examId, taskId, text);
      } catch (error) {
        console.warn("[ExamPlayer] Work not saved:", error);
      }
    },
    [store, candidate.id, examId],
  );

  // The review counts the work typed a moment ago too.
  const openReview = async () => {
    try {
      await pane.current?.flush();
    } catch (error) {
      console.warn("[ExamPlayer] Pending work not saved:", error);
    }
    setReview(true);
  };

  // A task opened from the review: a combined exam's objective part must be
  // complete, and then the practical part opens without asking again.
  const openTaskFromReview = (position: number) => {
    setReview(false);
    if (mode === "CBE" && !progress.current.transitioned) {
      if (!gateState(objective, choicesRef.current).allAnswered) {
        setGateDialog("unanswered");
        return;
      }
      enterPractical();
    }
    setSection("practical");
    setTaskIndex(position);
  };

  const keepReport = useCallback((report: IntegrityReport) => {
    lastReport.current = report;
  }, []);

  const submitFromWorkspace = useCallback(() => {
    void runSubmit("NORMAL");
  }, [runSubmit]);

  if (phase === "result") {
    return (
      <ResultScreen
        mode={mode}
        assignment={setup.assignment}
        examTitle={exam.title}
        totalScore={exam.totalScore}
        candidateName={candidate.name}
        tasks={practical}
        works={practicalWork}
        queued={queued}
        result={result}
        onFinish={onFinish}
      />
    );
  }

  const showPractical =
    mode === "CBP" || (mode === "CBE" && section === "practical");
  const locked = mode === "CBE" && transitioned;
  const question = objective[index];
  const exitTexts = exitDialogTexts(antiCheatActive);

  return (
    <div
      className={`kv-player${antiCheatActive ? " kv-player--locked" : ""}`}
      data-testid="exam-player"
    >
      <header className="kv-player__header">
        <div className="kv-player__identity">
          <span className="kv-player__badge">
            {modeBadge(mode, exam.assessmentType)}
          </span>
          <div className="kv-player__titles">
            <h1 className="kv-player__title">{exam.title}</h1>
            <p className="kv-player__candidate">
              {candidate.name} • {candidate.admissionNumber}
            </p>
          </div>
        </div>
        {mode === "CBE" ? (
          <div className="kv-player__tabs" role="tablist" aria-label="Sections">
            <button
              type="button"
              role="tab"
              aria-selected={section === "mcq"}
              className="kv-player__tab"
              onClick={() => {
                setSection("mcq");
              }}
            >
              {texts.mcqTab}
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={section === "practical"}
              className="kv-player__tab"
              title={texts.practicalTooltip}
              onClick={openPracticalGate}
            >
              {texts.practicalTab}
              {texts.practicalCount === null ? null : (
                <span className="kv-player__tab-count">
                  {texts.practicalCount}
                </span>
              )}
            </button>
          </div>
        ) : null}
        <div className="kv-player__status">
          {savingCount > 0 ? (
            <span className="kv-player__saving" role="status">
              Auto-saving
            </span>
          ) : null}
          <span
            className={`kv-player__pill${antiCheatActive ? " kv-player__pill--on" : ""}`}
          >
            {antiCheatActive ? "Anti-Cheat: Active" : "Anti-Cheat: Off"}
          </span>
          <span
            className={`kv-player__pill${isOnline ? " kv-player__pill--online" : " kv-player__pill--offline"}`}
          >
            {isOnline ? "Cloud Connected" : "Offline Mode Active"}
          </span>
          <span
            className={`kv-player__clock${isTimeCritical(secondsLeft) ? " is-critical" : ""}`}
            data-testid="exam-clock"
            aria-label="Time left"
          >
            {formatClock(secondsLeft)}
          </span>
          <button
            type="button"
            className="kv-button kv-button--primary"
            disabled={!restored}
            onClick={() => {
              if (mode === "CBT") setPhase("confirming");
              else void openReview();
            }}
          >
            {mode === "CBT" ? "Submit Exam" : "Preview & Submit"}
          </button>
          <button
            type="button"
            className="kv-icon-button kv-player__close"
            aria-label="Save & Close"
            title="Save & Close"
            onClick={() => {
              setExitOpen(true);
            }}
          >
            <CloseIcon />
          </button>
        </div>
      </header>

      <main className="kv-player__main">
        {!restored ? (
          <div className="kv-player__loading">
            <Spinner label="Loading your answers" />
          </div>
        ) : showPractical ? (
          <PracticalWorkspace
            ref={pane}
            tasks={practical}
            works={practicalWork}
            taskIndex={taskIndex}
            onTaskChange={setTaskIndex}
            timeCritical={isTimeCritical(secondsLeft)}
            secondsLeft={secondsLeft}
            candidateName={candidate.name}
            examTitle={exam.title}
            onWorkChange={saveTaskWork}
            onSubmit={submitFromWorkspace}
            onClose={keepReport}
          />
        ) : (
          <div className="kv-player-objective">
            <nav className="kv-player__navigator" aria-label="Questions">
              {objective.map((item, position) => (
                <button
                  key={item.id}
                  type="button"
                  data-testid={`exam-nav-${position + 1}`}
                  className={`kv-player__nav${position === index ? " is-current" : ""}${item.id in choices ? " is-answered" : ""}`}
                  aria-current={position === index ? "step" : undefined}
                  onClick={() => {
                    setIndex(position);
                  }}
                >
                  {position + 1}
                </button>
              ))}
            </nav>
            {locked ? (
              <div className="kv-player__banner" role="note">
                <strong>{LOCKED_BANNER_TITLE}</strong>
                <p>{LOCKED_BANNER_TEXT}</p>
              </div>
            ) : null}
            {question === undefined ? (
              <p className="kv-player__missing">{missingQuestionText(mode)}</p>
            ) : (
              <article className="kv-player__question">
                <div className="kv-player__question-head">
                  <h2>
                    Question {index + 1} of {objective.length}
                  </h2>
                  {locked ? (
                    <span className="kv-player__locked-tag">Answer Locked</span>
                  ) : null}
                </div>
                <QuestionHtml
                  html={question.body}
                  className="kv-player__question-body"
                />
                <PaperImage url={question.imageUrl} />
                <div className="kv-player__options">
                  {question.options.map((option, position) => {
                    const chosen = choices[question.id] === option.id;
                    return (
                      <button
                        key={option.id}
                        type="button"
                        data-testid="exam-option"
                        className={`kv-player__option${chosen ? " is-chosen" : ""}`}
                        aria-pressed={chosen}
                        disabled={locked}
                        onClick={() => {
                          choose(question, option.id);
                        }}
                      >
                        <span className="kv-player__letter">
                          {optionLetter(position)}
                        </span>
                        <QuestionHtml
                          html={option.body}
                          className="kv-player__option-body"
                        />
                        <PaperImage url={option.imageUrl} />
                      </button>
                    );
                  })}
                </div>
              </article>
            )}
            <footer className="kv-player__footer">
              <button
                type="button"
                className="kv-button kv-button--secondary"
                disabled={index <= 0}
                onClick={() => {
                  setIndex((at) => Math.max(0, at - 1));
                }}
              >
                Previous
              </button>
              {mode === "CBE" ? (
                <div className="kv-player__gate">
                  {texts.footerHint === null || transitioned ? null : (
                    <span className="kv-player__gate-hint">
                      {texts.footerHint}
                    </span>
                  )}
                  <button
                    type="button"
                    className="kv-button kv-button--secondary"
                    onClick={openPracticalGate}
                  >
                    {texts.footerAction}
                  </button>
                </div>
              ) : null}
              <button
                type="button"
                className="kv-button kv-button--primary"
                disabled={index >= objective.length - 1}
                onClick={() => {
                  setIndex((at) => Math.min(objective.length - 1, at + 1));
                }}
              >
                Next
              </button>
            </footer>
          </div>
        )}
      </main>

      {gateDialog === "unanswered" ? (
        <PlayerDialog
          title={GATE_UNANSWERED_TITLE}
          tone="warning"
          onClose={() => {
            setGateDialog(null);
          }}
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  setGateDialog(null);
                }}
              >
                Close
              </button>
              <button
                type="button"
                className="kv-button kv-button--primary"
                onClick={() => {
                  setGateDialog(null);
                  if (gate.firstUnanswered >= 0) setIndex(gate.firstUnanswered);
                  setSection("mcq");
                }}
              >
                Go to Unanswered →
              </button>
            </>
          }
        >
          <p>{gateUnansweredText(gate.total)}</p>
          <p className="kv-player-dialog__count">{gateUnansweredCount(gate)}</p>
        </PlayerDialog>
      ) : null}

      {gateDialog === "proceed" ? (
        <PlayerDialog
          title={GATE_PROCEED_TITLE}
          onClose={() => {
            setGateDialog(null);
          }}
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  setGateDialog(null);
                }}
              >
                Review MCQ
              </button>
              <button
                type="button"
                className="kv-button kv-button--primary"
                onClick={() => {
                  setGateDialog(null);
                  enterPractical();
                }}
              >
                Yes, Proceed to Practical
              </button>
            </>
          }
        >
          <p>{gateProceedText(gate.total)}</p>
          <ul className="kv-player-dialog__warnings">
            <li>
              <strong>Anti-Cheat will be deactivated</strong> so you can work
              with external files, applications and the practical tools.
            </li>
            <li>
              <strong>MCQ answers will be locked & finalized</strong> and cannot
              be altered once the practical section is entered.
            </li>
          </ul>
        </PlayerDialog>
      ) : null}

      {phase === "confirming" ? (
        <PlayerDialog
          title={confirmTitle(setup.assignment)}
          onClose={() => {
            setPhase("playing");
          }}
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  setPhase("playing");
                }}
              >
                Go Back
              </button>
              <button
                type="button"
                className="kv-button kv-button--primary"
                onClick={() => {
                  void runSubmit("NORMAL");
                }}
              >
                Yes, Submit
              </button>
            </>
          }
        >
          <p>{confirmCountText(gate.answered, objective.length)}</p>
          <p>You cannot change your answers after submitting.</p>
        </PlayerDialog>
      ) : null}

      {review ? (
        <PreSubmissionReview
          assessmentType={exam.assessmentType}
          answered={gate.answered}
          total={objective.length}
          tasks={practical}
          works={practicalWork}
          onOpenTask={openTaskFromReview}
          onConfirm={() => {
            setReview(false);
            void runSubmit("NORMAL");
          }}
          onClose={() => {
            setReview(false);
          }}
        />
      ) : null}

      {exitOpen ? (
        <PlayerDialog
          title={exitTexts.title}
          tone={antiCheatActive ? "warning" : "default"}
          onClose={() => {
            setExitOpen(false);
          }}
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  setExitOpen(false);
                }}
              >
                No, Resume
              </button>
              <button
                type="button"
                className="kv-button kv-player__danger"
                onClick={() => {
                  void runSubmit("APP_EXIT");
                }}
              >
                Yes, Submit & Exit
              </button>
            </>
          }
        >
          <p>{exitTexts.text}</p>
        </PlayerDialog>
      ) : null}

      {alertText === null ? null : (
        <PlayerDialog
          title="Attachment Required"
          role="alertdialog"
          tone="warning"
          onClose={() => {
            setAlertText(null);
          }}
          actions={
            <button
              type="button"
              className="kv-button kv-button--primary"
              onClick={() => {
                setAlertText(null);
              }}
            >
              OK
            </button>
          }
        >
          <p className="kv-player-dialog__alert">{alertText}</p>
        </PlayerDialog>
      )}

      {phase === "submitting" ? (
        <div className="kv-player-layer" aria-live="polite">
          <div className="kv-player-layer__scrim" aria-hidden="true" />
          {failure === null ? (
            <div
              className="kv-player-dialog kv-player-submitting"
              role="status"
            >
              <Spinner label={SUBMITTING_TEXT} />
              <p>{SUBMITTING_TEXT}</p>
            </div>
          ) : (
            <div
              className="kv-player-dialog kv-player-dialog--warning"
              role="alertdialog"
              aria-label={SUBMIT_FAILED_TITLE}
            >
              <h2 className="kv-player-dialog__title">{SUBMIT_FAILED_TITLE}</h2>
              <div className="kv-player-dialog__body">
                <p>{SUBMIT_FAILED_TEXT}</p>
                <pre className="kv-player-message__detail">
                  {failure.message}
                </pre>
              </div>
              <div className="kv-player-dialog__actions">
                <button
                  type="button"
                  className="kv-button kv-button--primary"
                  onClick={retry}
                >
                  Retry Submission
                </button>
              </div>
            </div>
          )}
        </div>
      ) : null}
    </div>
  );
}
