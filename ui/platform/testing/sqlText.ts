// Reads SQL text the way SQLite's tokenizer does, as far as the SQL test host
// needs it: where statements end (semicolons outside literals, quoted names
// and comments) and where the parameters are.

export interface ParameterToken {
  /** Offset in the statement's text. */
  start: number;
  /** The parameter as written: "?", "?2", "$1", ":name", "@name". */
  text: string;
}

export interface StatementText {
  text: string;
  parameters: ParameterToken[];
  /** True when the text holds nothing but blanks and comments. */
  blank: boolean;
}

const IDENTIFIER_CHAR = /[A-Za-z0-9_$\u0080-\uffff]/;

function skipQuoted(sql: string, from: number, close: string): number {
  let i = from + 1;
  while (i < sql.length) {
    if (sql[i] === close) {
      // A doubled closing quote stands for itself, except in [names].
      if (close !== "]" && sql[i + 1] === close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i += 1;
  }
  return sql.length;
}

/** Splits `sql` after every top-level semicolon; the last piece may lack one. */
export function splitStatements(sql: string): StatementText[] {
  const pieces: StatementText[] = [];
  let start = 0;
  let parameters: ParameterToken[] = [];
  let blank = true;
  let i = 0;

  const finish = (end: number) => {
    pieces.push({ text: sql.slice(start, end), parameters, blank });
    start = end;
    parameters = [];
    blank = true;
  };

  while (i < sql.length) {
    const c = sql.charAt(i);
    const next = sql.charAt(i + 1);
    if (c === "-" && next === "-") {
      const end = sql.indexOf("\n", i);
      i = end < 0 ? sql.length : end + 1;
      continue;
    }
    if (c === "/" && next === "*") {
      const end = sql.indexOf("*/", i + 2);
      i = end < 0 ? sql.length : end + 2;
      continue;
    }
    if (/\s/.test(c)) {
      i += 1;
      continue;
    }
    if (c === ";") {
      i += 1;
      finish(i);
      continue;
    }
    blank = false;
    if (c === "'" || c === '"' || c === "`") {
      i = skipQuoted(sql, i, c);
      continue;
    }
    if (c === "[") {
      i = skipQuoted(sql, i, "]");
      continue;
    }
    if (c === "?") {
      let end = i + 1;
      while (end < sql.length && /[0-9]/.test(sql.charAt(end))) end += 1;
      parameters.push({ start: i - start, text: sql.slice(i, end) });
      i = end;
      continue;
    }
    const previous = i > 0 ? sql.charAt(i - 1) : "";
    if (
      (c === "$" || c === ":" || c === "@") &&
      !IDENTIFIER_CHAR.test(previous)
    ) {
      let end = i + 1;
      while (end < sql.length && IDENTIFIER_CHAR.test(sql.charAt(end)))
        end += 1;
      if (end > i + 1) {
        parameters.push({ start: i - start, text: sql.slice(i, end) });
        i = end;
        continue;
      }
    }
    if (IDENTIFIER_CHAR.test(c)) {
      while (i < sql.length && IDENTIFIER_CHAR.test(sql.charAt(i))) i += 1;
      continue;
    }
    i += 1;
  }
  if (start < sql.length) finish(sql.length);
  return pieces;
}

/** Joins two pieces (a statement that did not end at its first semicolon). */
export function joinStatements(
  first: StatementText,
  second: StatementText,
): StatementText {
  const offset = first.text.length;
  return {
    text: first.text + second.text,
    parameters: [
      ...first.parameters,
      ...second.parameters.map((p) => ({
        start: p.start + offset,
        text: p.text,
      })),
    ],
    blank: first.blank && second.blank,
  };
}

export interface Slot {
  /** SQLite's parameter index, from 1. */
  index: number;
  /** The name SQLite gives the slot ("?2", "$1", ":x"), null for a plain "?". */
  name: string | null;
  /** Every place in the text that fills this slot. */
  tokens: ParameterToken[];
}

/** SQLite's numbering of a statement's parameters. */
export function parameterSlots(parameters: readonly ParameterToken[]): Slot[] {
  const slots = new Map<number, Slot>();
  const byName = new Map<string, number>();
  let highest = 0;
  for (const token of parameters) {
    let index: number;
    let name: string | null = token.text;
    if (token.text === "?") {
      index = highest + 1;
      name = null;
    } else if (token.text.startsWith("?")) {
      index = Number(token.text.slice(1));
    } else {
      index = byName.get(token.text) ?? highest + 1;
    }
    if (name !== null) byName.set(name, index);
    highest = Math.max(highest, index);
    const slot = slots.get(index);
    if (slot === undefined) slots.set(index, { index, name, tokens: [token] });
    else slot.tokens.push(token);
  }
  return [...slots.values()].sort((a, b) => a.index - b.index);
}
