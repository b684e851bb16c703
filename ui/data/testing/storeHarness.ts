// Shared set-up of the data layer's tests: the two places the portal store
// runs (web storage in a plain browser; real SQLite behind the host's SQL
// facility, with the host's HTTP facility for requests), and a small portal
// of our own on 127.0.0.1 whose replies a test scripts and counts.
import { mkdtempSync, rmSync } from "node:fs";
import {
  createServer,
  type IncomingMessage,
  type Server,
  type ServerResponse,
} from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createHttpHost } from "../../platform/testing/httpHost";
import {
  installHostDouble,
  type HostDouble,
} from "../../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../../platform/testing/sqliteHost";
import { createPortalStore, type PortalStore } from "../portalStore";

// ---------------------------------------------------------------- store modes

export interface StoreMode {
  name: "web" | "host";
  /** The mode the portal store must settle in. */
  storeMode: "fallback" | "database";
  setUp(): void;
  tearDown(): void;
  /** The host double while the host mode is set up. */
  host(): HostDouble | undefined;
}

let double: HostDouble | undefined;
let sqlite: SqliteHost | undefined;
let folder: string | undefined;

export const webMode: StoreMode = {
  name: "web",
  storeMode: "fallback",
  setUp() {
    localStorage.clear();
  },
  tearDown() {
    localStorage.clear();
  },
  host: () => undefined,
};

export const hostMode: StoreMode = {
  name: "host",
  storeMode: "database",
  setUp() {
    localStorage.clear();
    folder = mkdtempSync(join(tmpdir(), "korvane-section-cache-"));
    sqlite = createSqliteHost({ folder });
    double = installHostDouble({
      ...sqlite.handlers,
      ...createHttpHost().handlers,
    });
  },
  tearDown() {
    double?.uninstall();
    sqlite?.closeAll();
    if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
    localStorage.clear();
    double = sqlite = folder = undefined;
  },
  host: () => double,
};

export const STORE_MODES: readonly StoreMode[] = [webMode, hostMode];

/**
 * A portal store as a page opens it: a new one over the same database file
 * or web storage stands for the application after a restart.
 */
export async function openStore(
  mode: StoreMode,
  now?: () => number,
): Promise<PortalStore> {
  const store = createPortalStore(now === undefined ? {} : { now });
  await store.init();
  if (store.mode !== mode.storeMode) {
    throw new Error(`the portal store runs in ${store.mode} mode`);
  }
  return store;
}

// ------------------------------------------------------------ scripted portal

export type Reply = (
  response: ServerResponse,
  request: IncomingMessage,
) => void | Promise<void>;

export interface ScriptedPortal {
  readonly baseUrl: string;
  /** Sets how a path (with its query) is answered; unknown paths get 404. */
  route(path: string, reply: Reply): void;
  /** How many requests reached a path. */
  hits(path: string): number;
  /** Forgets every route and count. */
  reset(): void;
  close(): Promise<void>;
}

/** Answers with a JSON body. */
export function json(status: number, body: unknown): Reply {
  return (response) => {
    response.writeHead(status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  };
}

/** A reply that waits until the test releases it with the reply to give. */
export function held(): { reply: Reply; release(reply: Reply): void } {
  let give: ((reply: Reply) => void) | undefined;
  const chosen = new Promise<Reply>((done) => {
    give = done;
  });
  return {
    reply: async (response, request) => {
      const reply = await chosen;
      await reply(response, request);
    },
    release(reply) {
      give?.(reply);
    },
  };
}

export async function startScriptedPortal(): Promise<ScriptedPortal> {
  const routes = new Map<string, Reply>();
  const counts = new Map<string, number>();
  const server: Server = createServer((request, response) => {
    const path = request.url ?? "/";
    counts.set(path, (counts.get(path) ?? 0) + 1);
    const reply = routes.get(path) ?? json(404, { error: "Not found" });
    request.resume();
    void Promise.resolve(reply(response, request)).catch(() => {
      response.destroy();
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${String(port)}`,
    route(path, reply) {
      routes.set(path, reply);
    },
    hits: (path) => counts.get(path) ?? 0,
    reset() {
      routes.clear();
      counts.clear();
    },
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => {
          done();
        });
      }),
  };
}

/** A URL on 127.0.0.1 where nothing listens: the portal cannot be reached. */
export async function unreachableUrl(path = "/"): Promise<string> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((done) =>
    server.close(() => {
      done();
    }),
  );
  return `http://127.0.0.1:${String(port)}${path}`;
}
