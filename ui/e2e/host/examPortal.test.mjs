// The Exam Room's portal inside the real host, with two candidates on one
// device and a portal that goes away. Kwame syncs, loses the portal, sits an
// objective exam and a practical assignment offline and signs out with both
// queued; Ama signs in on the same device, downloads the same exam while the
// portal takes no submissions and sits it offline; the portal comes back and
// every queued submission reaches it exactly once. Then a teacher's grade and
// reset reach Kwame as toasts, in the bell and in the history, and "Retake
// Now" opens the exam again.
//
// "The portal goes away" is a real outage: the demo portal's process ends
// (its port refuses connections) and the host's network monitor reports the
// machine offline. The portal comes back on the same port over the same data
// folder, with its accounts, sessions and received submissions as they were.
// Ama's copy of the paper has to come from the portal: she has never signed
// in on this device, and the device keeps one copy of a paper, listed for the
// candidate who downloaded it and removed once that candidate's submission is
// queued.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPortal } from './portal.mjs';
import {
  ELEMENT,
  clickElement,
  clickButton,
  enterExamRoom,
  findElement,
  inPage,
  openExamHost,
  portalShown,
  signInStudent,
  waitForElement,
  withScreen,
} from './examRoomHost.mjs';
import { startDriver, useFreshDevice, useNetworkSwitch, waitFor } from './webdriver.mjs';

let driver;
let portal;
let network;
let s;

before(async () => {
  useFreshDevice('exam-portal');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  network = useNetworkSwitch();
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await s?.quit();
  await driver?.stop();
  await portal?.stop();
});

const KWAME = { subdomain: 'hillcrest', identifier: 'HCA/2022/031', password: 'Student@2026', name: 'Kwame Asante' };
const AMA = { subdomain: 'hillcrest', identifier: 'HCA/2022/034', password: 'Student@2026', name: 'Ama Owusu' };

// A seeded objective exam of their class: three questions of two marks.
const QUIZ = { id: 'exm_hca_g6_mth_cbt', title: 'Mathematics Weekly Quiz', questions: 3, choices: [0, 1, 0] };
// A practical assignment published for the run, with no file demanded.
const ESSAY = {
  id: 'e2e-portal-essay',
  title: 'ICT Assignment: Our School in Words',
  text: 'Our school has a library and a computer room.',
};
const RESET_REASON = 'Your answer sheet reached the portal incomplete.';

/** How far the run got: each stage needs the one before it. */
let stage = 0;
const reached = (n) => assert.ok(stage >= n, 'an earlier stage of the run failed');

// ---------------------------------------------------------------------------
// The portal's screens, found by the texts and roles a candidate sees.

const pending = () => inPage(s, 'return surface.submissions.pending();');

/** The portal goes away: its process ends and the machine reports itself offline. */
async function goOffline() {
  network.offline();
  await portal.halt();
  await waitFor(() => s.execute('return navigator.onLine === false'), { what: 'the page offline' });
}

/**
 * The portal comes back on its port and the machine online; `refuseSubmissions`:
 * its submission route answers 503; `whileOffline` runs between the two.
 */
async function goOnline({ refuseSubmissions = false, whileOffline = async () => {} } = {}) {
  await portal.resume();
  // Set before the host hears it is online again: nothing reaches the route.
  if (refuseSubmissions) {
    await portal.control('/__control/faults', { pathPrefix: '/api/cbt/submissions', errorRate: 1, errorStatus: 503 });
  }
  await whileOffline();
  network.online();
  await waitFor(() => s.execute('return navigator.onLine === true'), { what: 'the page online' });
}

/** The text an element holds, as written (innerText would apply the styles' capitals). */
const textOf = (id) => s.execute('return arguments[0].textContent', [{ [ELEMENT]: id }]);

async function waitForText(text, what, timeoutMs = 15000) {
  await waitFor(() => s.execute('return document.body.textContent.includes(arguments[0])', [text]), {
    what: `${what} ("${text}")`,
    timeoutMs,
  }).catch(withScreen(s));
}

/** Opens a tab of the portal ("Test & Exam Hub", "Assignment Hub", "Submission History"). */
async function openTab(name) {
  const tab = await waitForElement(
    s,
    `return [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim().startsWith(arguments[0])) ?? null;`,
    [name],
    { what: `the tab "${name}"` },
  );
  await clickElement(s, tab);
  await waitFor(
    () =>
      s.execute(
        `return [...document.querySelectorAll('[role=tab]')]
          .some((t) => t.textContent.trim().startsWith(arguments[0]) && t.getAttribute('aria-selected') === 'true');`,
        [name],
      ),
    { what: `the tab "${name}" selected` },
  );
}

