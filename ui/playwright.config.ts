import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { defineConfig } from "@playwright/test";

import { CHROMIUM_ARGS, findChromium } from "./e2e/web/chromium.ts";

// HOME, every XDG folder and the temporary folder (where each run's fresh
// browser profile is made) point into one temporary folder per run. Workers
// load this file again and inherit the folder through the environment.
function sandbox(): string {
  const existing = process.env.KORVANE_WEB_E2E_SANDBOX;
  if (existing) return existing;
  const root = mkdtempSync(join(tmpdir(), "korvane-web-e2e-"));
  const dirs = {
    HOME: join(root, "home"),
    XDG_CONFIG_HOME: join(root, "home/.config"),
    XDG_DATA_HOME: join(root, "home/.local/share"),
    XDG_CACHE_HOME: join(root, "home/.cache"),
    XDG_STATE_HOME: join(root, "home/.local/state"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
    TMPDIR: join(root, "tmp"),
  };
  for (const dir of Object.values(dirs))
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  Object.assign(process.env, dirs, { KORVANE_WEB_E2E_SANDBOX: root });
  return root;
}

sandbox();
const junitDir = process.env.KORVANE_JUNIT_DIR;

export default defineConfig({
  testDir: "e2e/web",
  testMatch: "**/*.e2e.ts",
  outputDir: "test-results",
  globalTeardown: "./e2e/web/teardown.ts",
  forbidOnly: Boolean(process.env.CI),
  fullyParallel: true,
  workers: 2,
  retries: 0,
  timeout: 30_000,
  reporter: junitDir
    ? [["list"], ["junit", { outputFile: join(junitDir, "web-e2e.xml") }]]
    : [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    viewport: { width: 1280, height: 820 },
    launchOptions: {
      executablePath: findChromium(),
      args: CHROMIUM_ARGS,
    },
    trace: "off",
    screenshot: "off",
  },
});
