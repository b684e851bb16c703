// The host's SQL facility on real SQLite (better-sqlite3), for tests of the
// stores: sql_load, sql_execute, sql_select, sql_close and the byte paths
// sql_execute_bytes and sql_select_bytes with the host's
// arguments, replies and error texts. Plug its handlers into installHostDouble.
//
// As in the host: a database is "sqlite:" plus a plain file name ending ".db";
// sql_load opens it (WAL, synchronous=FULL, foreign keys on) and keeps the
// connection until sql_close; one query text may hold several statements,
// each bound to the same values; "$N" takes the N-th value wherever it
// stands, "?" and "?NNN" take the value of their slot; booleans are stored
// as 1 and 0, objects and arrays as JSON text; blobs come back as arrays of
// byte values; a failed call that opened a transaction rolls it back.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import BetterSqlite3 from "better-sqlite3";

import type { HostArgs, HostHandlers } from "./hostDouble";
import {
  joinStatements,
  parameterSlots,
  splitStatements,
  type StatementText,
} from "./sqlText";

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

const SCHEME = "sqlite:";
const MAX_STEM = 64;

type Bindable = string | number | bigint | Buffer | null;

interface Connection {
  handle: BetterSqlite3.Database;
  file: string;
  totalChanges: BetterSqlite3.Statement;
  changes: BetterSqlite3.Statement;
  lastInsertId: BetterSqlite3.Statement;
}

interface Outcome {
  rowsAffected: number;
  rows: Record<string, unknown>[];
}

export function isValidDatabaseName(db: string): boolean {
  if (!db.startsWith(SCHEME) || !db.endsWith(".db")) return false;
  const name = db.slice(SCHEME.length);
  const stem = name.slice(0, -".db".length);
  if (stem.length === 0 || stem.length > MAX_STEM || name.includes(".."))
    return false;
  return /^[A-Za-z0-9_][A-Za-z0-9_.-]*$/.test(stem);
}

const invalidName = (db: string) =>
  `invalid database name "${db}": expected "sqlite:" followed by a plain file name ending in .db`;

const databaseError = (error: unknown) =>
  `error returned from database: ${error instanceof Error ? error.message : String(error)}`;

function argument(
  args: HostArgs,
  command: string,
  key: string,
  required = true,
): unknown {
  const value = args[key];
  if (value === undefined || value === null) {
    if (required)
      throw new Error(
        `command ${command}: invalid args: missing required key \`${key}\``,
      );
    return undefined;
  }
  return value;
}

function text(args: HostArgs, command: string, key: string): string {
  const value = argument(args, command, key);
  if (typeof value !== "string") {
    throw new Error(
      `command ${command}: invalid args: \`${key}\` must be a string`,
    );
  }
  return value;
}

// Strict standard Base64 without a backtracking pattern (files run to tens of
// megabytes): the alphabet, "=" only as one or two closing characters, and a
// length that is a multiple of four.
function isStrictBase64(text: string): boolean {
  return (
    text.length % 4 === 0 &&
    /^[A-Za-z0-9+/]*={0,2}$/.test(text) &&
    !/=[^=]/.test(text)
  );
}

/** "base64" (the default) or "blob": how a byte value sits in its column. */
function byteEncoding(args: HostArgs): boolean {
  const encoding = args.encoding ?? "base64";
  if (encoding === "base64") return true;
  if (encoding === "blob") return false;
  throw new Error('invalid args: `encoding` must be "base64" or "blob"');
}

/** A JSON value as the host binds it. */
function bindable(value: unknown): Bindable {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1n : 0n;
  if (typeof value === "number") {
    // JSON writes integral numbers below 1e21 as integers, which SQLite gets
    // as INTEGER; everything else is REAL.
    return Number.isInteger(value) && !/e/i.test(String(value))
      ? BigInt(value)
      : value;
  }
  if (typeof value === "string") return value;
  if (Buffer.isBuffer(value)) return value;
  return JSON.stringify(value);
}

function replyRow(row: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(row as Record<string, unknown>)) {
    out[key] =
      typeof value === "bigint"
        ? Number(value)
        : value instanceof Uint8Array
          ? Array.from(value)
          : value;
  }
  return out;
}

