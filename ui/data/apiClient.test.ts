import {
  createServer,
  type IncomingMessage,
  type Server,
  type ServerResponse,
} from "node:http";
import type { AddressInfo } from "node:net";

import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
  type MockInstance,
} from "vitest";

import { HOST_UNAVAILABLE_MESSAGE } from "../platform";
import { createHttpHost } from "../platform/testing/httpHost";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  HOST_NOT_SENT_PREFIX,
  isOfflineError,
  NETWORK_ERROR_MESSAGE,
  onAccountStateChange,
  onSessionAlive,
  onTenantPurged,
  platformIdentifier,
  requestBlob,
  requestJson,
  RequestError,
  runtimeFetch,
  setApiClock,
  toNetworkError,
  type AccountStateChange,
} from "./apiClient";
import { setDeploymentSettings } from "./settings";

// Three real servers on 127.0.0.1: the portal, the exam service and a
// storage service (an origin that does not speak for the school's tenant).
// Each records what it received and answers by path:
//   /echo                 200, the request as JSON
//   /reply?status&body&type   that status, body and content type
//   /drop                 reads the request, then hangs up without answering
//   /drop-first           hangs up on the first request of a test, echoes after
//   /slow-echo            /echo after 50 ms
interface Seen {
  origin: string;
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

interface Echo {
  method: string;
  headers: Record<string, string | undefined>;
  body: string;
}

let seen: Seen[] = [];
let dropped = 0;
const servers: Server[] = [];
let portal = "";
let exam = "";
let storage = "";

async function readBody(req: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString("utf8");
}

async function answer(
  origin: string,
  req: IncomingMessage,
  res: ServerResponse,
): Promise<void> {
  const body = await readBody(req);
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  seen.push({
    origin,
    method: req.method ?? "",
    path: url.pathname,
    headers: req.headers,
    body,
  });
  const echo = () => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ method: req.method, headers: req.headers, body }));
  };
  switch (url.pathname) {
    case "/echo":
      echo();
      return;
    case "/slow-echo":
      setTimeout(echo, 50);
      return;
    case "/drop":
      req.socket.destroy();
      return;
    case "/drop-first":
      dropped += 1;
      if (dropped === 1) req.socket.destroy();
      else echo();
      return;
    case "/reply": {
      const type = url.searchParams.get("type");
      res.writeHead(
        Number(url.searchParams.get("status") ?? "200"),
        type === null ? {} : { "Content-Type": type },
      );
      res.end(url.searchParams.get("body") ?? "");
      return;
    }
    default:
      res.writeHead(404);
      res.end();
  }
}

async function startServer(origin: string): Promise<string> {
  const server = createServer((req, res) => {
    void answer(origin, req, res);
  });
  // Kept-alive connections outlive the whole run, so none is closed under a
  // request that reuses it.
  server.keepAliveTimeout = 60_000;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  servers.push(server);
  return `http://127.0.0.1:${String((server.address() as AddressInfo).port)}`;
}

function reply(
  base: string,
  status: number,
  body = "",
  type: string | null = "application/json",
): string {
  const query = new URLSearchParams({ status: String(status), body });
  if (type !== null) query.set("type", type);
  return `${base}/reply?${query.toString()}`;
}

beforeAll(async () => {
  portal = await startServer("portal");
  exam = await startServer("exam");
  storage = await startServer("storage");
  setDeploymentSettings({
    portalBaseUrl: portal,
    examServiceBaseUrl: exam,
    legacyPortalDomain: "",
    currentPortalDomain: "",
  });
});

afterAll(async () => {
  for (const server of servers) {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});

let double: HostDouble | undefined;
let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  seen = [];
  dropped = 0;
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  double?.uninstall();
  double = undefined;
  vi.unstubAllGlobals();
  Reflect.deleteProperty(globalThis, "KorvaneAndroid");
});

function useHost(): HostDouble {
  double = installHostDouble(createHttpHost().handlers);
  return double;
}

