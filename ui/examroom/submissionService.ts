// The submission service: a finished exam becomes a queued submission in the
// exam store (so nothing is lost offline or when an upload fails), is
// uploaded to the exam service with the portal's own route as the second
// choice, and the grading the server answers is recorded. Practical files go
// to the portal's file storage first when they can; otherwise they travel
// inside the submission. The queue is processed whenever the Exam Room asks.
//
// One queue run at a time for the whole application: a request during a run
// waits for it, and starts another only if submissions are still pending.
// The immediate upload at submit time runs beside the queue; the server's
// 409 for a submission id it already has makes a double upload harmless.
import { endpoints, type EndpointTable } from "../data/endpoints";
import { hostFetch, type HostRequestInit } from "../platform";
import { examServiceHeaders, type ExamServiceFetch } from "./examService";
import {
  sharedExamStore,
  utcTimeText,
  type ExamStore,
  type StoredSubmission,
} from "./examStore";
import type {
  FinishedExam,
  Grading,
  SubmitExam,
  SubmitOutcome,
} from "./playerSubmit";

/** A body longer than this (in characters) goes only to the exam service. */
export const LARGE_BODY_CHARS = 4 * 1024 * 1024;
export const SUBMIT_TIMEOUT_MS = 15_000;
export const QUEUE_TIMEOUT_MS = 35_000;
export const LARGE_TIMEOUT_MS = 60_000;
export const PRESIGN_TIMEOUT_MS = 15_000;
export const FILE_UPLOAD_TIMEOUT_MS = 60_000;
/** Attempt a waits this many milliseconds times a before the next one. */
export const RETRY_WAIT_MS = 2_500;
export const STORAGE_FALLBACK_MESSAGE =
  "Direct storage upload unavailable, falling back to API bridge";
export const QUEUE_ERROR_MESSAGE = "[CBT SyncQueue] Queue processing error:";

/** What an upload gives back: the top-level score and percentage, and the grading. */
export interface UploadResult {
  success: boolean;
  score: number | null;
  percentage: number | null;
  grading: Grading | null;
}

export interface UploadOptions {
  attempts?: number;
  timeoutMs?: number;
}

/** One submission as it is uploaded. */
interface Upload {
  id: string;
  examId: string;
  studentId: string;
  /** The answer list, or the queued row's answers_json. */
  answers: readonly unknown[] | string;
  submittedAt: string | null;
  startedAt: string | null;
  submissionMethod: string;
  integrityReport: unknown;
}

export interface SubmissionService {
  /** Queues the finished exam and uploads it at once when online. */
  submitExam: SubmitExam;
  /** Uploads every pending submission of every student it can. */
  processQueue(): Promise<void>;
  /**
   * The session whose token the uploads carry (the student in the Exam
   * Room). Returns a function that detaches it again, unless another
   * session was attached meanwhile.
   */
  attachSession(token: string | null | undefined): () => void;
  /**
   * Before a student signs out: while online, the queue is processed first.
   * Failures are logged; the submissions stay queued for the next upload.
   */
  beforeSignOut(): Promise<void>;
}

export interface SubmissionServiceDeps {
  store?: () => ExamStore;
  fetch?: ExamServiceFetch;
  endpoints?: () => EndpointTable;
  /** The device's own verdict; navigator.onLine by default. */
  isOnline?: () => boolean;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  randomUUID?: () => string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const numberOrNull = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

const givenText = (value: unknown): string | null =>
  typeof value === "string" && value !== "" ? value : null;

const booleanOrNull = (value: unknown): boolean | null =>
  typeof value === "boolean" ? value : null;

function decodeJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

async function bodyOf(response: Response): Promise<unknown> {
  try {
    return decodeJson(await response.text());
  } catch {
    return undefined;
  }
}

/** The grading of an upload answer; null when the answer has no score field. */
export function gradingOf(body: unknown): Grading | null {
  if (!isRecord(body) || !("score" in body)) return null;
  const grading = isRecord(body.grading) ? body.grading : {};
  return {
    score: numberOrNull(grading.score) ?? numberOrNull(body.score),
    maxScore: numberOrNull(grading.maxScore) ?? 100,
    percentage:
      numberOrNull(grading.percentage) ?? numberOrNull(body.percentage),
    cbtScore: numberOrNull(grading.cbtScore),
    cbtMaxScore: numberOrNull(grading.cbtMaxScore),
    cbtPercentage: numberOrNull(grading.cbtPercentage),
    practicalMaxScore: numberOrNull(grading.practicalMaxScore),
    totalMaxScore: numberOrNull(grading.totalMaxScore),
    isCbe: booleanOrNull(grading.isCbe),
  };
}

function successOf(body: unknown): UploadResult {
  const record = isRecord(body) ? body : {};
  return {
    success: true,
    score: numberOrNull(record.score),
    percentage: numberOrNull(record.percentage),
    grading: gradingOf(body),
  };
}

const FAILED: UploadResult = {
  success: false,
  score: null,
  percentage: null,
  grading: null,
};

/** A data URL's bytes and type; null when it cannot be decoded. */
export function decodeDataUrl(
  url: string,
): { bytes: Uint8Array<ArrayBuffer>; type: string } | null {
  if (!url.startsWith("data:")) return null;
  const comma = url.indexOf(",");
  if (comma < 0) return null;
  const header = url.slice("data:".length, comma);
  const payload = url.slice(comma + 1);
  const type = header.split(";")[0]?.trim() || "application/octet-stream";
  try {
    if (header.includes(";base64")) {
      const binary = atob(payload.trim());
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) {
        bytes[i] = binary.charCodeAt(i);
      }
      return { bytes, type };
    }
    return {
      bytes: new TextEncoder().encode(decodeURIComponent(payload)),
      type,
    };
  } catch {
    return null;
  }
}