// The button `label` of the card titled `title`: the largest element around
// the button that holds no other button of that label is its card.
const CARD_BUTTON = `const [title, label] = arguments;
  const named = (b) => b.textContent.trim() === label;
  for (const button of document.querySelectorAll('button')) {
    if (!named(button)) continue;
    let card = button;
    while (card.parentElement && [...card.parentElement.querySelectorAll('button')].filter(named).length === 1) {
      card = card.parentElement;
    }
    if (card.textContent.includes(title)) return button;
  }
  return null;`;

function cardButton(title, label, timeoutMs = 30000) {
  return waitForElement(s, CARD_BUTTON, [title, label], { what: `"${label}" on the card of "${title}"`, timeoutMs });
}

/** The toast (a live region) that reads `heading` and `text`. */
function toast(heading, text) {
  return waitForElement(
    s,
    `const [heading, text] = arguments;
    return [...document.querySelectorAll('[role=status], [role=alert]')]
      .find((t) => t.textContent.includes(heading) && t.textContent.includes(text)) ?? null;`,
    [heading, text],
    { what: `the toast "${heading}" of "${text}"` },
  ).catch(withScreen(s));
}

/** The unread count the bell shows (0 when it shows none, 10 for "9+"). */
async function bellCount() {
  const text = await s.execute(`const bell = [...document.querySelectorAll('button')]
      .find((b) => b.title === 'Notification Center' || b.getAttribute('aria-label')?.startsWith('Notification Center'));
    return bell === undefined ? null : bell.textContent;`);
  assert.notEqual(text, null, 'the bell of the portal');
  const count = /(\d+)(\+?)/.exec(text);
  return count === null ? 0 : count[2] === '+' ? 10 : Number(count[1]);
}

/** Answers the objective questions in the player and submits. */
async function sitQuiz(choices) {
  await waitForText(`Question 1 of ${QUIZ.questions}`, 'the first question', 20000);
  for (const [n, choice] of choices.entries()) {
    await clickElement(s, await findElement(s, 'css selector', `[data-testid=exam-nav-${n + 1}]`));
    await waitForText(`Question ${n + 1} of ${QUIZ.questions}`, `question ${n + 1}`);
    const options = await s.cmd('POST', '/elements', { using: 'css selector', value: '[data-testid=exam-option]' });
    await clickElement(s, Object.values(options[choice])[0]);
    await waitFor(
      () => s.execute(`return document.querySelectorAll('[data-testid=exam-option][aria-pressed=true]').length === 1`),
      { what: `the answer to question ${n + 1} chosen` },
    );
  }
  await clickButton(s, 'Submit Exam');
  await clickButton(s, 'Yes, Submit', { dialog: 'Ready to Submit?' });
}

/** The result screen of a submission kept on the device; back to the portal. */
async function queuedResult(heading, badge) {
  await waitForText(heading, 'the result screen', 30000);
  await waitForText(badge, 'the result while offline');
  // The result screen releases the lockdown of the objective part.
  await inPage(s, 'await surface.kiosk.settled();');
  await clickButton(s, 'Back to Dashboard');
  await portalShown(s);
}

/** Signs the candidate out through the portal's "Sign Out?" dialog. */
async function signOutFromPortal(name, connectionLine) {
  await clickButton(s, 'Sign Out');
  const dialog = await waitForElement(
    s,
    `return [...document.querySelectorAll('[role=dialog], [role=alertdialog], dialog[open]')].find((d) =>
      d.getAttribute('aria-label') === 'Sign Out?' ||
      (d.getAttribute('aria-labelledby') ?? '').split(' ').some((id) => document.getElementById(id)?.textContent.trim() === 'Sign Out?'),
    ) ?? null;`,
    [],
    { what: 'the "Sign Out?" dialog' },
  );
  const text = await textOf(dialog);
  assert.match(text, new RegExp(`This will sign out ${name} and return to the login screen\\.`));
  assert.ok(text.includes(connectionLine), `the dialog reads "${connectionLine}": ${text}`);
  await clickButton(s, 'Sign Out', { dialog: 'Sign Out?' });
  await waitFor(async () => (await inPage(s, 'return account.sessionService().getState().screen;')) === 'login', {
    what: 'the sign-in screen',
    timeoutMs: 30000,
  });
}

