// The portal API client: the one way the interface talks to the portal. It
// sends a request with the standard headers, decodes the JSON reply, turns
// failures into errors with a readable message, and broadcasts what the rest
// of the application reacts to: an account-state change, a purge of the
// school's tenant, and a throttled session-alive signal.
//
// Inside the desktop host requests go through the host's HTTP client; the
// web view's own fetch is the fallback, used only when the request surely
// never reached the server through the host (or is a read, which may safely
// be sent twice). In a plain browser the web view's fetch is the only path.
import {
  HOST_UNAVAILABLE_MESSAGE,
  hostFetch,
  isHost,
  type HostRequestInit,
} from "../platform";
import { APP_VERSION, isPortalServiceUrl } from "./settings";

// ---------------------------------------------------------------------------
// Types

export type AccountStateCode =
  "ACCOUNT_TERMINATED" | "ACCOUNT_SUSPENDED" | "SESSION_REVOKED";

export const ACCOUNT_STATE_CODES: readonly AccountStateCode[] = [
  "ACCOUNT_TERMINATED",
  "ACCOUNT_SUSPENDED",
  "SESSION_REVOKED",
];

export const TENANT_PURGED_CODE = "TENANT_PURGED";

export type PlatformIdentifier =
  "KORVANE_WIN" | "KORVANE_ANDROID" | "KORVANE_WEB";

/** Options of `runtimeFetch`: fetch's own, plus the host's connect time-out. */
export interface RuntimeFetchInit extends RequestInit {
  /** Milliseconds; inside the host 25000 when not given. */
  connectTimeout?: number | undefined;
}

/**
 * Options of `requestJson` and `requestBlob`. `token`, `campusId`,
 * `activeClassId` and `headers` are turned into headers and never passed on
 * to fetch; every other option is.
 */
export interface RequestOptions extends Omit<
  RuntimeFetchInit,
  "headers" | "method"
> {
  /** Default "GET"; upper-cased before use. */
  method?: string | undefined;
  /** The session's bearer token. */
  token?: string | null | undefined;
  campusId?: string | null | undefined;
  activeClassId?: string | null | undefined;
  /** Extra headers; a caller's `Cache-Control`, version and platform headers win. */
  headers?: Readonly<Record<string, string>> | undefined;
}

/** The error of a reply with a non-success HTTP status. */
export class RequestError extends Error {
  override readonly name = "RequestError";
  readonly status: number;
  /** The reply's `code` field, as the server wrote it. */
  readonly code: string | undefined;
  /** The decoded reply body. */
  readonly data: unknown;

  constructor(
    message: string,
    status: number,
    code: string | undefined,
    data: unknown,
  ) {
    super(message);
    this.status = status;
    this.code = code;
    this.data = data;
  }
}

export interface AccountStateChange {
  code: AccountStateCode;
  message: string;
}

// ---------------------------------------------------------------------------
// Texts and patterns

export const NETWORK_ERROR_MESSAGE =
  "Unable to reach the VarnelPortal server. Check your internet connection and tap Retry.";

const NETWORK_ERROR_PATTERN =
  /failed to fetch|fetch failed|load failed|networkerror|error sending request/i;

const OFFLINE_ERROR_PATTERN =
  /unable to reach|failed to fetch|fetch failed|load failed|networkerror|error sending request|timeout|offline/i;

/** The host's text for a request that failed before it left the machine. */
export const HOST_NOT_SENT_PREFIX = "error sending request: not sent: ";

const HOST_HTTP_COMMAND = "http_fetch";

// Host failures that mean its HTTP facility is not there at all.
const HOST_FACILITY_MISSING = new Set([
  HOST_UNAVAILABLE_MESSAGE,
  `command ${HOST_HTTP_COMMAND} not found`,
  "failed to initialise the HTTP client",
]);

export const DEFAULT_CONNECT_TIMEOUT_MS = 25_000;
export const SESSION_ALIVE_INTERVAL_MS = 60_000;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

/**
 * What a failed send becomes: the fixed network text when the message is
 * empty or names a transport failure, else the error unchanged.
 */
