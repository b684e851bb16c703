// The host's HTTP facility (`http_fetch`) on Node's HTTP client, for tests
// that talk to a real server on 127.0.0.1. Same arguments, reply and error
// texts as the host: headers as a record or [name, value] pairs, a text or
// byte body, redirects followed (at most 10; 301/302 after POST and 303 turn
// into GET without a body; credentials are dropped on a change of origin),
// the reply's headers as pairs and its body as bytes. Only loopback targets
// are reached. A first hop that fails before the request went out (refused,
// name not found, connect time-out) is marked "not sent: " after the
// transport prefix, as the host marks it.
import { request, STATUS_CODES, type IncomingMessage } from "node:http";

import type { HostArgs, HostHandlers } from "./hostDouble";

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);
const MAX_REDIRECTS = 10;
const TRANSPORT = "error sending request: ";
const NOT_SENT = `${TRANSPORT}not sent: `;
// Failures that happen before a connection exists.
const NOT_SENT_CODES = new Set(["ECONNREFUSED", "ENOTFOUND", "EAI_AGAIN"]);
// The host's connect time-out when the caller gives none, and curl's own
// when the caller gives 0.
const DEFAULT_CONNECT_TIMEOUT_MS = 30_000;
const UNLIMITED_CONNECT_TIMEOUT_MS = 300_000;
const SHAPE =
  "invalid args: `headers` must be an object of names to strings or an array of [name, value] pairs";

type Pairs = [string, string][];

interface Hop {
  method: string;
  url: URL;
  headers: Pairs;
  body: Buffer | undefined;
}

function headerPairs(headers: unknown): Pairs {
  if (headers === undefined || headers === null) return [];
  if (Array.isArray(headers)) {
    return headers.map((pair: unknown): [string, string] => {
      if (!Array.isArray(pair) || pair.length !== 2) throw new Error(SHAPE);
      const [name, value] = pair as unknown[];
      if (typeof name !== "string" || typeof value !== "string")
        throw new Error(SHAPE);
      return [name, value];
    });
  }
  if (typeof headers !== "object") throw new Error(SHAPE);
  return Object.entries(headers).map(([name, value]): [string, string] => {
    if (typeof value !== "string") throw new Error(SHAPE);
    return [name, value];
  });
}

function inScope(url: URL): boolean {
  return url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
}

function without(headers: Pairs, names: readonly string[]): Pairs {
  const drop = new Set(names.map((n) => n.toLowerCase()));
  return headers.filter(([name]) => !drop.has(name.toLowerCase()));
}

function send(
  hop: Hop,
  deadline: number,
  connectTimeoutMs: number,
  first: boolean,
): Promise<{ res: IncomingMessage; body: Buffer }> {
  return new Promise((resolve, reject) => {
    const left = deadline - Date.now();
    if (left <= 0) {
      reject(new Error(`${TRANSPORT}Operation timed out`));
      return;
    }
    const record: Record<string, string[]> = {};
    // As with the host, the length comes from the body, never the caller.
    const framing = new Set(["content-length", "transfer-encoding"]);
    for (const [name, value] of hop.headers) {
      if (!framing.has(name.toLowerCase())) (record[name] ??= []).push(value);
    }
    if (hop.body !== undefined) {
      record["Content-Length"] = [String(hop.body.length)];
    }
    const req = request(
      hop.url,
      { method: hop.method, headers: record },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        res.on("error", (error) => {
          reject(new Error(TRANSPORT + error.message));
        });
        res.on("end", () => {
          resolve({ res, body: Buffer.concat(chunks) });
        });
      },
    );
    let connectTimedOut = false;
    req.on("socket", (socket) => {
      if (!socket.connecting) return; // a kept-alive connection
      const limit = Math.min(connectTimeoutMs, left);
      const timer = setTimeout(() => {
        connectTimedOut = true;
        req.destroy(
          new Error(`Connection timed out after ${String(limit)} milliseconds`),
        );
      }, limit);
      const clear = () => {
        clearTimeout(timer);
      };
      socket.once("connect", clear);
      socket.once("close", clear);
    });
    req.setTimeout(left, () => {
      req.destroy(new Error("Operation timed out"));
    });
    req.on("error", (error: NodeJS.ErrnoException) => {
      const notSent =
        first && (connectTimedOut || NOT_SENT_CODES.has(error.code ?? ""));
      reject(new Error((notSent ? NOT_SENT : TRANSPORT) + error.message));
    });
    req.end(hop.body);
  });
}

