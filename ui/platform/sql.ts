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
  /** Closes one database (true when it was open), or all without a name (true). */
  close(db?: DatabaseName): Promise<boolean>;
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
    async close() {
      if (loaded === undefined) return false;
      loaded = undefined;
      return facility.close(name);
    },
  };
}
