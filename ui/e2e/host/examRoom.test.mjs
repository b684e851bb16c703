// The Exam Room inside the real host, on a desktop with a window manager and
// a system tray: the kiosk lockdown read back through the host and through
// the X server, the main window closing the application while an exam holds
// the exam-active flag, and answers and the clock surviving the host being
// killed at random moments of an exam.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPortal } from './portal.mjs';
import { clientWindowOf, startTray, startWindowManager, xWindowState } from './desktop.mjs';
import { inPage, launchExamRoom, onlyHostPid, openExamHost } from './examRoomHost.mjs';
import { hostPids, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;
let portal;
let wm;
let tray;

before(async () => {
  useFreshDevice('exam-room');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  wm = await startWindowManager();
  tray = await startTray();
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
  await tray?.stop();
  await wm?.stop();
});

const run = inPage;
const openHost = () => openExamHost(driver, portal);
const onlyHost = () => onlyHostPid(driver);

async function windowState(s) {
  const reply = await s.invoke('window_state', {});
  assert.equal(reply.ok, true, reply.error);
  return reply.value;
}

const STUDENT = { subdomain: 'hillcrest', identifier: 'HCA/2022/034', password: 'Student@2026' };

/** Signs the demo student in (unless a session was restored) and returns the Exam Room's student ids. */
async function signInStudent(s) {
  await run(
    s,
    `const service = account.sessionService();
    if (service.getState().screen !== 'workspace') {
      await service.provision(args.subdomain);
      await service.signIn(args);
    }`,
    STUDENT,
  );
  await waitFor(() => s.execute(`return document.querySelector('[data-testid=workspace], [data-testid=exam-room]') !== null`), {
    what: 'the student workspace',
  });
  return run(s, `const { user } = account.sessionService().getState().session;
    return { id: user.studentProfileId || user.id, userId: user.id, classId: user.classId ?? null, armId: user.classArmId ?? null };`);
}

test('kiosk enter locks the window as the host and the X server see it, and exit restores it', async () => {
  const s = await openHost();
  try {
    const id = await waitFor(() => clientWindowOf(onlyHost()), { what: 'the main window among the managed clients' });
    const normal = await windowState(s);
    const x0 = xWindowState(id);
    assert.deepEqual(
      [normal.fullscreen, normal.alwaysOnTop, normal.resizable, normal.skipTaskbar, normal.decorated],
      [false, false, true, false, true],
    );
    assert.deepEqual([x0.fullscreen, x0.above, x0.skipTaskbar, x0.undecorated], [false, false, false, false]);
    assert.ok(x0.frame !== null && x0.frame[2] > 0, `the window manager draws a title bar: ${x0.frame}`);

    await run(s, 'await surface.kiosk.enter();');
    const locked = await waitFor(
      async () => {
        const host = await windowState(s);
        const x = xWindowState(id);
        return host.fullscreen && x.fullscreen && x.above && x.skipTaskbar && x.undecorated ? { host, x } : null;
      },
      { what: 'the locked window', timeoutMs: 10000 },
    );
    assert.deepEqual(
      [locked.host.fullscreen, locked.host.alwaysOnTop, locked.host.resizable, locked.host.skipTaskbar, locked.host.decorated],
      [true, true, false, true, false],
    );
    const screen = (await s.invoke('window_monitors', {})).value[0];
    assert.deepEqual(locked.host.innerSize, screen.size, 'the page covers the whole screen');

    await run(s, 'await surface.kiosk.exit();');
    const restored = await waitFor(
      async () => {
        const host = await windowState(s);
        const x = xWindowState(id);
        return !host.fullscreen && !x.fullscreen && !x.above && !x.skipTaskbar && !x.undecorated && x.frame?.[2] > 0
          ? { host, x }
          : null;
      },
      { what: 'the restored window', timeoutMs: 10000 },
    );
    assert.deepEqual(
      [restored.host.fullscreen, restored.host.alwaysOnTop, restored.host.resizable, restored.host.skipTaskbar, restored.host.decorated],
      [false, false, true, false, true],
    );
    await waitFor(async () => {
      const { innerSize } = await windowState(s);
      return innerSize.width === normal.innerSize.width && innerSize.height === normal.innerSize.height;
    }, { what: `the normal size ${JSON.stringify(normal.innerSize)} back` });
  } finally {
    await s.quit();
  }
});

test('a maximized window is maximized again when the lockdown ends', async () => {
  const s = await openHost();
  try {
    assert.equal((await s.invoke('window_maximize', {})).ok, true);
    const maximized = await waitFor(async () => ((await windowState(s)).maximized ? windowState(s) : null), {
      what: 'the maximized window',
    });
    await run(s, 'await surface.kiosk.enter();');
    await waitFor(async () => (await windowState(s)).fullscreen, { what: 'the locked window', timeoutMs: 10000 });
    await run(s, 'await surface.kiosk.exit();');
    const back = await waitFor(
      async () => {
        const state = await windowState(s);
        return !state.fullscreen && state.maximized && state.decorated ? state : null;
      },
      { what: 'the window maximized again', timeoutMs: 10000 },
    );
    // The same room as before, not the screen's size moved off the screen.
    assert.deepEqual(back.outerSize, maximized.outerSize);
    assert.deepEqual(back.outerPosition, maximized.outerPosition);
  } finally {
    await s.quit();
  }
});

test('signed in, closing the main window hides it to the tray; with an exam active it ends the application', async () => {
  const s = await openHost();
  try {
    await signInStudent(s);
    const pid = onlyHost();
    // The background session the workspace registers makes a close hide the window.
    await run(s, `const { token } = account.sessionService().getState().session;
      await window.__KORVANE_INTERNALS__.invoke('set_notification_session', { userId: 'exam-room-e2e', token,
        notificationsUrl: args.url, seenIds: [] });`, { url: `${portal.baseUrl}/api/portal/notifications` });
    await s.invoke('window_close', {});
    await waitFor(async () => (await windowState(s)).visible === false, { what: 'the window to hide' });
    assert.deepEqual(hostPids(driver.pid), [pid], 'the host keeps running in the tray');
    assert.equal((await s.invoke('window_show', {})).ok, true);
    await waitFor(async () => (await windowState(s)).visible, { what: 'the window back' });

    await run(s, 'await surface.kiosk.enter();');
    // The reply may not arrive: the process ends with its window.
    await s.invoke('window_close', {}).catch(() => {});
    await waitFor(() => hostPids(driver.pid).length === 0, { what: 'the host to exit' });
  } finally {
    await s.quit();
  }
});

// ---------------------------------------------------------------------------
// Crash durability: the host killed at random moments while a candidate
// answers, restarted on the same device, the exam resumed.

const TRIALS = Number(process.env.KORVANE_CRASH_TRIALS ?? 20);
const QUESTIONS = 80;
const EXAM_ID = 'crash-exam';
const EXAM_TITLE = 'Crash Drill';
const LABELS = ['A', 'B', 'C', 'D'];
const DURATION_SECONDS = 60 * 60;

/** A small seeded generator, so a failing run can be repeated with its seed. */
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function clockSeconds(text) {
  const parts = text.trim().split(':').map(Number);
  if (parts.length < 2 || parts.some((n) => !Number.isInteger(n))) return null;
  return parts.reduce((total, n) => total * 60 + n, 0);
}

async function elements(s, css) {
  const found = await s.cmd('POST', '/elements', { using: 'css selector', value: css });
  return found.map((el) => Object.values(el)[0]);
}

async function clickElement(s, id) {
  await s.cmd('POST', `/element/${id}/click`, {});
}

async function readClock(s) {
  const text = await s.execute(`return document.querySelector('[data-testid=exam-clock]')?.textContent ?? ''`);
  return clockSeconds(text);
}

async function storedAnswers(s, studentId) {
  const rows = await run(s, `return surface.examStore.loadAnswers(args.exam, args.student);`, {
    exam: EXAM_ID,
    student: studentId,
  });
  return new Map(rows.filter((r) => r.selectedOptionId !== null).map((r) => [r.questionId, r.selectedOptionId]));
}

async function storedSeconds(s, studentId) {
  const details = await run(s, `return surface.examStore.getExamDetails(args.exam, args.student);`, {
    exam: EXAM_ID,
    student: studentId,
  });
  return details.exam.timeLeftSeconds;
}

/** From the Exam Room list, starts (or resumes) the drill; resolves once its clock runs. */
async function openExam(s) {
  const start = `//li[@data-testid="exam-room-exam"][.//h2[text()="${EXAM_TITLE}"]]//button`;
  const [button] = await waitFor(
    async () => {
      const found = await s.cmd('POST', '/elements', { using: 'xpath', value: start });
      return found.length > 0 ? found.map((el) => Object.values(el)[0]) : null;
    },
    { what: 'the drill in the Exam Room list', timeoutMs: 20000 },
  ).catch(async (error) => {
    // What the room showed instead: the sync's error, an empty list...
    const page = await s.execute('return document.body.innerText').catch(() => '');
    throw new Error(`${error.message}; the page read: ${page}`);
  });
  await clickElement(s, button);
  return waitFor(() => readClock(s), { what: 'the exam clock' });
}

test(`crash durability: ${TRIALS} kills of the host while answering lose no saved answer and keep the clock`, { timeout: 30 * 60_000 }, async () => {
  const seed = Number(process.env.KORVANE_CRASH_SEED ?? Date.now() % 1_000_000);
  const random = mulberry32(seed);
  let s = await openHost();
  let student;
  try {
    student = await signInStudent(s);
    // Published on the portal for the student's class: the Exam Room's sync
    // on opening downloads it with the demo exams.
    await portal.control('/__control/exams', {
      id: EXAM_ID,
      title: EXAM_TITLE,
      subdomain: STUDENT.subdomain,
      subject: { name: 'Mathematics' },
      duration: 60,
      totalScore: QUESTIONS,
      shuffleItems: 0,
      status: 'PUBLISHED',
      assessmentType: 'CBT',
      classId: student.classId,
      questions: Array.from({ length: QUESTIONS }, (_, i) => ({
        id: `crash-q${i + 1}`,
        body: `<p>Question ${i + 1}</p>`,
        orderIndex: i + 1,
        scoreValue: 1,
        options: LABELS.map((label) => ({
          id: `crash-q${i + 1}-${label}`,
          label,
          body: `<p>${label}</p>`,
          isCorrect: label === 'A',
        })),
      })),
    });
    const launched = await launchExamRoom(s, 15000);
    assert.ok(launched);
  } catch (error) {
    await s.quit();
    throw error;
  }

  const trials = [];
  /** Every answer confirmed in the store before a kill: question id → option id. */
  const confirmed = new Map();
  let clockAtKill = null;
  /** The answer clicked but not yet confirmed when the host was killed: it may or may not have landed. */
  let pending = null;
  const lostAnswers = (back) =>
    [...confirmed].filter(
      ([q, option]) => back.get(q) !== option && !(pending?.question === q && back.get(q) === pending.option),
    );
  // What the restarted host shows of the run that was killed: the window lock
  // undone, every confirmed answer in the store, and (once the exam is
  // opened again) the clock from the last save.
  async function checkedBeforeOpening(record) {
    record.markerCleared = (await run(s, `return surface.portalStore.getKv('korvane_kiosk_lock_v1');`)) === null;
    const state = await windowState(s);
    record.unlockedAtStart = !state.fullscreen && !state.alwaysOnTop && state.decorated;
    record.stored = await storedSeconds(s, student.id);
    const back = await storedAnswers(s, student.id);
    record.lost = lostAnswers(back);
    for (const [q, option] of back) confirmed.set(q, option);
  }
  async function opened(record) {
    const openedAt = Date.now();
    record.shown = await openExam(s);
    if (clockAtKill === null) return;
    // The first reading comes at most a tick or two after the player opened.
    const ticks = Math.floor((Date.now() - openedAt) / 1000) + 1;
    // With no save yet the clock starts again from the full duration.
    record.resumeGap = (record.stored ?? DURATION_SECONDS) - record.shown;
    record.drift = record.shown - clockAtKill;
    record.clockOk = record.resumeGap >= 0 && record.resumeGap <= ticks && Math.abs(record.drift) <= 5 + ticks;
  }

  try {
    for (let trial = 1; trial <= TRIALS; trial++) {
      const record = { trial };
      if (trial > 1) await checkedBeforeOpening(record);
      await opened(record);
      // The objective part runs locked down.
      record.locked = await waitFor(
        async () => {
          const state = await windowState(s);
          return state.fullscreen && state.alwaysOnTop && !state.decorated && state.skipTaskbar;
        },
        { what: 'the exam window locked', timeoutMs: 10000 },
      ).catch(() => false);
      // From before the first five-second save to a few saves in.
      const killAfter = 1000 + Math.floor(random() * 10_000);
      const killAt = Date.now() + killAfter;
      const pid = onlyHost();
      let lastClock = { value: record.shown, at: Date.now() };
      pending = null;
      const answering = (async () => {
        while (Date.now() < killAt) {
          // A candidate reads, then answers a question or changes an answer.
          await new Promise((r) => setTimeout(r, 150 + Math.floor(random() * 550)));
          const n = 1 + Math.floor(random() * QUESTIONS);
          const question = `crash-q${n}`;
          const choices = LABELS.map((_, i) => i).filter((i) => confirmed.get(question) !== `${question}-${LABELS[i]}`);
          const label = choices[Math.floor(random() * choices.length)];
          const option = `${question}-${LABELS[label]}`;
          const [nav] = await elements(s, `[data-testid=exam-nav-${n}]`);
          await clickElement(s, nav);
          await waitFor(() => s.execute(`return document.body.textContent.includes('Question ${n} of ${QUESTIONS}')`), {
            what: `question ${n}`,
            timeoutMs: 5000,
          });
          const options = await elements(s, '[data-testid=exam-option]');
          pending = { question, option };
          await clickElement(s, options[label]);
          // Confirmed once the store gives it back.
          await waitFor(async () => (await storedAnswers(s, student.id)).get(question) === option, {
            what: `the answer to ${question}`,
            intervalMs: 20,
            timeoutMs: 5000,
          });
          if (Date.now() >= killAt) break;
          confirmed.set(question, option);
          record.answered = (record.answered ?? 0) + 1;
          pending = null;
          const value = await readClock(s);
          if (value !== null) lastClock = { value, at: Date.now() };
        }
      })().catch((error) => {
        // The kill cuts the calls in flight; an earlier failure is the test's.
        if (Date.now() < killAt) throw error;
      });
      await new Promise((r) => setTimeout(r, Math.max(0, killAt - Date.now())));
      process.kill(pid, 'SIGKILL');
      const killedAt = Date.now();
      await answering;
      clockAtKill = lastClock.value - (killedAt - lastClock.at) / 1000;
      record.killAfterMs = killAfter;
      record.clockAtKill = Math.round(clockAtKill * 10) / 10;
      record.inFlight = pending === null ? 0 : 1;
      trials.push(record);
      // The driver's session ended with its host; the same device starts again.
      await s.quit();
      s = await openHost();
    }
    // The last kill's resume.
    const final = { trial: TRIALS + 1, resumeOnly: true };
    await checkedBeforeOpening(final);
    await opened(final);
    trials.push(final);
  } finally {
    await s.quit();
  }

  // Each record after the first describes the resume that followed the previous kill.
  const resumes = trials.slice(1);
  const passed = resumes.filter(
    (r, i) => r.lost.length === 0 && r.clockOk && r.markerCleared && r.unlockedAtStart && trials[i].locked,
  );
  const maxDrift = Math.max(...resumes.map((r) => Math.abs(r.drift)));
  const maxGap = Math.max(...resumes.map((r) => Math.abs(r.resumeGap)));
  for (const r of trials) {
    console.log(
      `trial ${String(r.trial).padStart(2)}: ` +
        (r.trial > 1
          ? `resumed stored=${r.stored === null ? "no save yet" : `${r.stored}s`} shown=${r.shown}s drift=${r.drift?.toFixed(1)}s lost=${r.lost.length} marker-cleared=${r.markerCleared}; `
          : `started shown=${r.shown}s; `) +
        (r.resumeOnly
          ? ''
          : `killed after ${r.killAfterMs} ms at clock ${r.clockAtKill}s, ${r.answered ?? 0} answers confirmed in this run, ${r.inFlight} in flight`),
    );
  }
  console.log(
    `crash durability (seed ${seed}): ${passed.length}/${resumes.length} trials passed, ` +
      `${trials.reduce((n, r) => n + (r.answered ?? 0), 0)} answers confirmed before the kills, ` +
      `${resumes.reduce((n, r) => n + r.lost.length, 0)} lost, ` +
      `max clock drift ${maxDrift.toFixed(1)} s from the clock at the kill (resumed within ${maxGap} s of the stored time)`,
  );
  for (const r of trials.slice(0, -1)) assert.ok(r.locked, `trial ${r.trial}: the exam window was not locked`);
  for (const r of resumes) {
    assert.deepEqual(r.lost, [], `trial ${r.trial - 1}: answers lost`);
    const killed = trials[r.trial - 2];
    assert.ok(r.clockOk, `trial ${killed.trial}: clock resumed at ${r.shown}s, stored ${r.stored}s, stood at ${killed.clockAtKill}s`);
    assert.ok(r.markerCleared && r.unlockedAtStart, `trial ${killed.trial}: the window lock was not undone at the restart`);
  }
  assert.equal(resumes.length, TRIALS);
});