async function receipts(examId) {
  return (await portal.query(`/__control/exams/submissions?examId=${encodeURIComponent(examId)}`)).submissions;
}

// ---------------------------------------------------------------------------

let kwame;
let ama;
/** Submission id by candidate and exam, read from the device's queue. */
const queued = {};

test('Kwame syncs, sits an objective exam and a practical assignment with the portal gone, and signs out with both queued', { timeout: 4 * 60_000 }, async () => {
  s = await openExamHost(driver, portal);
  kwame = await signInStudent(s, KWAME);
  await portal.control('/__control/exams', {
    id: ESSAY.id,
    title: ESSAY.title,
    subdomain: KWAME.subdomain,
    classId: kwame.classId,
    subjectName: 'Computing',
    duration: 30,
    totalScore: 20,
    assessmentType: 'ASSIGNMENT_CBP',
    status: 'PUBLISHED',
    window: { opensInHours: -1, closesInHours: 48 },
    questions: [
      { id: `${ESSAY.id}-t1`, body: '<p>Describe your school in one sentence.</p>', orderIndex: 1, scoreValue: 20, questionType: 'PRACTICAL' },
    ],
  });
  await enterExamRoom(s);
  // The quiet sync on opening brings the packages down.
  await openTab('Test & Exam Hub');
  await cardButton(QUIZ.title, 'Start Examination');
  assert.equal(await s.execute(CARD_BUTTON, [ESSAY.title, 'Start Examination']), null, 'no assignment among the tests');
  await openTab('Assignment Hub');
  await cardButton(ESSAY.title, 'Start Assignment');
  assert.equal(await s.execute(CARD_BUTTON, [QUIZ.title, 'Start Assignment']), null, 'no test among the assignments');
  assert.equal(await bellCount(), 0);

  await goOffline();
  await waitForText('Offline Mode Active', 'the connection badge offline');
  await waitFor(
    () =>
      s.execute(`return [...document.querySelectorAll('button')]
        .some((b) => b.textContent.trim() === 'Offline Mode' && b.disabled);`),
    { what: 'the disabled "Offline Mode" sync button' },
  );

  await openTab('Test & Exam Hub');
  await clickElement(s, await cardButton(QUIZ.title, 'Start Examination'));
  await sitQuiz(QUIZ.choices);
  await queuedResult('Exam Submitted!', 'Submission Queued');

  await openTab('Assignment Hub');
  await clickElement(s, await cardButton(ESSAY.title, 'Start Assignment'));
  const page = await waitForElement(s, `return document.querySelector('[role=textbox][aria-label=Document]');`, [], {
    what: 'the word processor',
    timeoutMs: 20000,
  });
  await s.cmd('POST', `/element/${page}/value`, { text: ESSAY.text });
  await waitForText('Saved ✓', 'the saved work');
  await clickButton(s, 'Submit Exam');
  await clickButton(s, 'Review & Submit');
  await s.cmd('POST', `/element/${await findElement(s, 'css selector', 'input[placeholder="Type SUBMIT"]')}/value`, {
    text: 'SUBMIT',
  });
  await clickButton(s, 'Confirm & Submit');
  await queuedResult('Practical Assignment Submitted!', 'Awaiting Teacher Evaluation');

  const mine = await pending();
  assert.deepEqual(mine.map((p) => [p.studentId, p.examId, p.status]).sort(), [
    [kwame.id, ESSAY.id, 'pending_sync'],
    [kwame.id, QUIZ.id, 'pending_sync'],
  ]);
  queued.kwame = Object.fromEntries(mine.map((p) => [p.examId, p.id]));

  await signOutFromPortal(
    KWAME.name,
    'Offline — unsynced work is securely saved in local storage and will sync once connected.',
  );
  assert.deepEqual((await pending()).map((p) => p.id).sort(), Object.values(queued.kwame).sort(), 'still queued');
  stage = 1;
});