export function toNetworkError(error: unknown): Error {
  const message = messageOf(error);
  if (message.trim() === "" || NETWORK_ERROR_PATTERN.test(message)) {
    return new Error(NETWORK_ERROR_MESSAGE, { cause: error });
  }
  return error instanceof Error ? error : new Error(message);
}

function browserOnline(): boolean {
  if (typeof navigator === "undefined") return true;
  const online: unknown = navigator.onLine;
  return online !== false;
}

/**
 * True when the error means the device cannot reach the portal: the browser
 * says it is offline, or the message names a transport failure.
 */
export function isOfflineError(error: unknown): boolean {
  if (!browserOnline()) return true;
  return OFFLINE_ERROR_PATTERN.test(messageOf(error));
}

// ---------------------------------------------------------------------------
// Platform identifier

declare global {
  /**
   * The Android host's JavaScript interface. The Android shell of the same
   * interface registers it under this name (addJavascriptInterface); its
   * presence alone marks the page as running there.
   */
  var KorvaneAndroid: unknown;
}

/** The `X-Korvane-Platform` value. The mobile test comes first. */
export function platformIdentifier(): PlatformIdentifier {
  const agent: unknown =
    typeof navigator === "undefined" ? undefined : navigator.userAgent;
  const userAgent = typeof agent === "string" ? agent : "";
  if (globalThis.KorvaneAndroid !== undefined || /android/i.test(userAgent)) {
    return "KORVANE_ANDROID";
  }
  return isHost() ? "KORVANE_WIN" : "KORVANE_WEB";
}

// ---------------------------------------------------------------------------
// Broadcast channels

type Listener<T> = (value: T) => void;

