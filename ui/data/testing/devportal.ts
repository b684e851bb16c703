// The demo portal for tests: the real server binary on 127.0.0.1 with a fresh
// data folder and its test control API, plus signing in a demo account.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

import { setDeploymentSettings } from "../settings";

export interface DemoPortal {
  /** e.g. "http://127.0.0.1:41234", no trailing slash */
  readonly baseUrl: string;
  /** Calls the control API; resolves with the decoded reply. */
  control(
    method: "GET" | "POST" | "PATCH" | "DELETE",
    path: string,
    body?: unknown,
  ): Promise<unknown>;
  /** Signs a demo account in and returns its bearer token. */
  signIn(
    subdomain: string,
    identifier: string,
    password: string,
  ): Promise<string>;
  /**
   * Signs a demo student in and returns them as the Exam Room knows them:
   * the student-profile id (else the user id), class, arm and token.
   */
  signInStudent(
    subdomain: string,
    identifier: string,
    password: string,
  ): Promise<SignedInStudent>;
  stop(): Promise<void>;
}

export interface SignedInStudent {
  id: string;
  name: string;
  classId: string | null;
  classArmId: string | null;
  token: string;
}

const READY = /^korvane-devportal listening on (http:\/\/127\.0\.0\.1:\d+)$/;

export function devportalBinary(): string {
  const build =
    process.env.KORVANE_BUILD_DIR ??
    resolve(import.meta.dirname, "../../../build");
  const binary = join(build, "devportal/korvane-devportal");
  if (!existsSync(binary)) {
    throw new Error(
      `demo portal not built at ${binary}: run "make build" first`,
    );
  }
  return binary;
}

export async function startDemoPortal(): Promise<DemoPortal> {
  const data = mkdtempSync(join(tmpdir(), "korvane-devportal-"));
  const token = `control-${String(process.pid)}-${String(Date.now())}`;
  const child: ChildProcess = spawn(
    devportalBinary(),
    ["--port", "0", "--data", data, "--control-token", token],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  child.stderr?.resume();

  // Not running once it exited (with a code or by a signal) or never started.
  const running = () =>
    child.pid !== undefined &&
    child.exitCode === null &&
    child.signalCode === null;
  const stopChild = async () => {
    if (running()) {
      const exited = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      await exited;
    }
    rmSync(data, { recursive: true, force: true });
  };

  const { stdout } = child;
  const ready = new Promise<string>((done, failed) => {
    if (stdout === null) {
      failed(new Error("the demo portal has no output pipe"));
      return;
    }
    const lines = createInterface({ input: stdout });
    const timer = setTimeout(() => {
      failed(new Error("the demo portal did not start within 20 s"));
    }, 20000);
    lines.on("line", (line) => {
      const match = READY.exec(line.trim());
      if (match?.[1] !== undefined) {
        clearTimeout(timer);
        done(match[1]);
      }
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      failed(error);
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      failed(
        new Error(
          `the demo portal exited with ${String(code ?? signal)} before it was ready`,
        ),
      );
    });
  });
  let baseUrl: string;
  try {
    baseUrl = await ready;
  } catch (error) {
    // A portal that never became ready leaves no process or folder behind.
    await stopChild();
    throw error;
  }

  const call = async (
    method: string,
    path: string,
    headers: Record<string, string>,
    body?: unknown,
  ) => {
    const response = await fetch(`${baseUrl}${path}`, {
      method,
      headers: { "Content-Type": "application/json", ...headers },
      body: body === undefined ? null : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) {
      throw new Error(
        `${method} ${path} answered ${String(response.status)}: ${text}`,
      );
    }
    return text === "" ? {} : (JSON.parse(text) as unknown);
  };

  return {
    baseUrl,
    control: (method, path, body) =>
      call(method, path, { "X-Control-Token": token }, body),
    async signIn(subdomain, identifier, password) {
      const reply = (await call(
        "POST",
        "/api/portal/auth",
        {},
        { subdomain, identifier, password },
      )) as {
        token?: unknown;
      };
      if (typeof reply.token !== "string")
        throw new Error("the demo portal gave no token");
      return reply.token;
    },
    async signInStudent(subdomain, identifier, password) {
      const reply = (await call(
        "POST",
        "/api/portal/auth",
        {},
        { subdomain, identifier, password },
      )) as {
        token?: unknown;
        user?: {
          id: string;
          name?: string;
          studentProfileId?: string | null;
          classId?: string | null;
          classArmId?: string | null;
        };
      };
      if (typeof reply.token !== "string" || reply.user === undefined)
        throw new Error("the demo portal gave no student session");
      const { user } = reply;
      return {
        id: user.studentProfileId ?? user.id,
        name: user.name ?? "",
        classId: user.classId ?? null,
        classArmId: user.classArmId ?? null,
        token: reply.token,
      };
    },
    // A portal that already died (by a signal too) is not waited for.
    stop: stopChild,
  };
}

/** Points the endpoint table at a portal on 127.0.0.1 (the demo portal's domains). */
export function pointSettingsAt(baseUrl: string): void {
  setDeploymentSettings({
    portalBaseUrl: baseUrl,
    examServiceBaseUrl: baseUrl,
    currentPortalDomain: "varnelportal.com",
    legacyPortalDomain: "varnelportal.net",
  });
}