/** The statement with its parameters renamed @pN, N being the value each takes. */
function bindStatement(statement: StatementText, values: readonly unknown[]) {
  const replacements: { start: number; length: number; position: number }[] =
    [];
  const bound: Record<string, Bindable> = {};
  for (const slot of parameterSlots(statement.parameters)) {
    let position = slot.index;
    if (slot.name !== null && !slot.name.startsWith("?")) {
      const number = /^\$([0-9]{1,9})$/.exec(slot.name)?.[1];
      if (number === undefined || Number(number) === 0) {
        throw new Error(
          `unsupported query parameter ${slot.name}: use positional parameters $1, $2, ... or ?`,
        );
      }
      position = Number(number);
    }
    if (position > values.length) {
      const label = slot.name ?? `?${String(slot.index)}`;
      throw new Error(
        `query parameter ${label} has no value (${String(values.length)} given)`,
      );
    }
    bound[`p${String(position)}`] = bindable(values[position - 1]);
    for (const token of slot.tokens) {
      replacements.push({
        start: token.start,
        length: token.text.length,
        position,
      });
    }
  }
  let sql = statement.text;
  for (const r of replacements.sort((a, b) => b.start - a.start)) {
    sql = `${sql.slice(0, r.start)}@p${String(r.position)}${sql.slice(r.start + r.length)}`;
  }
  return { sql, bound };
}

function prepare(
  connection: Connection,
  sql: string,
): BetterSqlite3.Statement | "incomplete" {
  try {
    return connection.handle.prepare(sql);
  } catch (error) {
    if (error instanceof Error && error.message === "incomplete input")
      return "incomplete";
    throw new Error(databaseError(error));
  }
}

function runStatements(
  connection: Connection,
  query: string,
  values: readonly unknown[],
  collectRows: boolean,
): Outcome {
  if (query.includes("\0")) throw new Error("query contains a NUL character");
  const outcome: Outcome = { rowsAffected: 0, rows: [] };
  const pieces = splitStatements(query);
  for (let i = 0; i < pieces.length; i += 1) {
    let piece = pieces[i];
    if (piece === undefined || piece.blank) continue;
    // A trigger body holds semicolons of its own: extend until it is whole.
    let checked = prepare(connection, piece.text);
    while (checked === "incomplete") {
      const next = pieces[i + 1];
      if (next === undefined)
        throw new Error(databaseError(new Error("incomplete input")));
      piece = joinStatements(piece, next);
      i += 1;
      checked = prepare(connection, piece.text);
    }
    const { sql, bound } = bindStatement(piece, values);
    const statement = prepare(connection, sql);
    if (statement === "incomplete")
      throw new Error(databaseError(new Error("incomplete input")));
    const before = connection.totalChanges.pluck().get() as number;
    try {
      if (statement.reader) {
        const rows = statement.all(bound);
        if (collectRows) outcome.rows.push(...rows.map(replyRow));
      } else {
        statement.run(bound);
      }
    } catch (error) {
      throw new Error(databaseError(error));
    }
    if ((connection.totalChanges.pluck().get() as number) !== before) {
      outcome.rowsAffected += connection.changes.pluck().get() as number;
    }
  }
  return outcome;
}

function runCall(
  connection: Connection,
  query: string,
  values: unknown,
  collectRows: boolean,
): Outcome {
  if (values !== undefined && values !== null && !Array.isArray(values)) {
    throw new Error("query values must be an array");
  }
  const list: readonly unknown[] = Array.isArray(values) ? values : [];
  const wasAutocommit = !connection.handle.inTransaction;
  try {
    return runStatements(connection, query, list, collectRows);
  } catch (error) {
    if (wasAutocommit && connection.handle.inTransaction)
      connection.handle.exec("ROLLBACK");
    throw error;
  }
}

