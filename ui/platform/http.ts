// The host's HTTP client. `hostFetch` wraps it in the shape of `fetch`, so the
// API client can use the host's client inside the desktop host and the
// browser's own `fetch` in web mode through one call shape.
import { invoke } from "./bridge";

export type HeaderPairs = [string, string][];

export interface HttpFetchArgs {
  url: string;
  method: string;
  headers: Record<string, string> | HeaderPairs;
  body?: string | Uint8Array;
  connectTimeoutMs?: number;
  timeoutMs?: number;
}

export interface HttpFetchReply {
  status: number;
  statusText: string;
  /** The final URL, after redirects. */
  url: string;
  headers: HeaderPairs;
  body: Uint8Array;
}

export interface HttpFacility {
  fetch(args: HttpFetchArgs): Promise<HttpFetchReply>;
}

export const http: HttpFacility = {
  fetch: (args) => invoke<HttpFetchReply>("http_fetch", { ...args }),
};

export interface HostRequestInit extends RequestInit {
  connectTimeoutMs?: number;
  timeoutMs?: number;
}

// Statuses whose responses never carry a body (a Response cannot be built
// with one).
const NULL_BODY_STATUSES = new Set([204, 205, 304]);

function headerPairs(init: HeadersInit | undefined): HeaderPairs {
  if (init === undefined) return [];
  if (init instanceof Headers) return [...init.entries()];
  if (Array.isArray(init)) {
    return init.map(([name, value]): [string, string] => [name, value]);
  }
  return Object.entries(init);
}

function hasHeader(pairs: HeaderPairs, name: string): boolean {
  const wanted = name.toLowerCase();
  return pairs.some(([key]) => key.toLowerCase() === wanted);
}

/**
 * Turns a fetch body into what the bridge carries: text stays text, bytes
 * stay bytes, everything else (Blob, FormData, URLSearchParams, streams) is
 * encoded the way fetch would encode it, with its Content-Type.
 */
async function encodeBody(
  body: BodyInit,
): Promise<{ body: string | Uint8Array; contentType: string | null }> {
  if (typeof body === "string") return { body, contentType: null };
  if (body instanceof Uint8Array) return { body, contentType: null };
  if (body instanceof ArrayBuffer) {
    return { body: new Uint8Array(body), contentType: null };
  }
  if (ArrayBuffer.isView(body)) {
    return {
      body: new Uint8Array(body.buffer, body.byteOffset, body.byteLength),
      contentType: null,
    };
  }
  const encoded = new Response(body);
  return {
    body: new Uint8Array(await encoded.arrayBuffer()),
    contentType: encoded.headers.get("content-type"),
  };
}

function abortReason(signal: AbortSignal): Error {
  return signal.reason instanceof Error
    ? signal.reason
    : new DOMException("The request was aborted.", "AbortError");
}

function whenAborted<T>(
  work: Promise<T>,
  signal: AbortSignal | null | undefined,
): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      reject(abortReason(signal));
    };
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

/** Builds a standard Response from the host's reply. */
export function responseFromReply(reply: HttpFetchReply): Response {
  if (!(reply.body instanceof Uint8Array)) {
    throw new TypeError("http_fetch replied without a byte body");
  }
  if (reply.status < 200 || reply.status > 599) {
    throw new TypeError(
      `Unexpected HTTP status ${String(reply.status)} from ${reply.url}`,
    );
  }
  const headers = new Headers();
  for (const [name, value] of reply.headers) {
    try {
      headers.append(name, value);
    } catch {
      console.warn(`[hostFetch] ignored a malformed response header: ${name}`);
    }
  }
  const body = NULL_BODY_STATUSES.has(reply.status)
    ? null
    : (reply.body as Uint8Array<ArrayBuffer>);
  const response = new Response(body, {
    status: reply.status,
    statusText: reply.statusText,
    headers,
  });
  Object.defineProperty(response, "url", {
    value: reply.url,
    enumerable: true,
  });
  return response;
}

/**
 * `fetch` over the host's HTTP client. The request's body, headers and
 * method follow fetch's rules; `connectTimeoutMs` and `timeoutMs` pass to
 * the host. An aborted signal rejects at once with its reason (the host's
 * request is left to finish and its reply is dropped).
 */
export async function hostFetch(
  input: string | URL,
  init: HostRequestInit = {},
  facility: HttpFacility = http,
): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw abortReason(signal);

  const url = input instanceof URL ? input.href : input;
  const method = (init.method ?? "GET").toUpperCase();
  const headers = headerPairs(init.headers);
  const args: HttpFetchArgs = { url, method, headers };

  if (init.body !== undefined && init.body !== null) {
    if (method === "GET" || method === "HEAD") {
      throw new TypeError("Request with GET/HEAD method cannot have body.");
    }
    const encoded = await encodeBody(init.body);
    args.body = encoded.body;
    if (encoded.contentType !== null && !hasHeader(headers, "content-type")) {
      headers.push(["content-type", encoded.contentType]);
    }
  }
  // The host takes whole milliseconds.
  if (init.connectTimeoutMs !== undefined) {
    args.connectTimeoutMs = Math.round(init.connectTimeoutMs);
  }
  if (init.timeoutMs !== undefined) args.timeoutMs = Math.round(init.timeoutMs);

  const reply = await whenAborted(facility.fetch(args), signal);
  return responseFromReply(reply);
}
