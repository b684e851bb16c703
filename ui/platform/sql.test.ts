import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { openDatabase, sql } from "./sql";
import { installHostDouble, type HostDouble } from "./testing/hostDouble";
import { createSqliteHost, type SqliteHost } from "./testing/sqliteHost";

let double: HostDouble;
let sqlite: SqliteHost;
let folder: string;

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "korvane-sql-"));
  sqlite = createSqliteHost({ folder });
  double = installHostDouble(sqlite.handlers);
});

afterEach(() => {
  double.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

describe("Database handle over real SQLite", () => {
  it("creates, writes and reads rows with $N parameters bound by number", async () => {
    const db = openDatabase("sqlite:korvane_test.db");
    await db.execute(
      "CREATE TABLE offline_mutations (mutation_id TEXT PRIMARY KEY, action TEXT, attempts INTEGER, weight REAL, done INTEGER, note TEXT)",
    );
    // $2 before $1 in the text: binding goes by number, not by order of use.
    const first = await db.execute(
      "INSERT INTO offline_mutations (action, mutation_id, attempts, weight, done, note) VALUES ($2, $1, $3, $4, $5, $6)",
      ["m-1", "ENOTE_CREATE", 0, 1.5, true, null],
    );
    const second = await db.execute(
      "INSERT INTO offline_mutations (mutation_id, action, attempts, weight, done, note) VALUES (?, ?, ?, ?, ?, ?)",
      ["m-2", "GRADE_SUBMISSION", 2, 0.25, false, "retry"],
    );
    expect(first).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(second).toEqual({ rowsAffected: 1, lastInsertId: 2 });

    const rows = await db.select(
      "SELECT mutation_id, action, attempts, weight, done, note, typeof(attempts) AS kind FROM offline_mutations WHERE attempts >= $1 ORDER BY mutation_id",
      [0],
    );
    expect(rows).toEqual([
      {
        mutation_id: "m-1",
        action: "ENOTE_CREATE",
        attempts: 0,
        weight: 1.5,
        done: 1,
        note: null,
        kind: "integer",
      },
      {
        mutation_id: "m-2",
        action: "GRADE_SUBMISSION",
        attempts: 2,
        weight: 0.25,
        done: 0,
        note: "retry",
        kind: "integer",
      },
    ]);

    const updated = await db.execute(
      "UPDATE offline_mutations SET attempts = attempts + 1 WHERE done = $1",
      [false],
    );
    expect(updated.rowsAffected).toBe(1);

    const returned = await db.execute(
      "DELETE FROM offline_mutations WHERE mutation_id = $1 RETURNING mutation_id",
      ["m-1"],
    );
    expect(returned.rowsAffected).toBe(1);
  });

  it("loads once for concurrent first statements and keeps the connection", async () => {
    const db = openDatabase("sqlite:korvane_once.db");
    await Promise.all([
      db.execute("CREATE TABLE IF NOT EXISTS a (x)"),
      db.select("SELECT 1 AS one"),
      db.select("SELECT 2 AS two"),
    ]);
    await db.select("SELECT 3 AS three");
    expect(double.callsTo("sql_load")).toEqual([
      { db: "sqlite:korvane_once.db" },
    ]);
  });

  it("tries the load again after a failed one", async () => {
    let failures = 1;
    const realLoad = sqlite.handlers.sql_load;
    if (realLoad === undefined) throw new Error("adapter has no sql_load");
    double.handle("sql_load", (args) => {
      if (failures-- > 0) throw "unable to open database file";
      return realLoad(args);
    });
    const db = openDatabase("sqlite:korvane_retry.db");
    await expect(db.select("SELECT 1 AS one")).rejects.toThrow(
      "unable to open database file",
    );
    await expect(db.select("SELECT 1 AS one")).resolves.toEqual([{ one: 1 }]);
    expect(double.callsTo("sql_load")).toHaveLength(2);
  });

  it("keeps the data in the database file across close and reload", async () => {
    const db = openDatabase("sqlite:korvane_portal.db");
    await db.execute("CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT)");
    await db.execute("INSERT INTO kv VALUES ($1, $2)", [
      "korvane_active_session_v1",
      "{}",
    ]);
    const file = sqlite.fileOf("sqlite:korvane_portal.db");
    expect(file).toBe(join(folder, "korvane_portal.db"));
    expect(existsSync(join(folder, "korvane_portal.db"))).toBe(true);
    await expect(db.select("PRAGMA journal_mode")).resolves.toEqual([
      { journal_mode: "wal" },
    ]);

    await expect(db.close()).resolves.toBe(true);
    await expect(
      db.select("SELECT v FROM kv WHERE k = $1", ["korvane_active_session_v1"]),
    ).resolves.toEqual([{ v: "{}" }]);
    expect(double.callsTo("sql_load")).toHaveLength(2);
  });

  it("reports SQLite's own error text unchanged", async () => {
    const db = openDatabase("sqlite:korvane_errors.db");
    await expect(db.select("SELECT * FROM missing")).rejects.toThrow(
      new Error("error returned from database: no such table: missing"),
    );
    await db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    await db.execute("INSERT INTO t VALUES ($1)", [1]);
    await expect(db.execute("INSERT INTO t VALUES ($1)", [1])).rejects.toThrow(
      new Error("error returned from database: UNIQUE constraint failed: t.id"),
    );
  });
});

describe("byte path for large files", () => {
  it("stores bytes as Base64 text and reads them back as bytes, beside the other columns", async () => {
    const db = openDatabase("sqlite:korvane_test.db");
    await db.execute(
      "CREATE TABLE offline_blobs (blob_id TEXT PRIMARY KEY, file_name TEXT, data_base64 TEXT NOT NULL)",
    );
    const file = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7919) & 255);
    await db.executeBytes(
      "INSERT INTO offline_blobs VALUES ($1, $2, $3)",
      ["b1", "notes.pdf"],
      file,
      3,
    );
    // The column holds ordinary Base64 that any other reader understands.
    const [stored] = await db.select<{ data_base64: string }>(
      "SELECT data_base64 FROM offline_blobs",
    );
    expect(stored?.data_base64).toBe(Buffer.from(file).toString("base64"));
    // The bytes travel as the call's binary argument, not inside the JSON.
    const sent = double.callsTo("sql_execute_bytes")[0];
    expect(sent?.data).toBeInstanceOf(Uint8Array);

    const read = await db.selectBytes(
      "SELECT blob_id, file_name, data_base64 FROM offline_blobs WHERE blob_id = $1",
      ["b1"],
      "data_base64",
    );
    expect(read?.row).toEqual({ blob_id: "b1", file_name: "notes.pdf" });
    expect(read?.data).toEqual(file);
    expect(
      await db.selectBytes(
        "SELECT data_base64 FROM offline_blobs WHERE blob_id = $1",
        ["missing"],
        "data_base64",
      ),
    ).toBeNull();
  });
});