async function httpFetch(args: HostArgs): Promise<unknown> {
  if (typeof args.url !== "string") {
    throw new Error("command http_fetch: invalid args: `url` must be a string");
  }
  let url: URL;
  try {
    url = new URL(args.url);
  } catch {
    throw new Error(`url not allowed on the configured scope: ${args.url}`);
  }
  let body: Buffer | undefined;
  if (typeof args.body === "string") body = Buffer.from(args.body, "utf8");
  else if (args.body instanceof Uint8Array) body = Buffer.from(args.body);
  else if (args.body !== undefined && args.body !== null) {
    throw new Error(
      "invalid args: `body` must be a string or the byte argument",
    );
  }
  const timeoutMs =
    typeof args.timeoutMs === "number" && args.timeoutMs > 0
      ? args.timeoutMs
      : 120_000;
  const deadline = Date.now() + timeoutMs;
  const connectTimeoutMs =
    typeof args.connectTimeoutMs !== "number"
      ? DEFAULT_CONNECT_TIMEOUT_MS
      : args.connectTimeoutMs > 0
        ? args.connectTimeoutMs
        : UNLIMITED_CONNECT_TIMEOUT_MS;
  let hop: Hop = {
    method:
      typeof args.method === "string" && args.method !== ""
        ? args.method.toUpperCase()
        : "GET",
    url,
    headers: headerPairs(args.headers),
    body,
  };

  for (let redirects = 0; ; redirects += 1) {
    if (!inScope(hop.url))
      throw new Error(
        `url not allowed on the configured scope: ${hop.url.href}`,
      );
    const { res, body: received } = await send(
      hop,
      deadline,
      connectTimeoutMs,
      redirects === 0,
    );
    const status = res.statusCode ?? 0;
    const location = res.headers.location;
    if (
      status >= 300 &&
      status < 400 &&
      status !== 304 &&
      location !== undefined
    ) {
      if (redirects >= MAX_REDIRECTS) {
        throw new Error(
          `${TRANSPORT}Maximum (${String(MAX_REDIRECTS)}) redirects followed`,
        );
      }
      const next = new URL(location, hop.url);
      if (!inScope(next))
        throw new Error(
          `url not allowed on the configured scope: ${next.href}`,
        );
      let { method, headers, body: nextBody } = hop;
      if (
        ((status === 301 || status === 302) && method === "POST") ||
        (status === 303 && method !== "HEAD")
      ) {
        method = "GET";
        nextBody = undefined;
        headers = without(headers, [
          "Content-Type",
          "Content-Encoding",
          "Content-Language",
          "Content-Location",
        ]);
      }
      if (next.origin !== hop.url.origin)
        headers = without(headers, [
          "Authorization",
          "Proxy-Authorization",
          "Cookie",
        ]);
      hop = { method, url: next, headers, body: nextBody };
      continue;
    }
    const pairs: Pairs = [];
    for (let i = 0; i + 1 < res.rawHeaders.length; i += 2) {
      pairs.push([res.rawHeaders[i] ?? "", res.rawHeaders[i + 1] ?? ""]);
    }
    return {
      status,
      statusText: res.statusMessage || (STATUS_CODES[status] ?? ""),
      url: hop.url.href,
      headers: pairs,
      body: new Uint8Array(received),
    };
  }
}

export function createHttpHost(): { readonly handlers: HostHandlers } {
  return { handlers: { http_fetch: httpFetch } };
}