/** The queued row as it is uploaded: its own createdAt is the submission time. */
function uploadOfRow(row: StoredSubmission): Upload {
  let integrityReport: unknown = null;
  if (typeof row.integrityReport === "string" && row.integrityReport !== "") {
    integrityReport = decodeJson(row.integrityReport) ?? null;
    if (integrityReport === null) {
      console.warn(
        `[CBT SyncQueue] The integrity report of submission ${row.id} could not be read; it is left out.`,
      );
    }
  }
  const submittedAt = utcTimeText(row.createdAt);
  const startedAt = utcTimeText(row.startedAt);
  return {
    id: row.id,
    examId: row.examId,
    studentId: row.studentId,
    answers: row.answers_json,
    submittedAt: typeof submittedAt === "string" ? submittedAt : null,
    startedAt: typeof startedAt === "string" ? startedAt : null,
    submissionMethod: row.submissionMethod ?? "NORMAL",
    integrityReport,
  };
}

export function createSubmissionService(
  deps: SubmissionServiceDeps = {},
): SubmissionService {
  const store = deps.store ?? sharedExamStore;
  const send: ExamServiceFetch =
    deps.fetch ?? ((url, init) => hostFetch(url, init));
  const table = deps.endpoints ?? endpoints;
  const isOnline = deps.isOnline ?? (() => navigator.onLine);
  const sleep =
    deps.sleep ??
    ((ms: number) =>
      new Promise<void>((done) => {
        setTimeout(done, ms);
      }));
  const now = deps.now ?? Date.now;
  const randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());

  let sessionToken: string | null = null;

  function answerList(upload: Upload): unknown[] {
    if (typeof upload.answers !== "string") return [...upload.answers];
    const list = decodeJson(upload.answers);
    if (Array.isArray(list)) return list as unknown[];
    console.error(
      `[CBT SyncQueue] The answers of submission ${upload.id} could not be read; they are sent as an empty list.`,
    );
    return [];
  }

  /** Uploads one file to the storage service; the stored URL, or null. */
  async function storeFile(
    upload: Upload,
    name: string,
    file: { bytes: Uint8Array<ArrayBuffer>; type: string },
    token: string | null,
  ): Promise<string | null> {
    const presign = await send(table().attachmentPresign, {
      method: "POST",
      headers: examServiceHeaders(token, "POST"),
      body: JSON.stringify({
        examId: upload.examId,
        studentId: upload.studentId,
        fileName: name,
        fileSize: file.bytes.length,
        supportsBlobFailover: true,
      }),
      connectTimeoutMs: PRESIGN_TIMEOUT_MS,
      timeoutMs: PRESIGN_TIMEOUT_MS,
    });
    const slot = await bodyOf(presign);
    if (!presign.ok || !isRecord(slot) || givenText(slot.signedUrl) === null) {
      throw new Error(
        `the upload slot answered HTTP ${String(presign.status)} without a signed URL`,
      );
    }
    const extra = isRecord(slot.signedHeaders) ? slot.signedHeaders : {};
    const headers: Record<string, string> = { "Content-Type": file.type };
    for (const [key, value] of Object.entries(extra)) {
      if (typeof value === "string") headers[key] = value;
    }
    const put = await send(String(slot.signedUrl), {
      method: "PUT",
      headers,
      body: file.bytes,
      connectTimeoutMs: FILE_UPLOAD_TIMEOUT_MS,
      timeoutMs: FILE_UPLOAD_TIMEOUT_MS,
    });
    if (!put.ok) {
      throw new Error(`the file upload answered HTTP ${String(put.status)}`);
    }
    const provider = givenText(slot.provider);
    if (provider === "local" || provider === "vercel-blob") {
      const stored = await bodyOf(put);
      if (!isRecord(stored)) return null;
      return (
        givenText(stored.publicUrl) ??
        givenText(stored.storagePath) ??
        givenText(stored.url)
      );
    }
    return givenText(slot.publicUrl);
  }

  /** One answer entry with its file moved to storage when it could be. */
  async function moveEntry(
    upload: Upload,
    entry: unknown,
    token: string | null,
  ): Promise<unknown> {
    if (!isRecord(entry)) return entry;
    let document: Record<string, unknown> | null = null;
    let notedUrl: string | null = null;
    let notedName: string | null = null;
    if (
      typeof entry.openAnswer === "string" &&
      entry.openAnswer.startsWith("{")
    ) {
      const parsed = decodeJson(entry.openAnswer);
      if (isRecord(parsed) && isRecord(parsed.fileAttachment)) {
        document = parsed;
        const dataUrl = givenText(parsed.fileAttachment.dataUrl);
        if (dataUrl?.startsWith("data:") === true) notedUrl = dataUrl;
        notedName = givenText(parsed.fileAttachment.name);
      }
    }
    let file = givenText(entry.fileUploadUrl) ?? notedUrl;
    const name =
      givenText(entry.fileUploadName) ?? notedName ?? "practical-work";
    if (file?.startsWith("data:") === true) {
      const decoded = decodeDataUrl(file);
      if (decoded !== null) {
        try {
          const stored = await storeFile(upload, name, decoded, token);
          if (stored === null) throw new Error("storage gave no file URL");
          file = stored;
        } catch (error) {
          console.warn(STORAGE_FALLBACK_MESSAGE, error);
        }
      }
    }
    const isUrl = file !== null && !file.startsWith("data:");
    const rewritten: Record<string, unknown> = {
      ...entry,
      fileUploadUrl: file,
      fileUploadName: file !== null ? name : givenText(entry.fileUploadName),
    };
    if (document !== null && isRecord(document.fileAttachment)) {
      rewritten.openAnswer = JSON.stringify({
        ...document,
        fileAttachment: {
          ...document.fileAttachment,
          dataUrl: isUrl ? file : "",
        },
      });
    }
    return rewritten;
  }

  async function moveAttachments(
    upload: Upload,
    answers: unknown[],
    token: string | null,
  ): Promise<unknown[]> {
    const moved: unknown[] = [];
    let changed = false;
    for (const entry of answers) {
      const next = await moveEntry(upload, entry, token);
      if (JSON.stringify(next) !== JSON.stringify(entry)) changed = true;
      moved.push(next);
    }
    if (changed) {
      // A retry then sends the stored URLs, not the files again.
      try {
        await store().updateQueuedSubmissionAnswers(upload.id, moved);
      } catch (error) {
        console.warn(
          `[CBT SyncQueue] The rewritten answers of submission ${upload.id} could not be stored:`,
          error,
        );
      }
    }
    return moved;
  }

  async function uploadOne(
    upload: Upload,
    options: UploadOptions,
    token: string | null,
  ): Promise<UploadResult> {
    const answers = await moveAttachments(upload, answerList(upload), token);
    const body = JSON.stringify({
      submissionId: upload.id,
      examId: upload.examId,
      studentId: upload.studentId,
      answers,
      submittedAt: upload.submittedAt,
      startedAt: upload.startedAt,
      submissionMethod: upload.submissionMethod,
      ...(upload.integrityReport === null ||
      upload.integrityReport === undefined
        ? {}
        : { integrityReport: upload.integrityReport }),
    });
    const large = body.length > LARGE_BODY_CHARS;
    const urls = large
      ? [table().submissions]
      : [table().submissions, table().portalSubmissions];
    const attempts = options.attempts ?? (large ? 2 : 3);
    const timeoutMs =
      options.timeoutMs ?? (large ? LARGE_TIMEOUT_MS : QUEUE_TIMEOUT_MS);
    // A large body crosses the bridge as bytes.
    const payload = large ? new TextEncoder().encode(body) : body;

    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      for (const url of urls) {
        const init: HostRequestInit = {
          method: "POST",
          headers: examServiceHeaders(token, "POST"),
          body: payload,
          connectTimeoutMs: timeoutMs,
          timeoutMs,
        };
        let response: Response;
        try {
          response = await send(url, init);
        } catch (error) {
          console.warn(`[CBT SyncQueue] Upload to ${url} failed:`, error);
          continue;
        }
        const status = response.status;
        if (status === 409 || status === 200 || status === 201) {
          // 409: the server has this submission already.
          return successOf(await bodyOf(response));
        }
        let text = "";
        try {
          text = await response.text();
        } catch {
          // Nothing more to say than the status.
        }
        console.warn(
          `[CBT SyncQueue] Upload to ${url} returned HTTP ${String(status)}: ${text}`,
        );
      }
      if (attempt < attempts) await sleep(RETRY_WAIT_MS * attempt);
    }
    return FAILED;
  }

  /** Saves the grading locally and marks the submission synced. */
  async function recordSuccess(id: string, result: UploadResult) {
    const grading = result.grading;
    if (grading !== null && typeof grading.score === "number") {
      const combined = grading.isCbe === true;
      // A combined exam's immediate grading covers its objective part.
      const maxScore = combined
        ? (grading.cbtMaxScore ?? grading.maxScore ?? null)
        : (grading.maxScore ?? null);
      const percentage = combined ? null : (grading.percentage ?? null);
      await store().saveLocalScore(id, grading.score, maxScore, percentage);
    }
    await store().markAsSynced(id, result.score, result.percentage);
  }

  async function run(): Promise<void> {
    const token = sessionToken;
    try {
      let pending = await store().getPendingSubmissions();
      while (pending.length > 0 && isOnline()) {
        let succeeded = 0;
        for (const row of pending) {
          const result = await uploadOne(uploadOfRow(row), {}, token);
          if (!result.success) continue;
          await recordSuccess(row.id, result);
          succeeded += 1;
        }
        const next = await store().getPendingSubmissions();
        if (succeeded === 0 || next.length >= pending.length) break;
        pending = next;
      }
    } catch (error) {
      console.error(QUEUE_ERROR_MESSAGE, error);
    }
  }

  let running: Promise<void> | null = null;
  // Read through a function: the run in progress changes across awaits.
  const inProgress = (): Promise<void> | null => running;

  async function processQueue(): Promise<void> {
    let waiting = inProgress();
    if (waiting !== null) {
      while (waiting !== null) {
        await waiting;
        waiting = inProgress();
      }
      if ((await store().getPendingSubmissions()).length === 0) return;
      // Another waiter started the next run meanwhile: it serves this call.
      waiting = inProgress();
      if (waiting !== null) {
        await waiting;
        return;
      }
    }
    if (!isOnline()) return;
    const current = run().finally(() => {
      running = null;
    });
    running = current;
    await current;
  }

  function processInBackground() {
    processQueue().catch((error: unknown) => {
      console.error(QUEUE_ERROR_MESSAGE, error);
    });
  }

  async function submitExam(finished: FinishedExam): Promise<SubmitOutcome> {
    const record = {
      id: randomUUID(),
      examId: finished.examId,
      studentId: finished.studentId,
      answers: finished.answers,
      startedAt: finished.startedAt,
      createdAt: new Date(now()).toISOString(),
      submissionMethod: finished.submissionMethod,
      assessmentType: finished.assessmentType || "CBT",
      integrityReport: finished.integrityReport ?? null,
    };
    // Stored before anything is sent; a failure here is the caller's to show.
    await store().queueSubmission(record);
    if (!isOnline()) {
      processInBackground();
      return { synced: false, grading: null };
    }
    try {
      const result = await uploadOne(
        {
          id: record.id,
          examId: record.examId,
          studentId: record.studentId,
          answers: record.answers,
          submittedAt: record.createdAt,
          startedAt: record.startedAt,
          submissionMethod: record.submissionMethod,
          integrityReport: record.integrityReport,
        },
        { attempts: 1, timeoutMs: SUBMIT_TIMEOUT_MS },
        sessionToken,
      );
      if (result.success) {
        await recordSuccess(record.id, result);
        return { synced: true, grading: result.grading };
      }
    } catch (error) {
      console.warn("[CBT SyncQueue] The first upload failed:", error);
    }
    processInBackground();
    return { synced: false, grading: null };
  }

  return {
    submitExam,
    processQueue,
    attachSession(token) {
      const attached = typeof token === "string" && token !== "" ? token : null;
      sessionToken = attached;
      return () => {
        if (sessionToken === attached) sessionToken = null;
      };
    },
    async beforeSignOut() {
      if (!isOnline()) return;
      try {
        await processQueue();
      } catch (error) {
        console.error(QUEUE_ERROR_MESSAGE, error);
      }
    },
  };
}

// ---------------------------------------------------------------------------
// The application's service

let shared: SubmissionService | undefined;

/** The application's submission service (one queue run at a time), created on first use. */
export function submissionService(): SubmissionService {
  shared ??= createSubmissionService();
  return shared;
}
