// A workbook answer's whole way in the real host: typed through the keyboard
// into cells of two sheets (one formula reading the other sheet), kept
// through a reload of the page and a kill (SIGKILL) of the host once the
// workspace's save has run, submitted right after a last keystroke, and
// received by the demo portal inside the work document.
//
// With KORVANE_SHEET_SHOTS set to a folder, screenshots of the editor with
// its chart, its cell menu and its formula suggestions are written there, in
// both themes and at both window sizes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPortal } from './portal.mjs';
import { enterExamRoom, examRoomShown, onlyHostPid, openExamHost, publishPracticalExam, signInStudent } from './examRoomHost.mjs';
import { startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;
let portal;

before(async () => {
  useFreshDevice('spreadsheet');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
});

// A student of Brookfield College, which the seed gives no exams: the Exam
// Room's own syncs stay small.
const STUDENT = { subdomain: 'brookfield', identifier: 'BFC/2023/105', password: 'Student@2026' };
const CAMPUS = 'sch_bfc';

const TAB = '\uE004';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const DELETE = '\uE017';
const SHIFT = '\uE008';
const F10 = '\uE03A';
const GRID = '[role=grid][aria-label="Sheet cells"]';

async function element(s, using, value) {
  const found = await s.cmd('POST', '/element', { using, value });
  return Object.values(found)[0];
}

async function click(s, using, value) {
  const id = await element(s, using, value);
  await s.cmd('POST', `/element/${id}/click`, {});
}

const clickButton = (s, text) => click(s, 'xpath', `//button[normalize-space()="${text}"]`);
const clickCell = (s, ref) => click(s, 'css selector', `${GRID} [data-cell="${ref}"]`);

/** Presses the keys one after the other, as a keyboard does. */
async function keys(s, text) {
  await s.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [...text].flatMap((key) => [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ]),
      },
    ],
  });
  await s.cmd('DELETE', '/actions').catch(() => {});
}

const shown = (s, refs) =>
  s.execute(
    `const grid = document.querySelector(arguments[0]);
    return arguments[1].map((ref) => grid.querySelector('[data-cell="' + ref + '"]').textContent);`,
    [GRID, refs],
  );

const activeSheet = (s) =>
  s.execute(`return document.querySelector('[aria-label=Sheets] [role=tab][aria-selected=true]')?.textContent ?? null`);

/** The workspace's own save note (the editor has one too, which runs ahead of the save). */
const waitForWorkspaceSave = (s) =>
  waitFor(() => s.execute(`return document.querySelector('.kv-ws__save')?.textContent === 'Saved ✓'`), {
    what: 'the workspace\'s "Saved ✓"',
    timeoutMs: 10000,
  });

async function openSpreadsheet(s, title) {
  await waitFor(
    () =>
      s.execute(
        `const card = [...document.querySelectorAll('[data-testid=exam-room-exam]')]
          .find((c) => c.querySelector('h2')?.textContent === arguments[0]);
        if (card) card.querySelector('button').click();
        return card !== undefined;`,
        [title],
      ),
    { what: `the card of "${title}"`, timeoutMs: 30000 },
  );
  await waitFor(
    () =>
      s.execute(`const tab = [...document.querySelectorAll('[role=tablist][aria-label="Practical tools"] [role=tab]')]
          .find((t) => t.textContent.trim().startsWith('Spreadsheet'));
        if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
        return document.querySelector(arguments[0]) !== null;`, [GRID]),
    { what: 'the spreadsheet', timeoutMs: 20000 },
  );
}

const SHOTS = process.env.KORVANE_SHEET_SHOTS;

async function shots(s, name) {
  mkdirSync(SHOTS, { recursive: true });
  for (const [width, height] of [
    [1280, 820],
    [960, 640],
  ]) {
    await s.setWindowRect({ width, height }).catch(() => {});
    for (const theme of ['light', 'neon-dark']) {
      await s.execute('window.__KORVANE_AUTOMATION__.setThemeMode(arguments[0])', [theme]);
      await s.executeAsync('setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(arguments[0])), 300)');
      writeFileSync(join(SHOTS, `${name}-${width}-${theme}.png`), Buffer.from(await s.screenshot(), 'base64'));
    }
  }
  await s.execute('window.__KORVANE_AUTOMATION__.setThemeMode("light")');
  await s.setWindowRect({ width: 1280, height: 820 }).catch(() => {});
}

/** Shift+F10 on the focused element. */
async function shiftF10(s) {
  await s.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: SHIFT },
          { type: 'keyDown', value: F10 },
          { type: 'keyUp', value: F10 },
          { type: 'keyUp', value: SHIFT },
        ],
      },
    ],
  });
  await s.cmd('DELETE', '/actions').catch(() => {});
}

const gridFocused = (s) => s.execute('return document.activeElement === document.querySelector(arguments[0])', [GRID]);

const menuShown = (s) => s.execute(`return document.querySelector('[role=menu][aria-label="Cell menu"]') !== null`);

/** The editor's look with its chart, its cell menu and its suggestions; the workbook ends as it was. */
async function editorShots(s) {
  await click(s, 'xpath', '//*[@role="tablist" and @aria-label="Ribbon"]//button[normalize-space()="Insert"]');
  await clickButton(s, 'Bar Chart (cols A & B)');
  await shots(s, 'sheet-chart');
  await clickButton(s, 'Hide Chart');
  await clickCell(s, 'B1');
  await waitFor(() => gridFocused(s), { what: 'the grid focused' });
  await shiftF10(s);
  await waitFor(() => menuShown(s), { what: 'the cell menu' });
  await shots(s, 'sheet-menu');
  await keys(s, ESCAPE);
  await clickCell(s, 'D5');
  await keys(s, '=SU');
  await shots(s, 'sheet-suggestions');
  await keys(s, `${ESCAPE}${DELETE}`);
  await waitFor(async () => (await shown(s, ['D5']))[0] === '', { what: 'D5 cleared' });
}

