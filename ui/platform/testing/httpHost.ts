// The host's HTTP facility (`http_fetch`) on Node's HTTP client, for tests
// that talk to a real server on 127.0.0.1. Same argument and reply shapes as
// the host: headers as a record or [name, value] pairs, a text or byte body,
// the reply's headers as pairs and its body as bytes. Only loopback targets
// are reached; redirects are returned, not followed.
import { request } from "node:http";

import type { HostArgs, HostHandlers } from "./hostDouble";

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

function headerRecord(headers: unknown): Record<string, string | string[]> {
  const pairs: [string, string][] = Array.isArray(headers)
    ? (headers as [string, string][])
    : Object.entries((headers ?? {}) as Record<string, string>);
  const record: Record<string, string | string[]> = {};
  for (const [name, value] of pairs) {
    const existing = record[name];
    if (existing === undefined) record[name] = value;
    else
      record[name] = [
        ...(Array.isArray(existing) ? existing : [existing]),
        value,
      ];
  }
  return record;
}

function replyHeaders(raw: string[]): [string, string][] {
  const pairs: [string, string][] = [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    pairs.push([(raw[i] ?? "").toLowerCase(), raw[i + 1] ?? ""]);
  }
  return pairs;
}

function httpFetch(args: HostArgs): Promise<unknown> {
  return new Promise((resolve, reject) => {
    if (typeof args.url !== "string") throw new Error("url must be a string");
    const url = new URL(args.url);
    if (url.protocol !== "http:" || !LOOPBACK_HOSTS.has(url.hostname)) {
      throw new Error(`test host reaches only http://127.0.0.1: ${args.url}`);
    }
    const method = typeof args.method === "string" ? args.method : "GET";
    const timeoutMs =
      typeof args.timeoutMs === "number" ? args.timeoutMs : 30_000;
    const req = request(
      url,
      { method, headers: headerRecord(args.headers) },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        res.on("error", reject);
        res.on("end", () => {
          resolve({
            status: res.statusCode ?? 0,
            statusText: res.statusMessage ?? "",
            url: url.href,
            headers: replyHeaders(res.rawHeaders),
            body: new Uint8Array(Buffer.concat(chunks)),
          });
        });
      },
    );
    req.setTimeout(timeoutMs, () => {
      req.destroy(new Error(`request timed out after ${String(timeoutMs)} ms`));
    });
    req.on("error", reject);
    const body = args.body;
    if (typeof body === "string") req.end(body);
    else if (body instanceof Uint8Array) req.end(Buffer.from(body));
    else req.end();
  });
}

export function createHttpHost(): { readonly handlers: HostHandlers } {
  return { handlers: { http_fetch: httpFetch } };
}
