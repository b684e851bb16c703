import { join } from "node:path";

import { defineConfig, mergeConfig } from "vitest/config";

import { testSandbox } from "./testSandbox.ts";
import viteConfig from "./vite.config.ts";

const env = testSandbox("KORVANE_UI_TEST_SANDBOX", "korvane-vitest-");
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
      // Many tests talk to a real demo portal and wait up to 5 s per step;
      // a whole test gets room for several such steps on a busy machine.
      testTimeout: 20_000,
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
