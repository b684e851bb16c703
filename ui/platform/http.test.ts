import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
} from "vitest";

import { hostFetch, responseFromReply } from "./http";
import { createHttpHost } from "./testing/httpHost";
import { installHostDouble, type HostDouble } from "./testing/hostDouble";

// A real portal-like server on 127.0.0.1 that reports what it received.
let server: Server;
let base: string;
// A second origin, for redirects that leave the first.
let other: Server;
let otherBase: string;
let double: HostDouble;

async function readBody(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

beforeAll(async () => {
  server = createServer((req, res) => {
    void (async () => {
      const body = await readBody(req);
      const path = req.url ?? "/";
      if (path === "/echo") {
        res.writeHead(201, "Created", [
          ["Content-Type", "application/json"],
          ["X-Korvane-Echo", "yes"],
          ["Set-Cookie", "a=1"],
          ["Set-Cookie", "b=2"],
        ]);
        res.end(
          JSON.stringify({
            method: req.method,
            headers: req.headers,
            body: body.toString("utf8"),
          }),
        );
      } else if (path === "/bytes") {
        res.writeHead(200, { "Content-Type": "application/octet-stream" });
        res.end(body);
      } else if (path === "/see-other") {
        res.writeHead(303, { Location: "/echo" });
        res.end();
      } else if (path === "/found") {
        res.writeHead(302, { Location: "/echo" });
        res.end();
      } else if (path === "/away") {
        res.writeHead(307, { Location: `${otherBase}/echo` });
        res.end();
      } else if (path === "/loop") {
        res.writeHead(302, { Location: "/loop" });
        res.end();
      } else if (path === "/empty") {
        res.writeHead(204);
        res.end();
      } else if (path === "/slow") {
        setTimeout(() => {
          res.writeHead(200);
          res.end("late");
        }, 2_000);
      } else {
        res.writeHead(404, "Not Found", { "Content-Type": "text/plain" });
        res.end("no such page");
      }
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${String((server.address() as AddressInfo).port)}`;
  other = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(
      JSON.stringify({ method: req.method, headers: req.headers, body: "" }),
    );
  });
  await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", resolve));
  otherBase = `http://127.0.0.1:${String((other.address() as AddressInfo).port)}`;
});

afterAll(async () => {
  for (const each of [server, other]) {
    each.closeAllConnections();
    await new Promise((resolve) => each.close(resolve));
  }
});

beforeEach(() => {
  double = installHostDouble(createHttpHost().handlers);
});

afterEach(() => {
  double.uninstall();
});

interface Echo {
  method: string;
  headers: Record<string, string>;
  body: string;
}

describe("hostFetch builds a standard Response from the host's reply", () => {
  it("carries method, headers and text body, and returns status, headers and URL", async () => {
    const response = await hostFetch(`${base}/echo`, {
      method: "post",
      headers: {
        "X-Korvane-Platform": "KORVANE_WIN",
        Authorization: "Bearer t0k",
      },
      body: JSON.stringify({ hello: "world" }),
      timeoutMs: 5_000,
      connectTimeoutMs: 1_000,
    });
    expect(response).toBeInstanceOf(Response);
    expect(response.status).toBe(201);
    expect(response.statusText).toBe("Created");
    expect(response.ok).toBe(true);
    expect(response.url).toBe(`${base}/echo`);
    expect(response.headers.get("x-korvane-echo")).toBe("yes");
    expect(response.headers.getSetCookie()).toEqual(["a=1", "b=2"]);
    const echo = (await response.json()) as Echo;
    expect(echo.method).toBe("POST");
    expect(echo.headers["x-korvane-platform"]).toBe("KORVANE_WIN");
    expect(echo.headers.authorization).toBe("Bearer t0k");
    expect(echo.body).toBe('{"hello":"world"}');

    const [sent] = double.callsTo("http_fetch");
    expect(sent).toMatchObject({
      method: "POST",
      timeoutMs: 5_000,
      connectTimeoutMs: 1_000,
    });
    expect(sent?.body).toBe('{"hello":"world"}');
  });

  it("round-trips binary bodies as bytes in both directions", async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const response = await hostFetch(`${base}/bytes`, {
      method: "PUT",
      body: bytes,
    });
    expect(double.callsTo("http_fetch")[0]?.body).toBeInstanceOf(Uint8Array);
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(bytes);
  });

  it.each([
    [
      "URLSearchParams",
      () => new URLSearchParams({ a: "1", b: "two words" }),
      /^application\/x-www-form-urlencoded/,
      "a=1&b=two+words",
    ],
    [
      "Blob",
      () => new Blob(["<p>hi</p>"], { type: "text/html" }),
      /^text\/html$/,
      "<p>hi</p>",
    ],
  ])(
    "encodes a %s body with its content type",
    async (_name, make, type, text) => {
      const response = await hostFetch(`${base}/echo`, {
        method: "POST",
        body: make(),
      });
      const echo = (await response.json()) as Echo;
      expect(echo.headers["content-type"]).toMatch(type);
      expect(echo.body).toBe(text);
    },
  );

  it("encodes FormData as multipart with its boundary", async () => {
    const form = new FormData();
    form.append("name", "Ada");
    const response = await hostFetch(`${base}/echo`, {
      method: "POST",
      body: form,
    });
    const echo = (await response.json()) as Echo;
    const boundary = /boundary=(.+)$/.exec(
      echo.headers["content-type"] ?? "",
    )?.[1];
    expect(boundary).toBeTruthy();
    expect(echo.body).toContain(`--${String(boundary)}`);
    expect(echo.body).toContain('name="name"');
    expect(echo.body).toContain("Ada");
  });

  it("keeps the caller's content type and accepts header pairs and Headers", async () => {
    const fromPairs = await hostFetch(`${base}/echo`, {
      method: "POST",
      headers: [["Content-Type", "application/vnd.korvane+json"]],
      body: new URLSearchParams({ a: "1" }),
    });
    expect(((await fromPairs.json()) as Echo).headers["content-type"]).toBe(
      "application/vnd.korvane+json",
    );
    const fromHeaders = await hostFetch(`${base}/echo`, {
      headers: new Headers({ "X-Campus-Id": "c9" }),
    });
    expect(((await fromHeaders.json()) as Echo).headers["x-campus-id"]).toBe(
      "c9",
    );
  });

  it("gives a null body for 204 and keeps error statuses as responses", async () => {
    const empty = await hostFetch(`${base}/empty`);
    expect(empty.status).toBe(204);
    expect(empty.body).toBeNull();
    const missing = await hostFetch(`${base}/nowhere`);
    expect(missing.ok).toBe(false);
    expect(missing.status).toBe(404);
    expect(await missing.text()).toBe("no such page");
  });

  it("rejects with the host's error text unchanged", async () => {
    double.handle("http_fetch", () => {
      throw "error sending request for url (http://127.0.0.1:1/): connection refused";
    });
    await expect(hostFetch("http://127.0.0.1:1/")).rejects.toThrow(
      new Error(
        "error sending request for url (http://127.0.0.1:1/): connection refused",
      ),
    );
  });

  it("refuses a body on GET like fetch does, without calling the host", async () => {
    await expect(hostFetch(`${base}/echo`, { body: "x" })).rejects.toThrow(
      TypeError,
    );
    expect(double.calls).toEqual([]);
  });

  it("rejects at once when the signal aborts, before or during the request", async () => {
    const before = new AbortController();
    before.abort();
    await expect(
      hostFetch(`${base}/slow`, { signal: before.signal }),
    ).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(double.calls).toEqual([]);

    const during = new AbortController();
    const started = Date.now();
    const pending = hostFetch(`${base}/slow`, { signal: during.signal });
    setTimeout(() => {
      during.abort();
    }, 50);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(Date.now() - started).toBeLessThan(1_500);
  });
});

describe("redirects, as the host follows them", () => {
  it.each([
    ["303 after PUT", "/see-other", "PUT"],
    ["302 after POST", "/found", "POST"],
  ])("turns %s into a GET without the body", async (_what, path, method) => {
    const response = await hostFetch(`${base}${path}`, {
      method,
      headers: { "Content-Type": "text/plain", Authorization: "Bearer t" },
      body: "payload",
    });
    expect(response.url).toBe(`${base}/echo`);
    const echo = (await response.json()) as Echo;
    expect(echo).toMatchObject({ method: "GET", body: "" });
    expect(echo.headers["content-type"]).toBeUndefined();
    expect(echo.headers.authorization).toBe("Bearer t");
  });

  it("drops credentials when the redirect leaves the origin", async () => {
    const response = await hostFetch(`${base}/away`, {
      headers: {
        Authorization: "Bearer t",
        "X-Korvane-Platform": "KORVANE_WIN",
      },
    });
    expect(response.url).toBe(`${otherBase}/echo`);
    const echo = (await response.json()) as Echo;
    expect(echo.headers.authorization).toBeUndefined();
    expect(echo.headers["x-korvane-platform"]).toBe("KORVANE_WIN");
  });

  it("gives up after ten redirects with the host's text", async () => {
    await expect(hostFetch(`${base}/loop`)).rejects.toThrow(
      new Error("error sending request: Maximum (10) redirects followed"),
    );
  });
});

describe("responseFromReply", () => {
  const reply = {
    statusText: "",
    url: "http://127.0.0.1/x",
    headers: [] as [string, string][],
  };

  it.each([0, 101, 600])(
    "refuses the status %i that no Response can have",
    (status) => {
      expect(() =>
        responseFromReply({ ...reply, status, body: new Uint8Array() }),
      ).toThrow(TypeError);
    },
  );

  it("refuses a reply whose body is not bytes", () => {
    expect(() =>
      responseFromReply({
        ...reply,
        status: 200,
        body: "text" as unknown as Uint8Array,
      }),
    ).toThrow(/byte body/);
  });
});