// The listeners of the three channels, recorded in order, with the caller's
// own error handling in the same log.
function follow() {
  const log: string[] = [];
  const accountChanges: AccountStateChange[] = [];
  const purges: string[] = [];
  let alive = 0;
  const stops = [
    onAccountStateChange((change) => {
      accountChanges.push(change);
      log.push("account");
    }),
    onTenantPurged((message) => {
      purges.push(message);
      log.push("purge");
    }),
    onSessionAlive(() => {
      alive += 1;
    }),
  ];
  return {
    log,
    accountChanges,
    purges,
    alive: () => alive,
    stop: () => {
      for (const stop of stops) stop();
    },
  };
}

async function failure(work: Promise<unknown>): Promise<Error> {
  try {
    await work;
  } catch (error) {
    if (error instanceof Error) return error;
  }
  throw new Error("the request was expected to fail with an Error");
}

async function requestFailure(work: Promise<unknown>): Promise<RequestError> {
  const error = await failure(work);
  if (error instanceof RequestError) return error;
  throw new Error(`expected a request error, got: ${error.message}`);
}

const MODES = [
  { mode: "host", platform: "KORVANE_WIN", setUp: useHost },
  { mode: "web", platform: "KORVANE_WEB", setUp: () => undefined },
] as const;

describe.each(MODES)("through the $mode transport", ({ platform, setUp }) => {
  beforeEach(() => {
    setUp();
  });

  describe("headers", () => {
    it.each([
      {
        name: "a plain GET",
        options: {},
        expected: {
          "cache-control": "no-cache",
          "x-korvane-version": "0.1.2",
          "x-korvane-platform": platform,
          authorization: undefined,
          "content-type": undefined,
        },
      },
      {
        name: "a GET whose caller set cache, version and platform",
        options: {
          method: "get",
          headers: {
            "Cache-Control": "max-age=30",
            "X-Korvane-Version": "9.9.9",
            "X-Korvane-Platform": "KORVANE_ANDROID",
          },
        },
        expected: {
          "cache-control": "max-age=30",
          "x-korvane-version": "9.9.9",
          "x-korvane-platform": "KORVANE_ANDROID",
        },
      },
      {
        name: "an authenticated POST with a campus, a class and a JSON text",
        options: {
          method: "post",
          token: "t0k",
          campusId: "campus-1",
          activeClassId: "class-7",
          headers: { Authorization: "Basic x", "X-Extra": "1" },
          body: '{"a":1}',
        },
        expected: {
          "cache-control": undefined,
          authorization: "Bearer t0k",
          "x-portal-campus-id": "campus-1",
          "x-active-class-id": "class-7",
          "content-type": "application/json",
          "x-extra": "1",
          "x-korvane-platform": platform,
        },
        method: "POST",
        body: '{"a":1}',
      },
      {
        name: "a POST whose caller set the content type",
        options: {
          method: "POST",
          headers: { "Content-Type": "text/plain" },
          body: "hello",
        },
        expected: { "content-type": "text/plain" },
      },
      {
        name: "empty credentials",
        options: { token: "", campusId: null, activeClassId: undefined },
        expected: {
          authorization: undefined,
          "x-portal-campus-id": undefined,
          "x-active-class-id": undefined,
        },
      },
    ])(
      "builds the headers of $name",
      async ({ options, expected, ...rest }) => {
        const echo = await requestJson<Echo>(`${portal}/echo`, options);
        for (const [name, value] of Object.entries(expected)) {
          expect(echo.headers[name], name).toBe(value);
        }
        if ("method" in rest) expect(echo.method).toBe(rest.method);
        if ("body" in rest) expect(echo.body).toBe(rest.body);
      },
    );

    it("leaves a multipart body's content type to the fetch layer", async () => {
      const form = new FormData();
      form.append("file", new Blob(["x"], { type: "text/plain" }), "a.txt");
      const echo = await requestJson<Echo>(`${portal}/echo`, {
        method: "POST",
        body: form,
      });
      expect(echo.headers["content-type"]).toMatch(
        /^multipart\/form-data; boundary=/,
      );
      expect(echo.body).toContain('filename="a.txt"');
    });
  });

  describe("coalescing", () => {
    it("shares one request between identical GETs, result and error alike", async () => {
      const [a, b] = await Promise.all([
        requestJson(`${portal}/slow-echo`, { token: "t" }),
        requestJson(`${portal}/slow-echo`, { token: "t" }),
      ]);
      expect(a).toBe(b);
      expect(seen).toHaveLength(1);

      seen = [];
      const url = reply(portal, 500, '{"error":"down"}');
      const first = failure(requestJson(url));
      const second = failure(requestJson(url));
      expect(await first).toBe(await second);
      expect(seen).toHaveLength(1);
    });

    it.each([
      ["a GET and a POST", {}, { method: "POST" }],
      ["two tokens", { token: "a" }, { token: "b" }],
      ["two campuses", { campusId: "a" }, { campusId: "b" }],
      ["two active classes", { activeClassId: "a" }, { activeClassId: "b" }],
    ])("sends %s separately", async (_name, one, other) => {
      await Promise.all([
        requestJson(`${portal}/slow-echo`, one),
        requestJson(`${portal}/slow-echo`, other),
      ]);
      expect(seen).toHaveLength(2);
    });

    it("forgets a request once it settled", async () => {
      await requestJson(`${portal}/echo`);
      await requestJson(`${portal}/echo`);
      await failure(requestJson(reply(portal, 500)));
      await failure(requestJson(reply(portal, 500)));
      expect(seen).toHaveLength(4);
    });
  });

  describe("replies", () => {
    it.each([
      ["an empty body", "", {}],
      [
        "a body that is not JSON",
        "<html>hi</html>",
        { rawText: "<html>hi</html>" },
      ],
      ["a JSON body", '{"items":[1,2]}', { items: [1, 2] }],
    ])("decodes %s", async (_name, body, expected) => {
      expect(await requestJson(reply(portal, 200, body, "text/plain"))).toEqual(
        expected,
      );
    });

    it.each([
      {
        status: 400,
        body: '{"error":"Class not found","message":"ignored","code":"NO_CLASS"}',
        message: "Class not found",
        code: "NO_CLASS",
        data: {
          error: "Class not found",
          message: "ignored",
          code: "NO_CLASS",
        },
      },
      {
        status: 403,
        body: '{"message":"Not your campus"}',
        message: "Not your campus",
        code: undefined,
        data: { message: "Not your campus" },
      },
      {
        status: 500,
        body: "Internal trouble",
        message: "Request failed (HTTP 500)",
        code: undefined,
        data: { rawText: "Internal trouble" },
      },
      {
        status: 502,
        body: "",
        message: "Request failed (HTTP 502)",
        code: undefined,
        data: {},
      },
    ])(
      "raises HTTP $status as a request error: $message",
      async ({ status, body, message, code, data }) => {
        const error = await requestFailure(
          requestJson(reply(portal, status, body)),
        );
        expect(error).toBeInstanceOf(RequestError);
        expect(error.message).toBe(message);
        expect(error.status).toBe(status);
        expect(error.code).toBe(code);
        expect(error.data).toEqual(data);
      },
    );
  });

  describe("broadcasts", () => {
    it.each([
      {
        name: "a lower-case revocation with a token",
        url: () =>
          reply(portal, 401, '{"code":"session_revoked","error":"Signed out"}'),
        token: "t",
        account: [{ code: "SESSION_REVOKED", message: "Signed out" }],
        purges: [],
        code: "session_revoked",
      },
      {
        name: "the same revocation without a token",
        url: () => reply(portal, 401, '{"code":"session_revoked"}'),
        token: undefined,
        account: [],
        purges: [],
        code: "session_revoked",
      },
      {
        name: "a padded suspension with no message",
        url: () => reply(exam, 403, '{"code":" Account_Suspended "}'),
        token: "t",
        account: [
          { code: "ACCOUNT_SUSPENDED", message: "Request failed (HTTP 403)" },
        ],
        purges: [],
        code: " Account_Suspended ",
      },
      {
        name: "another code",
        url: () => reply(portal, 403, '{"code":"ACCOUNT_LOCKED_OUT"}'),
        token: "t",
        account: [],
        purges: [],
        code: "ACCOUNT_LOCKED_OUT",
      },
      {
        name: "a 410 with an empty body and no token",
        url: () => reply(portal, 410, ""),
        token: undefined,
        account: [],
        purges: ["Request failed (HTTP 410)"],
        code: undefined,
      },
      {
        name: "the purge code from the exam service",
        url: () =>
          reply(exam, 400, '{"code":"tenant_purged","error":"School deleted"}'),
        token: undefined,
        account: [],
        purges: ["School deleted"],
        code: "tenant_purged",
      },
      {
        name: "a 410 from the storage service",
        url: () => reply(storage, 410, '{"error":"Link expired"}'),
        token: "t",
        account: [],
        purges: [],
        code: undefined,
      },
      {
        name: "the purge code from the storage service",
        url: () => reply(storage, 400, '{"code":"TENANT_PURGED"}'),
        token: "t",
        account: [],
        purges: [],
        code: "TENANT_PURGED",
      },
    ])("after $name", async ({ url, token, account, purges, code }) => {
      const heard = follow();
      const error = await requestFailure(requestJson(url(), { token }));
      heard.stop();
      expect(heard.accountChanges).toEqual(account);
      expect(heard.purges).toEqual(purges);
      expect(error.code).toBe(code);
    });

    it("broadcasts before the caller sees the error", async () => {
      const heard = follow();
      await requestJson(reply(portal, 410, '{"code":"ACCOUNT_TERMINATED"}'), {
        token: "t",
      }).catch(() => heard.log.push("caller"));
      heard.stop();
      expect(heard.log).toEqual(["purge", "account", "caller"]);
    });

    it("ignores a listener that throws and stops calling unsubscribed ones", async () => {
      const stopThrowing = onTenantPurged(() => {
        throw new Error("listener fault");
      });
      const heard = follow();
      const error = await requestFailure(requestJson(reply(portal, 410, "")));
      expect(error.status).toBe(410);
      expect(heard.purges).toEqual(["Request failed (HTTP 410)"]);
      heard.stop();
      stopThrowing();
      const after = follow();
      after.stop();
      await failure(requestJson(reply(portal, 410, "")));
      expect(heard.purges).toHaveLength(1);
      expect(after.purges).toEqual([]);
    });

    it("signals session alive at most once a minute, for authenticated successes only", async () => {
      let now = 1_000_000;
      setApiClock(() => now);
      const heard = follow();
      await requestJson(`${portal}/echo`);
      await failure(requestJson(reply(portal, 500), { token: "t" }));
      expect(heard.alive()).toBe(0);
      await requestJson(`${portal}/echo`, { token: "t" });
      expect(heard.alive()).toBe(1);
      now += 30_000;
      await requestJson(`${portal}/echo`, { token: "t" });
      expect(heard.alive()).toBe(1);
      now += 31_000;
      await requestBlob(reply(portal, 200, "x", null), { token: "t" });
      expect(heard.alive()).toBe(2);
      heard.stop();
    });
  });

  describe("requestBlob", () => {
    it.each([
      ["with its content type", "image/png", "image/png"],
      ["without one", null, "application/octet-stream"],
    ])("returns the bytes typed %s", async (_name, type, expected) => {
      const blob = await requestBlob(reply(portal, 200, "PNG bytes", type));
      expect(blob.type).toBe(expected);
      expect(await blob.text()).toBe("PNG bytes");
    });

    it.each([
      {
        name: "a JSON error field",
        url: () => reply(portal, 404, '{"error":"File missing"}'),
        message: "File missing",
        purges: [],
        account: [],
      },
      {
        name: "a body that is not JSON",
        url: () => reply(portal, 500, "oops", "text/plain"),
        message: "Download failed (HTTP 500)",
        purges: [],
        account: [],
      },
      {
        name: "a 410 whose body is not JSON",
        url: () => reply(portal, 410, "<h1>Gone</h1>", "text/html"),
        message: "Download failed (HTTP 410)",
        purges: ["Download failed (HTTP 410)"],
        account: [],
      },
      {
        name: "a 410 from the storage service",
        url: () => reply(storage, 410, "Gone", "text/plain"),
        message: "Download failed (HTTP 410)",
        purges: [],
        account: [],
      },
      {
        name: "a JSON termination",
        url: () =>
          reply(portal, 401, '{"code":"ACCOUNT_TERMINATED","error":"Closed"}'),
        message: "Closed",
        purges: [],
        account: [{ code: "ACCOUNT_TERMINATED", message: "Closed" }],
      },
    ])("fails on $name", async ({ url, message, purges, account }) => {
      const heard = follow();
      const error = await requestFailure(requestBlob(url(), { token: "t" }));
      heard.stop();
      expect(error.message).toBe(message);
      expect(heard.purges).toEqual(purges);
      expect(heard.accountChanges).toEqual(account);
    });
  });
});

