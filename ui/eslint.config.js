// @ts-check
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

import layers from "./eslint-rules/layers.js";

export default defineConfig(
  {
    ignores: ["dist/", "node_modules/", "test-results/", "playwright-report/"],
  },
  js.configs.recommended,
  tseslint.configs.strictTypeChecked,
  {
    languageOptions: {
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
  },
  {
    // Components, and the hooks that live in files of their own.
    files: ["**/*.tsx", "**/use*.ts"],
    ...reactHooks.configs.flat.recommended,
  },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    rules: {
      "@typescript-eslint/restrict-template-expressions": [
        "error",
        { allowNumber: true },
      ],
    },
  },
  {
    // Tool configs, rules, test helpers and end-to-end suites run in Node.
    files: [
      "*.{js,ts}",
      "eslint-rules/**",
      "e2e/**",
      "**/testing/**",
      "**/*.test.{ts,tsx}",
    ],
    languageOptions: { globals: globals.node },
  },
  {
    // Tests fail host calls with plain strings, the way the host does.
    files: ["**/*.test.{ts,tsx}"],
    rules: { "@typescript-eslint/only-throw-error": "off" },
  },
  {
    files: ["**/*.{js,mjs,cjs}"],
    extends: [tseslint.configs.disableTypeChecked],
  },
  {
    plugins: { korvane: { rules: { layers } } },
    rules: { "korvane/layers": ["error", { root: import.meta.dirname }] },
  },
);
