// Submissions inside the real host: the host killed (SIGKILL) while a
// finished exam waits in the queue and while its upload is under way, then
// started again on the same device. Every submission the device had stored
// before the kill must reach the demo portal exactly once: one stored
// submission for its id and none other for its exam, nothing left queued.
// And a practical answer's whole way: typed, kept through a kill, submitted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPortal } from './portal.mjs';
import {
  enterExamRoom,
  examRoomShown,
  inPage,
  launchExamRoom,
  onlyHostPid,
  openExamHost,
  publishPracticalExam,
  signInStudent,
} from './examRoomHost.mjs';
import { startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;
let portal;

before(async () => {
  useFreshDevice('submission');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
});

const run = inPage;
const openHost = () => openExamHost(driver, portal);
const onlyHost = () => onlyHostPid(driver);

// A student of Brookfield College, which the seed gives no exams: the Exam
// Room's own syncs stay small.
const STUDENT = { subdomain: 'brookfield', identifier: 'BFC/2023/105', password: 'Student@2026' };
const CAMPUS = 'sch_bfc';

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

async function publish(examId) {
  await portal.control('/__control/exams', {
    id: examId,
    title: `Drill ${examId}`,
    schoolId: CAMPUS,
    subjectName: 'Mathematics',
    duration: 10,
    totalScore: 2,
    assessmentType: 'CBT',
    status: 'PUBLISHED',
    window: { opensInHours: -1, closesInHours: 24 },
    questions: [1, 2].map((n) => ({
      id: `${examId}-q${n}`,
      body: `<p>Question ${n}</p>`,
      orderIndex: n,
      scoreValue: 1,
      options: ['A', 'B'].map((label) => ({ id: `${examId}-q${n}-${label}`, label, body: label, isCorrect: label === 'A' })),
    })),
  });
}

async function receipts(examId) {
  return (await portal.query(`/__control/exams/submissions?examId=${encodeURIComponent(examId)}`)).submissions;
}

const TRIALS = Number(process.env.KORVANE_CRASH_TRIALS ?? 20);
// How long the portal holds an upload before it handles it: the window in
// which the host dies "while uploading".
const UPLOAD_DELAY_MS = 2500;

test(`crash durability: ${TRIALS} kills of the host while a submission is queued or uploading deliver each exactly once`, { timeout: 20 * 60_000 }, async () => {
  const seed = Number(process.env.KORVANE_CRASH_SEED ?? Date.now() % 1_000_000);
  const random = mulberry32(seed);
  const started = Date.now();
  let s = await openHost();
  let studentId;
  try {
    await run(
      s,
      `const service = account.sessionService();
      if (service.getState().screen !== 'workspace') {
        await service.provision(args.subdomain);
        await service.signIn(args);
      }`,
      STUDENT,
    );
    await launchExamRoom(s);
    await examRoomShown(s);
    studentId = await run(s, `const { user } = account.sessionService().getState().session;
      return user.studentProfileId || user.id;`);
  } catch (error) {
    await s.quit();
    throw error;
  }

  const trials = [];
  try {
    for (let trial = 1; trial <= TRIALS; trial++) {
      // Both moments in turn; when in them the kill comes is random.
      const kind = trial % 2 === 1 ? 'queued' : 'uploading';
      const examId = `e2e-sub-${seed}-${trial}`;
      await publish(examId);
      await portal.control(
        '/__control/faults',
        kind === 'queued'
          ? { pathPrefix: '/api/cbt/submissions', errorRate: 1, errorStatus: 503 }
          : { pathPrefix: '/api/cbt/submissions', delayMs: UPLOAD_DELAY_MS },
      );
      const pid = onlyHost();
      // The player's submit, left running in the page.
      await run(
        s,
        `window.__e2eSubmit = surface.submissions.submitExam({
          examId: args.examId, studentId: args.studentId, startedAt: new Date().toISOString(),
          submissionMethod: 'NORMAL', assessmentType: 'CBT',
          answers: [{ questionId: args.examId + '-q1', selectedOptionId: args.examId + '-q1-A',
            openAnswer: null, fileUploadUrl: null, fileUploadName: null }],
        }).catch((e) => String(e));`,
        { examId, studentId },
      );
      // Stored on the device: from here on it must not be lost.
      const submissionId = await waitFor(
        async () => {
          const pending = await run(s, 'return surface.submissions.pending();');
          return pending.find((p) => p.examId === examId)?.id;
        },
        { what: `the queued submission of ${examId}`, intervalMs: 20 },
      );
      const killAfterMs =
        kind === 'queued'
          ? Math.floor(random() * 4000) // through the failed tries and the waits between them
          : Math.floor(random() * (UPLOAD_DELAY_MS - 500)); // the upload held at the portal
      await new Promise((r) => setTimeout(r, killAfterMs));
      const atKill = (await receipts(examId)).length;
      process.kill(pid, 'SIGKILL');
      await s.quit();
      await portal.clearFaults();

      s = await openHost();
      await examRoomShown(s);
      // The room's quiet sync sends the queue on opening; this run waits for it.
      const left = await run(
        s,
        `await surface.submissions.processQueue();
        return (await surface.submissions.pending()).map((p) => p.id);`,
      );
      const local = await run(
        s,
        `return (await surface.examStore.getSubmissions(args.studentId)).find((p) => p.id === args.id) ?? null;`,
        { studentId, id: submissionId },
      );
      // A POST the portal was still holding when the host died lands now at the latest.
      await new Promise((r) => setTimeout(r, kind === 'uploading' ? UPLOAD_DELAY_MS - killAfterMs : 0));
      const rows = await receipts(examId);
      const stored = rows.filter((r) => r.status !== null);
      trials.push({
        trial,
        kind,
        killAfterMs,
        receiptsAtKill: atKill,
        stillQueued: left.includes(submissionId),
        localStatus: local?.status ?? 'missing',
        receipts: rows.map((r) => r.count).join('+') || '0',
        stored: stored.length,
        ok:
          !left.includes(submissionId) &&
          // Synced, or already graded by the history import that follows.
          (local?.status === 'synced' || local?.status === 'GRADED') &&
          stored.length === 1 &&
          stored[0].submissionId === submissionId &&
          stored[0].accepted === true &&
          rows.every((r) => r.submissionId === submissionId),
      });
    }
  } finally {
    await portal.clearFaults().catch(() => {});
    await s.quit();
  }

  for (const t of trials) {
    console.log(
      `trial ${String(t.trial).padStart(2)} ${t.kind.padEnd(9)} killed after ${String(t.killAfterMs).padStart(4)} ms ` +
        `(portal receipts then: ${t.receiptsAtKill}); after restart: local ${t.localStatus}, ` +
        `still queued ${t.stillQueued}, POSTs received ${t.receipts}, stored ${t.stored} ${t.ok ? 'ok' : 'FAILED'}`,
    );
  }
  const passed = trials.filter((t) => t.ok).length;
  console.log(
    `submission crash durability (seed ${seed}): ${passed}/${trials.length} delivered exactly once ` +
      `(${trials.filter((t) => t.kind === 'queued').length} killed while queued, ` +
      `${trials.filter((t) => t.kind === 'uploading').length} while uploading), ` +
      `${Math.round((Date.now() - started) / 1000)} s`,
  );
  assert.equal(trials.length, TRIALS);
  for (const t of trials) {
    assert.ok(t.ok, `trial ${t.trial} (${t.kind}, killed after ${t.killAfterMs} ms): ${JSON.stringify(t)}`);
  }
});

// The whole way of a practical answer in the real host: typed into the word
// processor, kept through a kill of the host once its save has run, then
// submitted through the workspace's own review right after the last
// keystroke, and received by the portal with the integrity report.

async function element(s, using, value) {
  const found = await s.cmd('POST', '/element', { using, value });
  return Object.values(found)[0];
}

async function typeInto(s, using, value, text) {
  const id = await element(s, using, value);
  await s.cmd('POST', `/element/${id}/value`, { text });
}

async function clickButton(s, text) {
  const id = await element(s, 'xpath', `//button[normalize-space()="${text}"]`);
  await s.cmd('POST', `/element/${id}/click`, {});
}

const DOCUMENT = '[role=textbox][aria-label=Document]';

async function openExamFromRoom(s, title) {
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
  await waitFor(() => s.execute(`return document.querySelector(arguments[0]) !== null`, [DOCUMENT]), {
    what: 'the word processor',
  });
}

const documentText = (s) => s.execute(`return document.querySelector(arguments[0]).innerText.trim()`, [DOCUMENT]);

test('a practical answer typed in the host survives a kill and reaches the portal with its integrity report', { timeout: 5 * 60_000 }, async () => {
  const examId = `e2e-word-${Date.now()}`;
  const title = `Practical ${examId}`;
  await publishPracticalExam(portal, { id: examId, title, schoolId: CAMPUS, subjectName: 'Computing', body: '<p>Describe a spreadsheet.</p>' });

  let s = await openHost();
  try {
    await signInStudent(s, STUDENT);
    await enterExamRoom(s);
    await openExamFromRoom(s, title);
    await typeInto(s, 'css selector', DOCUMENT, 'Rows and columns of cells.');
    await s.waitForText('Saved ✓', 10000);

    process.kill(onlyHost(), 'SIGKILL');
    await s.quit();
    s = await openHost();
    await examRoomShown(s);
    await openExamFromRoom(s, title);
    assert.equal(await documentText(s), 'Rows and columns of cells.');

    // Submitted well inside the save's 1.5 s wait: the pending save is made first.
    // A click at the end of the text, as the candidate would, then typing.
    await s.execute(
      `const page = document.querySelector(arguments[0]);
      page.focus();
      const range = document.createRange();
      range.selectNodeContents(page);
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);`,
      [DOCUMENT],
    );
    await s.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [...' Formulas add them up.'].flatMap((key) => [
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
          ]),
        },
      ],
    });
    await clickButton(s, 'Submit Exam');
    await clickButton(s, 'Review & Submit');
    await typeInto(s, 'css selector', 'input[placeholder="Type SUBMIT"]', 'submit');
    await clickButton(s, 'Confirm & Submit');
    await s.waitForText('Practical Exam Submitted!', 30000);

    const [received, ...others] = await waitFor(
      async () => {
        const rows = await receipts(examId);
        return rows.length > 0 && rows[0].status !== null ? rows : undefined;
      },
      { what: 'the submission at the portal', timeoutMs: 30000 },
    );
    assert.deepEqual(others, []);
    assert.equal(received.count, 1);
    assert.equal(received.accepted, true);
    const answers = typeof received.answers === 'string' ? JSON.parse(received.answers) : received.answers;
    assert.equal(answers.length, 1);
    const work = JSON.parse(answers[0].openAnswer);
    assert.equal(work.__multiTool, true);
    assert.match(work.word, /Rows and columns of cells\. Formulas add them up\./);
    const report = typeof received.integrityReport === 'string' ? JSON.parse(received.integrityReport) : received.integrityReport;
    assert.equal(typeof report?.summary?.riskLevel, 'string');
  } finally {
    await s.quit();
  }
});
