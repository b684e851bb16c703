#!/usr/bin/env node
// Spreadsheet engine benchmarks, in Node over the UI's own workbook modules
// (bundled for Node first): a full load of a 50 × 26 sheet of formulas that
// each name another sheet, the in-place update after one cell changes, and the
// cost of one keystroke in a workbook of 3 sheets full of formulas (the cell
// set, the engine updated, the visible grid's shown values read).
// Prints a table; never pass/fail.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { fmt, printTable } from './table.mjs';

const UI = join(import.meta.dirname, '..', 'ui');
const ROWS = 50;
const COLUMNS = 26;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const spread = (xs) => `${fmt(median(xs))} / ${fmt(pct(xs, 95))}`;

/** The workbook modules as one Node bundle (the formula engine included). */
async function loadModules(workDir) {
  const outDir = join(workDir, 'bundle');
  const { build } = await import(pathToFileURL(join(UI, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  await build({
    configFile: false,
    root: UI,
    logLevel: 'error',
    cacheDir: join(workDir, 'cache'),
    ssr: { noExternal: true },
    build: {
      ssr: true,
      outDir,
      emptyOutDir: true,
      minify: false,
      rollupOptions: {
        input: { workbook: join(UI, 'examroom', 'workbook.ts'), ops: join(UI, 'examroom', 'workbookOps.ts'),
                 evaluator: join(UI, 'examroom', 'workbookEval.ts') },
        output: { format: 'es', entryFileNames: '[name].mjs' },
      },
    },
  });
  const load = (name) => import(pathToFileURL(join(outDir, `${name}.mjs`)).href);
  return { ...(await load('workbook')), ...(await load('ops')), ...(await load('evaluator')) };
}

function main(m) {
  const sheetOf = (id, name, text) => {
    const cells = {};
    for (let row = 0; row < ROWS; row++)
      for (let col = 0; col < COLUMNS; col++) {
        const v = text(row, col);
        if (v !== null) cells[m.cellRef({ row, col })] = { v };
      }
    return { id, name, cells };
  };
  const bookOf = (...sheets) => ({ ...m.newWorkbook(), sheets });
  const readGrid = (evaluator, sheet) => {
    let chars = 0;
    for (let row = 0; row < ROWS; row++)
      for (let col = 0; col < COLUMNS; col++) chars += evaluator.shown(sheet, { row, col }).text.length;
    return chars;
  };
  const rows = [];

  // (1) A sheet of 1 300 formulas, each naming the data sheet.
  const data = sheetOf('sheet-1', 'Data', (row, col) => String(row * COLUMNS + col));
  const formulas = sheetOf('sheet-2', 'Calc', (row, col) => `='Data'!${m.cellRef({ row, col })}*2`);
  const book = bookOf(data, formulas);
  const loads = [];
  for (let r = -3; r < 15; r++) {
    const a = performance.now();
    const evaluator = m.createWorkbookEvaluator();
    evaluator.update(book);
    readGrid(evaluator, 1);
    if (r >= 0) loads.push(performance.now() - a); // the first runs warm the JIT
    evaluator.destroy();
  }
  rows.push(['full load, 50 × 26 formulas naming another sheet, grid read (median / p95 of 15)', spread(loads), '-']);

  const evaluator = m.createWorkbookEvaluator();
  evaluator.update(book);
  let current = book;
  const oneCell = [];
  const oneFormula = [];
  for (let r = 0; r < 300; r++) {
    current = m.setCell(current, 0, { row: r % ROWS, col: r % COLUMNS }, String(r));
    let a = performance.now();
    evaluator.update(current);
    evaluator.shown(1, { row: r % ROWS, col: r % COLUMNS });
    oneCell.push(performance.now() - a);
    current = m.setCell(current, 1, { row: r % ROWS, col: (r + 1) % COLUMNS }, `='Data'!A1*${r}`);
    a = performance.now();
    evaluator.update(current);
    evaluator.shown(1, { row: r % ROWS, col: (r + 1) % COLUMNS });
    oneFormula.push(performance.now() - a);
  }
  const expected = String(Number(current.sheets[0].cells.A1.v) * 2);
  if (evaluator.shown(1, { row: 0, col: 0 }).text !== expected) throw new Error('the formulas went wrong');
  evaluator.destroy();
  rows.push(['in-place update, one data cell changed (median / p95 of 300)', spread(oneCell), '-']);
  rows.push(['in-place update, one formula changed (median / p95 of 300)', spread(oneFormula), '-']);

  // (2) Typing into A1 of the first of 3 sheets full of formulas; the third
  // sheet's 1 300 formulas all depend on it.
  const three = bookOf(
    sheetOf('sheet-1', 'Sheet 1', (row, col) => (row === 0 && col === 0 ? '1' : '=ROW()*COLUMN()')),
    sheetOf('sheet-2', 'Sheet 2', (row, col) => `='Sheet 1'!${m.cellRef({ row, col })}*2`),
    sheetOf('sheet-3', 'Sheet 3', (row, col) => `='Sheet 2'!${m.cellRef({ row, col })}+'Sheet 1'!$A$1`),
  );
  const typed = '1234567890'.repeat(20);
  for (const [label, visible] of [['first sheet shown', 0], ['dependent third sheet shown', 2]]) {
    const keystroke = [];
    const kept = m.createWorkbookEvaluator();
    kept.update(three);
    let typing = three;
    for (let k = 1; k <= typed.length; k++) {
      const a = performance.now();
      typing = m.setCell(typing, 0, { row: 0, col: 0 }, typed.slice(0, (k % 12) + 1));
      kept.update(typing);
      readGrid(kept, visible);
      keystroke.push(performance.now() - a);
    }
    const last = Number(typing.sheets[0].cells.A1.v);
    if (kept.shown(2, { row: 0, col: 0 }).text !== String(last * 3)) throw new Error('typing went wrong');
    const reads = [];
    for (let r = 0; r < 50; r++) {
      const a = performance.now();
      readGrid(kept, visible);
      reads.push(performance.now() - a);
    }
    kept.destroy();
    rows.push([`typing latency per keystroke, 3 sheets of formulas, ${label} (median / p95 of ${typed.length})`, spread(keystroke), '-']);
    rows.push([`  of which reading the 50 × 26 shown values alone, ${label} (median / p95 of 50)`, spread(reads), '-']);
  }
  // The same keystroke with the engine loaded afresh each time, for comparison.
  const fresh = [];
  let typing = three;
  for (let k = 1; k <= 20; k++) {
    const a = performance.now();
    typing = m.setCell(typing, 0, { row: 0, col: 0 }, typed.slice(0, k));
    const once = m.createWorkbookEvaluator();
    once.update(typing);
    readGrid(once, 0);
    fresh.push(performance.now() - a);
    once.destroy();
  }
  rows.push(['the same keystroke with a fresh engine load (median / p95 of 20)', spread(fresh), '-']);
  printTable(rows);
}

const workDir = mkdtempSync(join(tmpdir(), 'korvane-workbook-bench-'));
loadModules(workDir)
  .then(main)
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => rmSync(workDir, { recursive: true, force: true }));
