import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { defineConfig, mergeConfig } from "vitest/config";

import viteConfig from "./vite.config.ts";

// Tests never touch the real home folder: HOME and every XDG folder point at a
// fresh temporary folder, removed again by the global teardown.
function sandboxEnv(): Record<string, string> {
  const root =
    process.env.KORVANE_UI_TEST_SANDBOX ??
    mkdtempSync(join(tmpdir(), "korvane-vitest-"));
  const env = {
    KORVANE_UI_TEST_SANDBOX: root,
    HOME: join(root, "home"),
    XDG_CONFIG_HOME: join(root, "home/.config"),
    XDG_DATA_HOME: join(root, "home/.local/share"),
    XDG_CACHE_HOME: join(root, "home/.cache"),
    XDG_STATE_HOME: join(root, "home/.local/state"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
  };
  for (const [key, dir] of Object.entries(env)) {
    if (key !== "KORVANE_UI_TEST_SANDBOX")
      mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  Object.assign(process.env, env);
  return env;
}

const env = sandboxEnv();
const junitDir = process.env.KORVANE_JUNIT_DIR;

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      env,
      globalSetup: ["./vitest.global-setup.ts"],
      reporters: junitDir ? ["default", "junit"] : ["default"],
      ...(junitDir
        ? { outputFile: { junit: join(junitDir, "vitest.xml") } }
        : {}),
      restoreMocks: true,
      projects: [
        {
          extends: true,
          test: {
            name: "node",
            environment: "node",
            include: ["**/*.test.ts"],
            exclude: ["node_modules/**", "dist/**", "e2e/**"],
          },
        },
        {
          extends: true,
          test: {
            name: "dom",
            environment: "jsdom",
            include: ["**/*.test.tsx"],
            exclude: ["node_modules/**", "dist/**", "e2e/**"],
            setupFiles: ["./vitest.dom-setup.ts"],
          },
        },
      ],
    },
  }),
);
