// The host's SQL facility on real SQLite (better-sqlite3), for tests of the
// stores: sql_load, sql_execute, sql_select and sql_close with the host's
// argument and reply shapes. Plug its handlers into installHostDouble.
//
// Like the host: a database is "sqlite:" plus a plain file name ending ".db";
// each has one connection, opened by sql_load and kept until sql_close; `$1`,
// `$2`... name the positional values (also `?` for plain positional ones);
// booleans are stored as 1 and 0; one statement per call.
import { join } from "node:path";

import BetterSqlite3 from "better-sqlite3";

import type { HostArgs, HostHandlers } from "./hostDouble";

export interface SqliteHostOptions {
  /** Folder of the database files; without one every database is in memory. */
  folder?: string;
}

export interface SqliteHost {
  readonly handlers: HostHandlers;
  /** Path of an open database's file, or ":memory:". */
  fileOf(db: string): string | undefined;
  closeAll(): void;
}

const DATABASE_NAME = /^sqlite:([A-Za-z0-9_][A-Za-z0-9_.-]*\.db)$/;
const NUMBERED_PARAMETER = /\$\d+/;

type Bindable = string | number | bigint | Buffer | null;

function databaseFile(db: unknown): string {
  if (typeof db !== "string") throw new Error("db must be a string");
  const match = DATABASE_NAME.exec(db);
  if (match?.[1] === undefined || match[1].includes("..")) {
    throw new Error(`invalid database name: ${db}`);
  }
  return match[1];
}

function bindable(value: unknown): Bindable {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1n : 0n;
  if (typeof value === "number") {
    return Number.isSafeInteger(value) ? BigInt(value) : value;
  }
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

function parameters(
  query: string,
  values: unknown,
): Bindable[] | Record<string, Bindable> {
  if (values === undefined || values === null) return [];
  if (!Array.isArray(values)) throw new Error("values must be an array");
  const bound = values.map(bindable);
  if (!NUMBERED_PARAMETER.test(query)) return bound;
  const named: Record<string, Bindable> = {};
  bound.forEach((value, index) => {
    named[String(index + 1)] = value;
  });
  return named;
}

function replyValue(value: unknown): unknown {
  if (typeof value === "bigint") return Number(value);
  if (value instanceof Uint8Array) return Array.from(value);
  return value;
}

function replyRow(row: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(row as Record<string, unknown>)) {
    out[key] = replyValue(value);
  }
  return out;
}

function run(
  statement: BetterSqlite3.Statement,
  params: Bindable[] | Record<string, Bindable>,
  mode: "all" | "run",
): unknown {
  const empty = Array.isArray(params) && params.length === 0;
  if (mode === "all") return empty ? statement.all() : statement.all(params);
  return empty ? statement.run() : statement.run(params);
}

export function createSqliteHost(options: SqliteHostOptions = {}): SqliteHost {
  const open = new Map<
    string,
    { handle: BetterSqlite3.Database; file: string }
  >();

  const connection = (db: unknown) => {
    const name = databaseFile(db);
    const entry = open.get(name);
    if (entry === undefined)
      throw new Error(`database not loaded: ${String(db)}`);
    return entry.handle;
  };

  const query = (args: HostArgs): string => {
    if (typeof args.query !== "string")
      throw new Error("query must be a string");
    return args.query;
  };

  const handlers: HostHandlers = {
    sql_load: (args) => {
      const name = databaseFile(args.db);
      if (!open.has(name)) {
        const file =
          options.folder === undefined
            ? ":memory:"
            : join(options.folder, name);
        const handle = new BetterSqlite3(file);
        if (options.folder !== undefined) {
          handle.pragma("journal_mode = WAL");
          handle.pragma("synchronous = FULL");
        }
        open.set(name, { handle, file });
      }
      return args.db;
    },
    sql_execute: (args) => {
      const handle = connection(args.db);
      const text = query(args);
      const statement = handle.prepare(text);
      const params = parameters(text, args.values);
      if (statement.reader) {
        // INSERT ... RETURNING and the like: run it, report the changes.
        run(statement, params, "all");
        const info = handle
          .prepare("SELECT changes() AS changes, last_insert_rowid() AS id")
          .get() as { changes: number; id: number };
        return { rowsAffected: info.changes, lastInsertId: info.id };
      }
      const info = run(statement, params, "run") as BetterSqlite3.RunResult;
      return {
        rowsAffected: info.changes,
        lastInsertId: Number(info.lastInsertRowid),
      };
    },
    sql_select: (args) => {
      const handle = connection(args.db);
      const text = query(args);
      const statement = handle.prepare(text);
      const params = parameters(text, args.values);
      if (!statement.reader) {
        run(statement, params, "run");
        return [];
      }
      return (run(statement, params, "all") as unknown[]).map(replyRow);
    },
    sql_close: (args) => {
      if (args.db === undefined || args.db === null) {
        const any = open.size > 0;
        for (const { handle } of open.values()) handle.close();
        open.clear();
        return any;
      }
      const name = databaseFile(args.db);
      const entry = open.get(name);
      if (entry === undefined) return false;
      entry.handle.close();
      open.delete(name);
      return true;
    },
  };

  return {
    handlers,
    fileOf: (db) => {
      const match = DATABASE_NAME.exec(db);
      return match?.[1] === undefined ? undefined : open.get(match[1])?.file;
    },
    closeAll: () => {
      for (const { handle } of open.values()) handle.close();
      open.clear();
    },
  };
}