async function showSheet(s, name) {
  await click(s, 'xpath', `//*[@aria-label="Sheets"]//button[@role="tab" and normalize-space()="${name}"]`);
  await waitFor(async () => (await activeSheet(s)) === name, { what: `the sheet "${name}"` });
}

test('a workbook answer typed in the host survives a reload and a kill, and reaches the portal', { timeout: 6 * 60_000 }, async () => {
  const examId = `e2e-sheet-${Date.now()}`;
  const title = `Workbook ${examId}`;
  await publishPracticalExam(portal, { id: examId, title, schoolId: CAMPUS, subjectName: 'Computing', body: '<p>Total the prices.</p>' });

  let s = await openExamHost(driver, portal);
  try {
    await signInStudent(s, STUDENT);
    await enterExamRoom(s);
    await openSpreadsheet(s, title);

    // Sheet 1: two prices; Sheet 2 adds them up across the sheets.
    await clickCell(s, 'A1');
    await keys(s, `4${TAB}6.5${ENTER}`);
    await click(s, 'css selector', 'button[title="Add sheet"]');
    await waitFor(async () => (await activeSheet(s)) === 'Sheet 2', { what: 'the added sheet' });
    await keys(s, `='Sheet 1'!A1+'Sheet 1'!B1${ENTER}`);
    await waitFor(async () => (await shown(s, ['A1']))[0] === '10.5', { what: 'the cross-sheet sum' });
    await waitForWorkspaceSave(s);

    // A reload of the page opens the same workbook on the sheet last shown.
    await s.execute('location.reload()');
    await examRoomShown(s);
    await openSpreadsheet(s, title);
    assert.equal(await activeSheet(s), 'Sheet 2');
    assert.deepEqual(await shown(s, ['A1']), ['10.5']);

    // One more change, saved, then the host dies.
    await showSheet(s, 'Sheet 1');
    await clickCell(s, 'C1');
    await keys(s, `=A1*B1${ENTER}`);
    await waitFor(async () => (await shown(s, ['C1']))[0] === '26', { what: 'the product' });
    // The cell menu opens from the keyboard on the grid.
    await clickCell(s, 'A2');
    await waitFor(() => gridFocused(s), { what: 'the grid focused' });
    await shiftF10(s);
    await waitFor(() => menuShown(s), { what: 'the cell menu from Shift+F10' });
    await keys(s, ESCAPE);
    await waitFor(async () => !(await menuShown(s)), { what: 'the cell menu closed' });
    if (SHOTS) await editorShots(s);
    await waitForWorkspaceSave(s);
    process.kill(onlyHostPid(driver), 'SIGKILL');
    await s.quit();

    s = await openExamHost(driver, portal);
    await examRoomShown(s);
    await openSpreadsheet(s, title);
    assert.equal(await activeSheet(s), 'Sheet 1');
    assert.deepEqual(await shown(s, ['A1', 'B1', 'C1']), ['4', '6.5', '26']);
    await showSheet(s, 'Sheet 2');
    assert.deepEqual(await shown(s, ['A1']), ['10.5']);

    // Submitted well inside the save's 1.5 s wait: the pending save is made first.
    await clickCell(s, 'B2');
    await keys(s, `last${ENTER}`);
    await clickButton(s, 'Submit Exam');
    await clickButton(s, 'Review & Submit');
    const confirm = await element(s, 'css selector', 'input[placeholder="Type SUBMIT"]');
    await s.cmd('POST', `/element/${confirm}/value`, { text: 'SUBMIT' });
    await clickButton(s, 'Confirm & Submit');
    await s.waitForText('Practical Exam Submitted!', 30000);

    const rows = await waitFor(
      async () => {
        const found = (await portal.query(`/__control/exams/submissions?examId=${encodeURIComponent(examId)}`)).submissions;
        return found.length > 0 && found[0].status !== null ? found : undefined;
      },
      { what: 'the submission at the portal', timeoutMs: 30000 },
    );
    assert.equal(rows.length, 1);
    assert.equal(rows[0].accepted, true);
    const answers = typeof rows[0].answers === 'string' ? JSON.parse(rows[0].answers) : rows[0].answers;
    assert.equal(answers.length, 1);
    const work = JSON.parse(answers[0].openAnswer);
    assert.equal(work.__multiTool, true);
    const book = JSON.parse(work.spreadsheet);
    assert.equal(book.version, 2);
    assert.deepEqual(
      book.sheets.map((sheet) => sheet.name),
      ['Sheet 1', 'Sheet 2'],
    );
    const values = (sheet) => Object.fromEntries(Object.entries(sheet.cells).map(([ref, cell]) => [ref, cell.v]));
    assert.deepEqual(values(book.sheets[0]), { A1: '4', B1: '6.5', C1: '=A1*B1' });
    assert.deepEqual(values(book.sheets[1]), { A1: "='Sheet 1'!A1+'Sheet 1'!B1", B2: 'last' });
    assert.equal(book.activeSheet, 1);
  } finally {
    await s.quit();
  }
});
