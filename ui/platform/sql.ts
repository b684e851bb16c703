// SQLite databases through the host. A database is named "sqlite:NAME.db"
// (the host keeps the files in the per-user data folder; no path comes from
// the page). Statements take `$1`, `$2`... positional parameters.
import { invoke } from "./bridge";

/** "sqlite:" followed by a plain file name ending ".db". */
export type DatabaseName = `sqlite:${string}.db`;

export type SqlValue = string | number | boolean | null;

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

export type Row = Record<string, unknown>;

export interface SqlFacility {
  /** Opens (or finds open) a database; resolves with its name. */
  load(db: DatabaseName): Promise<string>;
  execute(
    db: DatabaseName,
    query: string,
    values?: readonly SqlValue[],
  ): Promise<QueryResult>;
  select<R extends Row = Row>(
    db: DatabaseName,
    query: string,
    values?: readonly SqlValue[],
  ): Promise<R[]>;
  /**
   * Runs a statement whose value at `dataParam` (1-based) is `data`: stored
   * as its Base64 text (the default) or as a BLOB. The bytes cross the bridge
   * as bytes, which for large files is several times faster than Base64 text
   * inside JSON.
   */
  executeBytes(
    db: DatabaseName,
    query: string,
    values: readonly SqlValue[],
    data: Uint8Array,
    dataParam: number,
    encoding?: ByteEncoding,
  ): Promise<QueryResult>;
  /**
   * The first row of a one-statement query, without `column`, and that
   * column's bytes (decoded from Base64 text by default); null without a row.
   */
  selectBytes<R extends Row = Row>(
    db: DatabaseName,
    query: string,
    values: readonly SqlValue[],
    column: string,
    encoding?: ByteEncoding,
  ): Promise<RowWithBytes<R> | null>;
  /** Closes one database (true when it was open), or all without a name (true). */
  close(db?: DatabaseName): Promise<boolean>;
}

/** How a byte value sits in its column: Base64 text or a BLOB. */
export type ByteEncoding = "base64" | "blob";

export interface RowWithBytes<R extends Row = Row> {
  row: R;
  data: Uint8Array;
}

export const sql: SqlFacility = {
  load: (db) => invoke<string>("sql_load", { db }),
  execute: (db, query, values = []) =>
    invoke<QueryResult>("sql_execute", { db, query, values }),
  select: <R extends Row = Row>(
    db: DatabaseName,
    query: string,
    values: readonly SqlValue[] = [],
  ) => invoke<R[]>("sql_select", { db, query, values }),
  executeBytes: (db, query, values, data, dataParam, encoding = "base64") =>
    invoke<QueryResult>("sql_execute_bytes", {
      db,
      query,
      values,
      data,
      dataParam,
      encoding,
    }),
  selectBytes: async <R extends Row = Row>(
    db: DatabaseName,
    query: string,
    values: readonly SqlValue[],
    column: string,
    encoding: ByteEncoding = "base64",
  ) => {
    const reply = await invoke<{ row: R | null; data?: Uint8Array }>(
      "sql_select_bytes",
      { db, query, values, column, encoding },
    );
    if (reply.row === null) return null;
    return { row: reply.row, data: reply.data ?? new Uint8Array(0) };
  },
  close: (db) => invoke<boolean>("sql_close", db === undefined ? {} : { db }),
};

/**
 * One database connection, loaded on first use and kept. A failed load is
 * not remembered: the next statement tries again.
 */
export interface Database {
  readonly name: DatabaseName;
  execute(query: string, values?: readonly SqlValue[]): Promise<QueryResult>;
  select<R extends Row = Row>(
    query: string,
    values?: readonly SqlValue[],
  ): Promise<R[]>;
  executeBytes(
    query: string,
    values: readonly SqlValue[],
    data: Uint8Array,
    dataParam: number,
    encoding?: ByteEncoding,
  ): Promise<QueryResult>;
  selectBytes<R extends Row = Row>(
    query: string,
    values: readonly SqlValue[],
    column: string,
    encoding?: ByteEncoding,
  ): Promise<RowWithBytes<R> | null>;
  close(): Promise<boolean>;
}

export function openDatabase(
  name: DatabaseName,
  facility: SqlFacility = sql,
): Database {
  let loaded: Promise<unknown> | undefined;

  const ready = (): Promise<unknown> => {
    if (loaded === undefined) {
      const attempt = facility.load(name);
      loaded = attempt;
      attempt.catch(() => {
        if (loaded === attempt) loaded = undefined;
      });
    }
    return loaded;
  };

  return {
    name,
    async execute(query, values = []) {
      await ready();
      return facility.execute(name, query, values);
    },
    async select<R extends Row = Row>(
      query: string,
      values: readonly SqlValue[] = [],
    ) {
      await ready();
      return facility.select<R>(name, query, values);
    },
    async executeBytes(query, values, data, dataParam, encoding) {
      await ready();
      return facility.executeBytes(
        name,
        query,
        values,
        data,
        dataParam,
        encoding,
      );
    },
    async selectBytes<R extends Row = Row>(
      query: string,
      values: readonly SqlValue[],
      column: string,
      encoding?: ByteEncoding,
    ) {
      await ready();
      return facility.selectBytes<R>(name, query, values, column, encoding);
    },
    async close() {
      if (loaded === undefined) return false;
      loaded = undefined;
      return facility.close(name);
    },
  };
}
