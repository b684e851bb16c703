import { join } from "node:path";

import { defineConfig } from "@playwright/test";

import { CHROMIUM_ARGS, findChromium } from "./e2e/web/chromium.ts";
import { testSandbox } from "./testSandbox.ts";

testSandbox("KORVANE_WEB_E2E_SANDBOX", "korvane-web-e2e-");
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
