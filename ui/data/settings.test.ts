// @vitest-environment jsdom
// jsdom gives web mode a document whose URL can point at a real server.
import { createServer, type Server, type ServerResponse } from "node:http";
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
} from "vitest";

import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  isPortalServiceUrl,
  replaceLegacyDomain,
  SETTINGS_UNREADABLE_MESSAGE,
  type DeploymentSettings,
} from "./settings";

type SettingsModule = typeof import("./settings");

const SETTINGS: DeploymentSettings = {
  portalBaseUrl: "https://portal.example.com",
  examServiceBaseUrl: " https://API.legacy.example:8443/ ",
  legacyPortalDomain: "legacy.example",
  currentPortalDomain: "current.example",
};

// The settings module keeps what it loaded for the life of the page: each
// test gets a fresh copy.
async function freshSettings(): Promise<SettingsModule> {
  vi.resetModules();
  return import("./settings");
}

describe("isPortalServiceUrl", () => {
  it.each([
    ["the portal origin", "https://portal.example.com/api/portal/sync", true],
    ["the portal host in capitals", "https://PORTAL.example.com/x", true],
    [
      "the exam service origin",
      "https://api.current.example:8443/api/cbt/exams",
      true,
    ],
    [
      "the exam service on another port",
      "https://api.current.example/api/cbt",
      false,
    ],
    [
      "the exam service's legacy name",
      "https://api.legacy.example:8443/x",
      false,
    ],
    ["the storage host", "https://storage.example.net/bucket/key?sig=1", false],
    ["a release host", "https://releases.example.org/korvane/setup.exe", false],
    ["the portal over plain http", "http://portal.example.com/api", false],
    ["a relative path", "/api/portal/sync", false],
    ["not a URL", "portal.example.com", false],
  ])("%s", (_name, url, expected) => {
    expect(isPortalServiceUrl(url, SETTINGS)).toBe(expected);
  });
});

describe("replaceLegacyDomain", () => {
  it("replaces every occurrence in any letter case", () => {
    expect(
      replaceLegacyDomain(
        "https://a.LEGACY.example/b/legacy.Example",
        SETTINGS,
      ),
    ).toBe("https://a.current.example/b/current.example");
  });

  it("leaves the text alone when no legacy domain is set", () => {
    const none = { ...SETTINGS, legacyPortalDomain: "" };
    expect(replaceLegacyDomain("https://a.legacy.example/", none)).toBe(
      "https://a.legacy.example/",
    );
  });

  it("takes the domain literally, not as a pattern", () => {
    expect(replaceLegacyDomain("https://legacyXexample/", SETTINGS)).toBe(
      "https://legacyXexample/",
    );
  });
});

describe("deployment settings in the host", () => {
  let host: HostDouble | undefined;

  afterEach(() => {
    host?.uninstall();
    host = undefined;
  });

  it("are not available before they are loaded", async () => {
    const settings = await freshSettings();
    expect(() => settings.deploymentSettings()).toThrow(
      /before loadDeploymentSettings/,
    );
  });

  it("come from app_config, asked once for concurrent callers", async () => {
    const settings = await freshSettings();
    host = installHostDouble({
      app_config: () => ({
        ...SETTINGS,
        portalBaseUrl: " https://portal.example.com ",
      }),
    });
    const [first, second] = await Promise.all([
      settings.loadDeploymentSettings(),
      settings.loadDeploymentSettings(),
    ]);
    expect(first).toBe(second);
    expect(first.portalBaseUrl).toBe("https://portal.example.com");
    expect(settings.deploymentSettings()).toBe(first);
    expect(await settings.loadDeploymentSettings()).toBe(first);
    expect(host.callsTo("app_config")).toHaveLength(1);
  });

  it("are asked again after a failed attempt", async () => {
    const settings = await freshSettings();
    let failures = 1;
    host = installHostDouble({
      app_config: () => {
        if (failures-- > 0) throw "config.json: unexpected end of input";
        return SETTINGS;
      },
    });
    const failed = [
      settings.loadDeploymentSettings(),
      settings.loadDeploymentSettings(),
    ];
    for (const attempt of failed) {
      await expect(attempt).rejects.toThrow(
        "config.json: unexpected end of input",
      );
    }
    expect(host.callsTo("app_config")).toHaveLength(1);
    expect(() => settings.deploymentSettings()).toThrow();

    const loaded = await settings.loadDeploymentSettings();
    expect(loaded.legacyPortalDomain).toBe("legacy.example");
    expect(host.callsTo("app_config")).toHaveLength(2);
  });

  it.each([
    ["no portal base URL", { ...SETTINGS, portalBaseUrl: "  " }],
    [
      "a portal base URL that is not a web address",
      { ...SETTINGS, portalBaseUrl: "portal.example.com" },
    ],
    ["not an object", "https://portal.example.com"],
  ])("refuse %s", async (_name, reply) => {
    const settings = await freshSettings();
    host = installHostDouble({ app_config: () => reply });
    await expect(settings.loadDeploymentSettings()).rejects.toThrow(
      SETTINGS_UNREADABLE_MESSAGE,
    );
  });
});

describe("deployment settings in a plain browser", () => {
  // A real server on 127.0.0.1 playing the web server that hosts the UI.
  let server: Server;
  let origin: string;
  let reply: (res: ServerResponse) => void;
  const requests: string[] = [];

  const json = (body: unknown) => (res: ServerResponse) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };

  beforeAll(async () => {
    server = createServer((req, res) => {
      requests.push(req.url ?? "");
      if (req.url === "/app/config.json") reply(res);
      else res.writeHead(404).end();
    });
    await new Promise<void>((resolve) => {
      server.listen(0, "127.0.0.1", resolve);
    });
    origin = `http://127.0.0.1:${String((server.address() as AddressInfo).port)}`;
  });

  afterAll(async () => {
    await new Promise((resolve) => server.close(resolve));
  });

  beforeEach(() => {
    requests.length = 0;
    reply = json(SETTINGS);
    // The UI's page sits in /app/ on that server.
    (
      globalThis as unknown as {
        jsdom: { reconfigure(o: { url: string }): void };
      }
    ).jsdom.reconfigure({
      url: `${origin}/app/index.html`,
    });
  });

  it("are read from config.json beside the page", async () => {
    const settings = await freshSettings();
    const loaded = await settings.loadDeploymentSettings();
    expect(loaded).toEqual({ ...SETTINGS });
    expect(settings.deploymentSettings()).toBe(loaded);
    expect(requests).toEqual(["/app/config.json"]);
  });

  it("are read again after the server failed to give them", async () => {
    const settings = await freshSettings();
    reply = (res) => res.writeHead(503).end();
    await expect(settings.loadDeploymentSettings()).rejects.toThrow(
      SETTINGS_UNREADABLE_MESSAGE,
    );
    reply = json(SETTINGS);
    const loaded = await settings.loadDeploymentSettings();
    expect(loaded.portalBaseUrl).toBe(SETTINGS.portalBaseUrl);
    expect(requests).toHaveLength(2);
  });

  it.each([
    [
      "a body that is not JSON",
      (res: ServerResponse) => {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end("{ not json");
      },
    ],
    [
      "JSON without a portal base URL",
      json({ examServiceBaseUrl: "https://api.example.com" }),
    ],
    [
      "a page that is missing",
      (res: ServerResponse) => res.writeHead(404).end(),
    ],
  ])("refuse %s", async (_name, answer) => {
    const settings = await freshSettings();
    reply = answer;
    await expect(settings.loadDeploymentSettings()).rejects.toThrow(
      SETTINGS_UNREADABLE_MESSAGE,
    );
  });
});