function channel<T>() {
  const listeners = new Set<Listener<T>>();
  return {
    subscribe(listener: Listener<T>): () => void {
      // A wrapper of its own, so one function may subscribe twice.
      const entry: Listener<T> = (value) => {
        listener(value);
      };
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
    emit(value: T): void {
      for (const listener of [...listeners]) {
        try {
          listener(value);
        } catch {
          // One listener's failure never keeps the others from hearing.
        }
      }
    },
  };
}

const accountStateChannel = channel<AccountStateChange>();
const tenantPurgeChannel = channel<string>();
const sessionAliveChannel = channel<undefined>();

/** Follows account-state changes (terminated, suspended, revoked). */
export function onAccountStateChange(
  listener: (change: AccountStateChange) => void,
): () => void {
  return accountStateChannel.subscribe(listener);
}

/** Follows purges of the school's tenant; listeners get the message. */
export function onTenantPurged(
  listener: (message: string) => void,
): () => void {
  return tenantPurgeChannel.subscribe(listener);
}

/** Follows the session-alive signal (at most once a minute). */
export function onSessionAlive(listener: () => void): () => void {
  return sessionAliveChannel.subscribe(() => {
    listener();
  });
}

/** Broadcasts an account-state change (also raised by the notification centre). */
export function broadcastAccountStateChange(change: AccountStateChange): void {
  accountStateChannel.emit({ code: change.code, message: change.message });
}

// A monotonic clock by default, so a change of the wall clock neither
// silences nor repeats the signal.
let clock: () => number = () => performance.now();
let sessionAliveFiredAt: number | undefined;

/**
 * Sets the clock of the session-alive throttle (tests). The time of the last
 * signal is forgotten, since it was read from the old clock.
 */
export function setApiClock(next: () => number): void {
  clock = next;
  sessionAliveFiredAt = undefined;
}

/** Signals session alive unless it fired less than a minute ago. */
export function signalSessionAlive(): void {
  const now = clock();
  if (
    sessionAliveFiredAt !== undefined &&
    now - sessionAliveFiredAt < SESSION_ALIVE_INTERVAL_MS
  ) {
    return;
  }
  sessionAliveFiredAt = now;
  sessionAliveChannel.emit(undefined);
}

// ---------------------------------------------------------------------------
// Transport

type HostTransport = (url: string, init: HostRequestInit) => Promise<Response>;

// The host's HTTP facility, set up on first use and kept.
let hostTransport: HostTransport | undefined;

function loadHostTransport(): HostTransport {
  hostTransport ??= (url, init) => hostFetch(url, init);
  return hostTransport;
}

function methodOf(method: string | undefined): string {
  return (method ?? "GET").toUpperCase();
}

function webFetch(url: string, init: RuntimeFetchInit): Promise<Response> {
  // The web view has no connect time-out of its own.
  const rest: RuntimeFetchInit = { ...init };
  delete rest.connectTimeout;
  if (methodOf(rest.method) === "GET" && rest.cache === undefined) {
    rest.cache = "no-store";
  }
  return fetch(url, rest);
}

/**
 * True when the request cannot have reached the server through the host:
 * the facility is missing, or the host says so ("not sent").
 */
function surelyNotSent(error: unknown): boolean {
  const message = messageOf(error);
  return (
    HOST_FACILITY_MISSING.has(message) ||
    message.startsWith(HOST_NOT_SENT_PREFIX)
  );
}

/**
 * Sends a request and returns the response; an HTTP error status is a
 * response, not a failure. Inside the host it goes through the host's HTTP
 * client (connect time-out 25 s unless given). When that fails, the request
 * is sent once more through the web view's fetch if it is a GET or HEAD, or
 * surely never left; any other failure is raised as it is, so a write that
 * may have reached the server is not sent twice.
 */
export async function runtimeFetch(
  url: string,
  options: RuntimeFetchInit = {},
): Promise<Response> {
  if (!isHost()) return webFetch(url, options);
  const { connectTimeout, ...init } = options;
  try {
    const transport = loadHostTransport();
    return await transport(url, {
      ...init,
      connectTimeoutMs: connectTimeout ?? DEFAULT_CONNECT_TIMEOUT_MS,
    });
  } catch (error) {
    const method = methodOf(init.method);
    const isRead = method === "GET" || method === "HEAD";
    if (!isRead && !surelyNotSent(error)) throw error;
    console.warn(
      `[runtimeFetch] the host's HTTP client failed for ${method} ${url}; sending through the web view instead:`,
      error,
    );
    return webFetch(url, options);
  }
}

// ---------------------------------------------------------------------------
// Requests

interface Prepared {
  method: string;
  init: RuntimeFetchInit;
  hasToken: boolean;
}

function hasText(value: string | null | undefined): value is string {
  return typeof value === "string" && value !== "";
}

/** The request's headers and fetch options, in the client's fixed order. */
function prepare(options: RequestOptions): Prepared {
  const {
    token,
    campusId,
    activeClassId,
    headers: extra,
    method: given,
    ...rest
  } = options;
  const method = methodOf(given);
  const headers = new Headers(extra);
  if (method === "GET" && !headers.has("Cache-Control")) {
    headers.set("Cache-Control", "no-cache");
  }
  if (!headers.has("X-Korvane-Version")) {
    headers.set("X-Korvane-Version", APP_VERSION);
  }
  if (!headers.has("X-Korvane-Platform")) {
    headers.set("X-Korvane-Platform", platformIdentifier());
  }
  if (hasText(token)) headers.set("Authorization", `Bearer ${token}`);
  if (hasText(campusId)) headers.set("X-Portal-Campus-Id", campusId);
  if (hasText(activeClassId)) headers.set("X-Active-Class-Id", activeClassId);
  if (typeof rest.body === "string" && !headers.has("Content-Type")) {
    headers.set("Content-Type", "application/json");
  }
  return {
    method,
    init: { ...rest, method, headers },
    hasToken: hasText(token),
  };
}

async function send(url: string, init: RuntimeFetchInit): Promise<Response> {
  try {
    return await runtimeFetch(url, init);
  } catch (error) {
    throw toNetworkError(error);
  }
}

async function readText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch (error) {
    throw toNetworkError(error);
  }
}

/** Empty text is {}, text that is not JSON is { rawText }. */
function decode(text: string): unknown {
  if (text === "") return {};
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return { rawText: text };
  }
}

function isJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function field(data: unknown, name: string): unknown {
  if (typeof data !== "object" || data === null || Array.isArray(data)) {
    return undefined;
  }
  return (data as Record<string, unknown>)[name];
}