describe("runtimeFetch", () => {
  it("gives the host a 25 s connect time-out unless the caller sets one", async () => {
    const host = useHost();
    await runtimeFetch(`${portal}/echo`);
    await runtimeFetch(`${portal}/echo`, { connectTimeout: 4_000 });
    expect(
      host.callsTo("http_fetch").map((args) => args.connectTimeoutMs),
    ).toEqual([25_000, 4_000]);
  });

  it("uses the web view's fetch outside the host: no connect time-out, no-store GETs", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    await runtimeFetch(`${portal}/echo`, { connectTimeout: 4_000 });
    await runtimeFetch(`${portal}/echo`, { cache: "reload" });
    await runtimeFetch(`${portal}/echo`, { method: "POST", body: "{}" });
    const inits = fetchSpy.mock.calls.map(([, init]) => init);
    expect(inits[0]).not.toHaveProperty("connectTimeout");
    expect(inits.map((init) => init?.cache)).toEqual([
      "no-store",
      "reload",
      undefined,
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  it("keeps a reply with an HTTP error status, without resending", async () => {
    useHost();
    const response = await runtimeFetch(reply(portal, 503, "busy"), {
      method: "POST",
    });
    expect(response.status).toBe(503);
    expect(seen).toHaveLength(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each(["POST", "PUT", "PATCH", "DELETE"])(
    "does not resend a %s that may have reached the server",
    async (method) => {
      useHost();
      const fetchSpy = vi.spyOn(globalThis, "fetch");
      const error = await failure(
        requestJson(`${portal}/drop`, { method, body: '{"mutationId":"m1"}' }),
      );
      expect(error.message).toBe(NETWORK_ERROR_MESSAGE);
      expect(seen).toHaveLength(1);
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(warn).not.toHaveBeenCalled();
    },
  );

  it("resends a GET through the web view after any host failure", async () => {
    useHost();
    const echo = await requestJson<Echo>(`${portal}/drop-first`);
    expect(echo.method).toBe("GET");
    expect(seen).toHaveLength(2);
    expect(warn).toHaveBeenCalledOnce();
    expect(String(warn.mock.calls[0]?.[0])).toMatch(/^\[runtimeFetch\]/);
  });

  it.each([
    {
      name: "the host says it was not sent",
      setUp: () => {
        useHost().handle("http_fetch", () => {
          throw `${HOST_NOT_SENT_PREFIX}Could not resolve host: portal.invalid`;
        });
      },
    },
    {
      name: "the host has no http_fetch command",
      setUp: () => {
        double = installHostDouble({});
      },
    },
  ])(
    "resends a POST once through the web view when $name",
    async ({ setUp }) => {
      setUp();
      const fetchSpy = vi.spyOn(globalThis, "fetch");
      const echo = await requestJson<Echo>(`${portal}/echo`, {
        method: "POST",
        body: '{"mutationId":"m2"}',
      });
      expect(echo.body).toBe('{"mutationId":"m2"}');
      expect(seen).toHaveLength(1);
      expect(fetchSpy).toHaveBeenCalledOnce();
      expect(warn).toHaveBeenCalledOnce();
      expect(String(warn.mock.calls[0]?.[0])).toMatch(/^\[runtimeFetch\]/);
    },
  );

  it("marks a refused connection as not sent, so a POST goes to the web view", async () => {
    useHost();
    const closed = await startServer("closed");
    const closing = servers.pop();
    await new Promise((resolve) => closing?.close(resolve));
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    await failure(runtimeFetch(`${closed}/echo`, { method: "POST" }));
    expect(fetchSpy).toHaveBeenCalledOnce();
    const hostError: unknown = warn.mock.calls[0]?.[1];
    expect(hostError).toBeInstanceOf(Error);
    expect((hostError as Error).message.startsWith(HOST_NOT_SENT_PREFIX)).toBe(
      true,
    );
  });
});

describe("platformIdentifier", () => {
  it.each([
    {
      host: true,
      bridge: false,
      agent: "Mozilla/5.0 (X11; Linux)",
      id: "KORVANE_WIN",
    },
    {
      host: true,
      bridge: true,
      agent: "Mozilla/5.0 (X11; Linux)",
      id: "KORVANE_ANDROID",
    },
    {
      host: true,
      bridge: false,
      agent: "Mozilla/5.0 (Linux; android 14)",
      id: "KORVANE_ANDROID",
    },
    { host: false, bridge: true, agent: "", id: "KORVANE_ANDROID" },
    {
      host: false,
      bridge: false,
      agent: "Mozilla/5.0 (Linux; Android 14)",
      id: "KORVANE_ANDROID",
    },
    {
      host: false,
      bridge: false,
      agent: "Mozilla/5.0 (Windows NT 10.0)",
      id: "KORVANE_WEB",
    },
  ])(
    "is $id with host=$host, mobile bridge=$bridge, agent '$agent'",
    ({ host, bridge, agent, id }) => {
      if (host) useHost();
      if (bridge) globalThis.KorvaneAndroid = {};
      vi.stubGlobal("navigator", { userAgent: agent, onLine: true });
      expect(platformIdentifier()).toBe(id);
    },
  );
});

describe("network and offline errors", () => {
  it.each([
    ["", true],
    ["Failed to fetch", true],
    ["Load failed", true],
    ["NetworkError when attempting to fetch resource.", true],
    ["error sending request: Connection reset by peer", true],
    [`${HOST_NOT_SENT_PREFIX}Couldn't connect to server`, true],
    [HOST_UNAVAILABLE_MESSAGE, false],
    ["url not allowed on the configured scope: http://x/", false],
  ])("maps a send failure '%s' (network error: %s)", (message, mapped) => {
    const original = new Error(message);
    const result = toNetworkError(original);
    if (mapped) {
      expect(result.message).toBe(NETWORK_ERROR_MESSAGE);
      expect(result.cause).toBe(original);
    } else {
      expect(result).toBe(original);
    }
  });

  it.each([
    [NETWORK_ERROR_MESSAGE, true],
    ["TypeError: Failed to fetch", true],
    ["load failed", true],
    ["NetworkError", true],
    ["error sending request: timed out", true],
    ["Request timeout", true],
    ["The device is offline", true],
    ["Request failed (HTTP 500)", false],
    ["Class not found", false],
  ])("counts '%s' as offline: %s", (message, offline) => {
    vi.stubGlobal("navigator", { userAgent: "", onLine: true });
    expect(isOfflineError(new Error(message))).toBe(offline);
  });

  it("counts every error as offline when the browser says it is offline", () => {
    vi.stubGlobal("navigator", { userAgent: "", onLine: false });
    expect(isOfflineError(new Error("Class not found"))).toBe(true);
    expect(isOfflineError(undefined)).toBe(true);
  });
});