export function createSqliteHost(options: SqliteHostOptions = {}): SqliteHost {
  const open = new Map<string, Connection>();

  const connection = (args: HostArgs, command: string): Connection => {
    const db = text(args, command, "db");
    if (!isValidDatabaseName(db)) throw new Error(invalidName(db));
    const found = open.get(db);
    if (found === undefined) throw new Error(`database ${db} not loaded`);
    return found;
  };

  const closeAll = () => {
    for (const { handle } of open.values()) handle.close();
    open.clear();
  };

  const handlers: HostHandlers = {
    sql_load: (args) => {
      const db = text(args, "sql_load", "db");
      if (!isValidDatabaseName(db)) throw new Error(invalidName(db));
      if (open.has(db)) return db;
      let file = ":memory:";
      if (options.folder !== undefined) {
        mkdirSync(options.folder, { recursive: true });
        file = join(options.folder, db.slice(SCHEME.length));
      }
      let handle: BetterSqlite3.Database;
      try {
        handle = new BetterSqlite3(file);
        handle.exec(
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;",
        );
      } catch (error) {
        throw new Error(databaseError(error));
      }
      open.set(db, {
        handle,
        file,
        totalChanges: handle.prepare("SELECT total_changes()"),
        changes: handle.prepare("SELECT changes()"),
        lastInsertId: handle.prepare("SELECT last_insert_rowid()"),
      });
      return db;
    },
    sql_execute: (args) => {
      const conn = connection(args, "sql_execute");
      const outcome = runCall(
        conn,
        text(args, "sql_execute", "query"),
        args.values,
        false,
      );
      return {
        rowsAffected: outcome.rowsAffected,
        lastInsertId: conn.lastInsertId.pluck().get() as number,
      };
    },
    sql_select: (args) => {
      const conn = connection(args, "sql_select");
      return runCall(conn, text(args, "sql_select", "query"), args.values, true)
        .rows;
    },
    sql_execute_bytes: (args) => {
      const conn = connection(args, "sql_execute_bytes");
      const asBase64 = byteEncoding(args);
      const data = args.data;
      if (!(data instanceof Uint8Array)) {
        throw new Error(
          "command sql_execute_bytes: invalid args: `data` must be the binary argument",
        );
      }
      const position = argument(args, "sql_execute_bytes", "dataParam");
      if (typeof position !== "number" || position < 1 || position > 999) {
        throw new Error("the byte value needs a position from 1 to 999");
      }
      if (
        args.values !== undefined &&
        args.values !== null &&
        !Array.isArray(args.values)
      ) {
        throw new Error("query values must be an array");
      }
      const values: unknown[] = Array.isArray(args.values)
        ? [...(args.values as unknown[])]
        : [];
      while (values.length < position) values.push(null);
      values[position - 1] = asBase64
        ? Buffer.from(data).toString("base64")
        : Buffer.from(data);
      const outcome = runCall(
        conn,
        text(args, "sql_execute_bytes", "query"),
        values,
        false,
      );
      return {
        rowsAffected: outcome.rowsAffected,
        lastInsertId: conn.lastInsertId.pluck().get() as number,
      };
    },
    sql_select_bytes: (args) => {
      const conn = connection(args, "sql_select_bytes");
      const asBase64 = byteEncoding(args);
      const column = text(args, "sql_select_bytes", "column");
      const rows = runCall(
        conn,
        text(args, "sql_select_bytes", "query"),
        args.values,
        true,
      ).rows;
      const first = rows[0];
      if (first === undefined) return { row: null };
      if (!(column in first))
        throw new Error(`the query has no column ${column}`);
      const { [column]: stored, ...row } = first;
      let data: Uint8Array;
      if (typeof stored === "string" && asBase64) {
        const payload = stored.startsWith("data:")
          ? stored.slice(stored.indexOf(",") + 1)
          : stored;
        if (!isStrictBase64(payload)) {
          throw new Error(`column ${column} does not hold Base64`);
        }
        data = new Uint8Array(Buffer.from(payload, "base64"));
      } else if (typeof stored === "string") {
        data = new TextEncoder().encode(stored);
      } else if (Array.isArray(stored)) {
        data = Uint8Array.from(stored as number[]);
      } else if (stored === null) {
        data = new Uint8Array(0);
      } else {
        throw new Error(`column ${column} holds neither text nor bytes`);
      }
      return { row, data };
    },
    sql_close: (args) => {
      const db = argument(args, "sql_close", "db", false);
      if (db === undefined) {
        closeAll();
        return true;
      }
      if (typeof db !== "string") {
        throw new Error(
          "command sql_close: invalid args: `db` must be a string",
        );
      }
      if (!isValidDatabaseName(db)) throw new Error(invalidName(db));
      const found = open.get(db);
      if (found === undefined) return false;
      found.handle.close();
      open.delete(db);
      return true;
    },
  };

  return {
    handlers,
    fileOf: (db) => open.get(db)?.file,
    closeAll,
  };
}
