// The exam service's calls: the exam list, one full paper, retake resets and
// the student's history. Every call carries the student's session token and
// goes through the host's HTTP client alone (no connect time-out of its own;
// the host's default applies), never through the web view's fetch.
import { platformIdentifier, toNetworkError } from "../data/apiClient";
import { endpoints, type EndpointTable } from "../data/endpoints";
import { APP_VERSION } from "../data/settings";
import { hostFetch, type HostRequestInit } from "../platform";

/** The student a download or an update check runs for. */
export interface ExamServiceStudent {
  /** The student profile's id, else the user's. */
  id: string;
  /** The session's bearer token; no Authorization header without one. */
  token: string | null | undefined;
  classId?: string | null | undefined;
  classArmId?: string | null | undefined;
}

/** The transport: fetch's shape over the host's HTTP client. */
export type ExamServiceFetch = (
  url: string,
  init: HostRequestInit,
) => Promise<Response>;

export interface ExamServiceReply {
  status: number;
  ok: boolean;
  /** The decoded JSON body; undefined when the body is empty or not JSON. */
  data: unknown;
}

export interface ExamService {
  examList(student: ExamServiceStudent): Promise<ExamServiceReply>;
  fullPaper(
    student: ExamServiceStudent,
    examId: string,
  ): Promise<ExamServiceReply>;
  resets(
    student: ExamServiceStudent,
    submittedExamIds: readonly string[],
  ): Promise<ExamServiceReply>;
  history(student: ExamServiceStudent): Promise<ExamServiceReply>;
}

export interface ExamServiceDeps {
  fetch?: ExamServiceFetch;
  endpoints?: () => EndpointTable;
}

/**
 * The headers of an exam-service call: JSON, the client's version and
 * platform, and the session's bearer token (none without a token). A GET
 * asks for a fresh answer; a POST says its body is JSON.
 */
export function examServiceHeaders(
  token: string | null | undefined,
  method: "GET" | "POST",
): Record<string, string> {
  const headers: Record<string, string> = {
    Accept: "application/json",
    "X-Korvane-Version": APP_VERSION,
    "X-Korvane-Platform": platformIdentifier(),
  };
  if (method === "GET") headers["Cache-Control"] = "no-cache";
  else headers["Content-Type"] = "application/json";
  if (typeof token === "string" && token !== "") {
    headers.Authorization = `Bearer ${token}`;
  }
  return headers;
}

function decode(text: string): unknown {
  if (text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function createExamService(deps: ExamServiceDeps = {}): ExamService {
  const send: ExamServiceFetch =
    deps.fetch ?? ((url, init) => hostFetch(url, init));
  const table = deps.endpoints ?? endpoints;

  async function call(
    url: string,
    student: ExamServiceStudent,
    body?: unknown,
  ): Promise<ExamServiceReply> {
    const method = body === undefined ? "GET" : "POST";
    const headers = examServiceHeaders(student.token, method);
    const init: HostRequestInit = { method, headers };
    if (body !== undefined) init.body = JSON.stringify(body);
    let response: Response;
    let text: string;
    try {
      response = await send(url, init);
      text = await response.text();
    } catch (error) {
      throw toNetworkError(error);
    }
    return { status: response.status, ok: response.ok, data: decode(text) };
  }

  return {
    examList: (student) =>
      call(
        `${table().exams}?studentId=${encodeURIComponent(student.id)}`,
        student,
      ),
    fullPaper: (student, examId) => call(table().examDetail(examId), student),
    resets: (student, submittedExamIds) =>
      call(table().resets(student.id), student, {
        submittedExamIds: [...submittedExamIds],
      }),
    history: (student) => call(table().studentHistory(student.id), student),
  };
}