function textField(data: unknown, name: string): string | undefined {
  const value = field(data, name);
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

function codeOf(data: unknown): string | undefined {
  const value = field(data, "code");
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return undefined;
}

function normalisedCode(code: string | undefined): string {
  return (code ?? "").trim().toUpperCase();
}

function accountStateCode(
  code: string | undefined,
): AccountStateCode | undefined {
  const normalised = normalisedCode(code);
  return ACCOUNT_STATE_CODES.find((known) => known === normalised);
}

// Only the portal and its exam service speak for the school's tenant: a 410
// from a storage or release server says nothing about the school.
function speaksForTenant(response: Response, url: string): boolean {
  try {
    return isPortalServiceUrl(response.url === "" ? url : response.url);
  } catch {
    return false;
  }
}

function broadcastFailure(
  response: Response,
  url: string,
  code: string | undefined,
  message: string,
  hasToken: boolean,
): void {
  const purged =
    response.status === 410 || normalisedCode(code) === TENANT_PURGED_CODE;
  if (purged && speaksForTenant(response, url))
    tenantPurgeChannel.emit(message);
  const state = accountStateCode(code);
  if (hasToken && state !== undefined) {
    broadcastAccountStateChange({ code: state, message });
  }
}

async function sendJson(
  url: string,
  options: RequestOptions,
): Promise<unknown> {
  const { init, hasToken } = prepare(options);
  const response = await send(url, init);
  const data = decode(await readText(response));
  if (!response.ok) {
    const message =
      textField(data, "error") ??
      textField(data, "message") ??
      `Request failed (HTTP ${response.status})`;
    const code = codeOf(data);
    broadcastFailure(response, url, code, message, hasToken);
    throw new RequestError(message, response.status, code, data);
  }
  if (hasToken) signalSessionAlive();
  return data;
}

// GET requests in flight, by url::token::campus::activeClass.
const inflight = new Map<string, Promise<unknown>>();

function coalescingKey(url: string, options: RequestOptions): string {
  return [
    url,
    options.token ?? "",
    options.campusId ?? "",
    options.activeClassId ?? "",
  ].join("::");
}

/**
 * Sends a request and returns its decoded JSON reply. A GET with the same
 * URL and credentials as one in flight shares that one's result or error.
 * A non-success status raises a `RequestError`; a failed send raises the
 * network error.
 */
export function requestJson<T = unknown>(
  url: string,
  options: RequestOptions = {},
): Promise<T> {
  if (methodOf(options.method) !== "GET") {
    return sendJson(url, options) as Promise<T>;
  }
  const key = coalescingKey(url, options);
  const pending = inflight.get(key);
  if (pending !== undefined) return pending as Promise<T>;
  const request = sendJson(url, options).finally(() => {
    if (inflight.get(key) === request) inflight.delete(key);
  });
  inflight.set(key, request);
  return request as Promise<T>;
}

/**
 * Sends a request and returns the reply's body as a Blob typed with its
 * content type ("application/octet-stream" when it has none).
 */
export async function requestBlob(
  url: string,
  options: RequestOptions = {},
): Promise<Blob> {
  const { init, hasToken } = prepare(options);
  const response = await send(url, init);
  if (!response.ok) {
    const text = await readText(response);
    const data = decode(text);
    let message = `Download failed (HTTP ${response.status})`;
    let code: string | undefined;
    if (isJson(text)) {
      message = textField(data, "error") ?? message;
      code = codeOf(data);
      broadcastFailure(response, url, code, message, hasToken);
    } else if (response.status === 410 && speaksForTenant(response, url)) {
      tenantPurgeChannel.emit(message);
    }
    throw new RequestError(message, response.status, code, data);
  }
  let bytes: ArrayBuffer;
  try {
    bytes = await response.arrayBuffer();
  } catch (error) {
    throw toNetworkError(error);
  }
  if (hasToken) signalSessionAlive();
  const type = response.headers.get("content-type");
  return new Blob([bytes], {
    type: type === null || type === "" ? "application/octet-stream" : type,
  });
}