describe("sql facility commands", () => {
  it.each([
    "sqlite:../escape.db",
    "sqlite:a/b.db",
    "korvane.db",
    "sqlite:notes.txt",
    "sqlite:.db",
  ])("refuses the database name %j", async (name) => {
    await expect(sql.load(name as `sqlite:${string}.db`)).rejects.toThrow(
      /invalid database name/,
    );
  });

  it("refuses statements on a database that was never loaded", async () => {
    await expect(sql.select("sqlite:never.db", "SELECT 1")).rejects.toThrow(
      /not loaded/,
    );
  });

  it("closes one database, telling whether it was open, or all of them", async () => {
    await sql.load("sqlite:one.db");
    await sql.load("sqlite:two.db");
    await expect(sql.close("sqlite:one.db")).resolves.toBe(true);
    await expect(sql.close("sqlite:one.db")).resolves.toBe(false);
    await expect(sql.close()).resolves.toBe(true);
    await expect(sql.select("sqlite:two.db", "SELECT 1")).rejects.toThrow(
      "database sqlite:two.db not loaded",
    );
    expect(double.callsTo("sql_close")).toEqual([
      { db: "sqlite:one.db" },
      { db: "sqlite:one.db" },
      {},
    ]);
  });

  it("answers a statement without rows with an empty list from sql_select", async () => {
    await sql.load("sqlite:rows.db");
    await expect(
      sql.select("sqlite:rows.db", "CREATE TABLE r (x)"),
    ).resolves.toEqual([]);
    await expect(
      sql.select("sqlite:rows.db", "SELECT count(*) AS n FROM r"),
    ).resolves.toEqual([{ n: 0 }]);
  });

  it("keeps in-memory databases apart and gone after close", async () => {
    const memory = createSqliteHost();
    double.uninstall();
    double = installHostDouble(memory.handlers);
    try {
      const a = openDatabase("sqlite:a.db");
      const b = openDatabase("sqlite:b.db");
      await a.execute("CREATE TABLE only_in_a (x)");
      await expect(b.select("SELECT name FROM sqlite_master")).resolves.toEqual(
        [],
      );
      expect(memory.fileOf("sqlite:a.db")).toBe(":memory:");
      await a.close();
      await expect(a.select("SELECT name FROM sqlite_master")).resolves.toEqual(
        [],
      );
    } finally {
      memory.closeAll();
    }
  });
});

