import path from "node:path";

import { RuleTester } from "eslint";
import { describe, it } from "vitest";

import rule from "./layers.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const root = "/repo/ui";
const options = [{ root }];
const at = (file: string) => path.join(root, file);

const tester = new RuleTester({
  languageOptions: { ecmaVersion: 2022, sourceType: "module" },
});

const valid = (file: string, code: string) => ({
  filename: at(file),
  code,
  options,
});
const invalid = (file: string, code: string, messageId: string) => ({
  filename: at(file),
  code,
  options,
  errors: [{ messageId }],
});

tester.run("korvane/layers", rule, {
  valid: [
    valid("data/store.ts", 'import { sql } from "../platform/sql";'),
    valid(
      "data/sync/engine.ts",
      'import { openDatabase } from "../../platform";',
    ),
    valid("kit/Logo.tsx", 'import svg from "../assets/logo.svg?raw";'),
    valid("kit/Spinner.tsx", 'import "./Spinner.css";'),
    valid(
      "account/root.tsx",
      'import { Spinner } from "../kit"; import { x } from "../data/x";',
    ),
    valid(
      "teaching/workspace.tsx",
      'import { frame } from "../account/frame";',
    ),
    valid(
      "admin/screens/a.tsx",
      'import { viewer } from "../../services/viewer";',
    ),
    valid("main.tsx", 'import { anything } from "./teaching/workspace";'),
    valid(
      "platform/sql.test.ts",
      'import { installHostDouble } from "./testing/hostDouble";',
    ),
    valid(
      "data/store.test.ts",
      'import { createSqliteHost } from "../platform/testing/sqliteHost";',
    ),
    valid(
      "platform/testing/sqliteHost.ts",
      'import Database from "better-sqlite3"; import { join } from "node:path";',
    ),
    valid("e2e/web/serve.ts", 'import { createServer } from "node:http";'),
    valid("data/api.ts", 'import React from "react";'),
  ],
  invalid: [
    invalid("kit/Button.tsx", 'import { sql } from "../data/store";', "upward"),
    invalid(
      "kit/Button.tsx",
      'import { isHost } from "../platform";',
      "upward",
    ),
    invalid(
      "platform/http.ts",
      'import { Spinner } from "../kit/Spinner";',
      "upward",
    ),
    invalid(
      "data/store.ts",
      'import { session } from "../account/session";',
      "upward",
    ),
    invalid(
      "services/updates.ts",
      'export { x } from "../examroom/x";',
      "upward",
    ),
    invalid(
      "teaching/hub.tsx",
      'import { bills } from "../admin/bills";',
      "upward",
    ),
    invalid("family/parent.tsx", 'export * from "../director";', "upward"),
    invalid("director/a.ts", 'const m = import("../teaching/lazy");', "upward"),
    invalid("account/root.tsx", 'import "../main";', "entry"),
    invalid(
      "data/store.ts",
      'import { createSqliteHost } from "../platform/testing/sqliteHost";',
      "testOnly",
    ),
    invalid(
      "data/store.ts",
      'import Database from "better-sqlite3";',
      "testOnly",
    ),
    invalid(
      "kit/Logo.tsx",
      'import { readFileSync } from "node:fs";',
      "testOnly",
    ),
  ],
});