test('Ama sits the same exam on the same device offline; when the portal comes back every submission arrives once', { timeout: 4 * 60_000 }, async () => {
  reached(1);
  // Her copy of the paper comes from the portal, which takes no submissions
  // meanwhile: Kwame's stay queued.
  await goOnline({ refuseSubmissions: true });
  ama = await signInStudent(s, AMA);
  await enterExamRoom(s);
  await waitForText('Cloud Connected', 'the connection badge online');
  await openTab('Test & Exam Hub');
  // After her quiet sync's queue run, which waits out the refused uploads' retries.
  await cardButton(QUIZ.title, 'Start Examination', 60000);
  await goOffline();
  await waitForText('Offline Mode Active', 'the connection badge offline');
  await clickElement(s, await cardButton(QUIZ.title, 'Start Examination'));
  await sitQuiz([1, 1, 1]);
  await queuedResult('Exam Submitted!', 'Submission Queued');
  const all = await pending();
  assert.equal(all.length, 3, JSON.stringify(all));
  queued.ama = { [QUIZ.id]: all.find((p) => p.studentId === ama.id && p.examId === QUIZ.id)?.id };
  assert.ok(queued.ama[QUIZ.id], 'her submission is queued');

  await goOnline({
    whileOffline: async () => {
      for (const examId of [QUIZ.id, ESSAY.id]) {
        assert.deepEqual(await receipts(examId), [], `nothing of ${examId} reached the portal yet`);
      }
    },
  });
  await waitForText('Cloud Connected', 'the connection badge online');
  await clickElement(
    s,
    await waitForElement(
      s,
      `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sync Assessments' && !b.disabled) ?? null;`,
      [],
      { what: 'the "Sync Assessments" button enabled' },
    ),
  );
  await waitFor(async () => (await pending()).length === 0, { what: 'the queue emptied', timeoutMs: 60000 });

  const expected = [
    [QUIZ.id, kwame.id, queued.kwame[QUIZ.id]],
    [QUIZ.id, ama.id, queued.ama[QUIZ.id]],
    [ESSAY.id, kwame.id, queued.kwame[ESSAY.id]],
  ];
  for (const examId of [QUIZ.id, ESSAY.id]) {
    const rows = await receipts(examId);
    const wanted = expected.filter(([exam]) => exam === examId);
    assert.deepEqual(
      rows.map((r) => [r.examId, r.studentId, r.submissionId]).sort(),
      wanted.sort(),
      `one row per submission of ${examId}, none other: ${JSON.stringify(rows)}`,
    );
    for (const row of rows) {
      assert.equal(row.accepted, true, `${row.submissionId} stored`);
      assert.notEqual(row.status, null, `${row.submissionId} stored`);
    }
  }
  stage = 2;
});

test('a grade and a reset by the teacher reach Kwame as toasts, in the bell and the history; "Retake Now" reopens the exam', { timeout: 4 * 60_000 }, async () => {
  reached(2);
  await signOutFromPortal(AMA.name, 'Online — any pending submissions will sync automatically before sign-out.');
  await signInStudent(s, KWAME);
  await enterExamRoom(s);
  // The quiz was graded on arrival: the quiet sync brings the grade in.
  await waitFor(async () => (await bellCount()) === 1, { what: 'the quiz grade in the bell', timeoutMs: 30000 });

  await portal.control('/__control/exams/grade', {
    submissionId: queued.kwame[ESSAY.id],
    score: 15,
    remark: 'Clear and well organised.',
  });
  await clickButton(s, 'Sync Assessments');
  await toast('Assessment Graded', ESSAY.title);
  await waitFor(async () => (await bellCount()) === 2, { what: 'the bell counting the new grade' });
  await openTab('Submission History');
  await waitForText('Practical Award: 15 / 20 pts (75%)', 'the graded practical card');
  await waitForText('Graded (PASS)', 'the badge of the graded practical card');

  await openTab('Test & Exam Hub');
  await portal.control('/__control/exams/reset', { examId: QUIZ.id, studentId: kwame.id, reason: RESET_REASON });
  await clickButton(s, 'Sync Assessments');
  const retake = await toast('Retake Required', `“${RESET_REASON}”`);
  assert.match(await textOf(retake), /Examiner Note:/);
  await waitFor(async () => (await bellCount()) === 3, { what: 'the bell counting the reset' });
  // The paper is downloaded again by the same sync.
  await cardButton(QUIZ.title, 'Start Examination');
  const retakeNow = await s.execute(
    `return [...arguments[0].querySelectorAll('button')].find((b) => b.textContent.trim() === 'Retake Now') ?? null;`,
    [{ [ELEMENT]: retake }],
  );
  assert.notEqual(retakeNow, null, 'the toast offers "Retake Now"');
  await clickElement(s, Object.values(retakeNow)[0]);
  await waitForText(`Question 1 of ${QUIZ.questions}`, 'the quiz reopened in the player', 20000);
  await waitForElement(s, `return document.querySelector('[data-testid=exam-clock]');`, [], { what: 'the exam clock' });
  stage = 3;
});