describe("query texts as the host runs them", () => {
  const DB = "sqlite:korvane_texts.db";
  beforeEach(async () => {
    await sql.load(DB);
  });

  it("runs every statement of one text, binding the same values to each", async () => {
    const result = await sql.execute(
      DB,
      `CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT); -- schema
       INSERT INTO a (v) VALUES ($1); /* two rows */ INSERT INTO a (v) VALUES ($2 || ';');`,
      ["one", "two"],
    );
    expect(result).toEqual({ rowsAffected: 2, lastInsertId: 2 });
    await expect(
      sql.select(DB, "SELECT v FROM a ORDER BY id"),
    ).resolves.toEqual([{ v: "one" }, { v: "two;" }]);
  });

  it("keeps a trigger body with its own semicolons as one statement", async () => {
    await sql.execute(
      DB,
      `CREATE TABLE t (n INTEGER); CREATE TABLE log (n INTEGER);
       CREATE TRIGGER t_log AFTER INSERT ON t BEGIN
         INSERT INTO log VALUES (new.n); INSERT INTO log VALUES (new.n * 10);
       END;`,
    );
    await sql.execute(DB, "INSERT INTO t VALUES ($1)", [4]);
    await expect(
      sql.select(DB, "SELECT n FROM log ORDER BY n"),
    ).resolves.toEqual([{ n: 4 }, { n: 40 }]);
  });

  it("binds $N to the N-th value wherever it stands, and ? by its slot", async () => {
    await expect(
      sql.select(DB, "SELECT $2 AS b, $1 AS a, $2 || $1 AS ba", ["x", "y"]),
    ).resolves.toEqual([{ b: "y", a: "x", ba: "yx" }]);
    await expect(
      sql.select(DB, "SELECT ? AS p, ?3 AS q", ["x", "y", "z"]),
    ).resolves.toEqual([{ p: "x", q: "z" }]);
  });

  it.each([
    [
      "a missing value",
      "SELECT $1, $3",
      ["a", "b"],
      "query parameter $3 has no value (2 given)",
    ],
    [
      "a missing plain value",
      "SELECT ?, ?",
      ["a"],
      "query parameter ?2 has no value (1 given)",
    ],
    [
      "a named parameter",
      "SELECT :name",
      ["a"],
      "unsupported query parameter :name: use positional parameters $1, $2, ... or ?",
    ],
    [
      "values that are not a list",
      "SELECT 1",
      { a: 1 },
      "query values must be an array",
    ],
  ])(
    "refuses %s with the host's text",
    async (_what, query, values, message) => {
      await expect(
        sql.select(DB, query, values as unknown as (string | number)[]),
      ).rejects.toThrow(new Error(message));
    },
  );

  it("stores booleans as 1 and 0, objects as JSON, and returns blobs as byte lists", async () => {
    await expect(
      sql.select(
        DB,
        "SELECT $1 AS yes, $2 AS no, typeof($3) AS t, $3 AS big, X'00FF10' AS blob",
        [true, false, 2 ** 40],
      ),
    ).resolves.toEqual([
      { yes: 1, no: 0, t: "integer", big: 2 ** 40, blob: [0, 255, 16] },
    ]);
    await sql.execute(DB, "CREATE TABLE j (doc TEXT)");
    await sql.execute(DB, "INSERT INTO j VALUES ($1)", [
      { a: [1, 2] } as unknown as string,
    ]);
    await expect(sql.select(DB, "SELECT doc FROM j")).resolves.toEqual([
      { doc: '{"a":[1,2]}' },
    ]);
  });

  it("counts only rows this call changed", async () => {
    await sql.execute(DB, "CREATE TABLE c (n)");
    await sql.execute(DB, "INSERT INTO c VALUES (1), (2), (3)");
    // A select after an insert changes nothing, whatever the last count was.
    await expect(sql.execute(DB, "SELECT * FROM c")).resolves.toMatchObject({
      rowsAffected: 0,
    });
    await expect(
      sql.execute(DB, "DELETE FROM c WHERE n > $1", [1]),
    ).resolves.toMatchObject({
      rowsAffected: 2,
    });
  });

  it("rolls back a transaction the failing text opened, and enforces foreign keys", async () => {
    await sql.execute(
      DB,
      `CREATE TABLE parent (id INTEGER PRIMARY KEY);
       CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id))`,
    );
    await expect(
      sql.execute(
        DB,
        "BEGIN; INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1, 99); COMMIT;",
      ),
    ).rejects.toThrow(
      "error returned from database: FOREIGN KEY constraint failed",
    );
    // Not left inside the failed transaction: the parent row is gone and a
    // new transaction can start.
    await expect(
      sql.select(DB, "SELECT count(*) AS n FROM parent"),
    ).resolves.toEqual([{ n: 0 }]);
    await expect(sql.execute(DB, "BEGIN; COMMIT;")).resolves.toMatchObject({
      rowsAffected: 0,
    });
  });
});
