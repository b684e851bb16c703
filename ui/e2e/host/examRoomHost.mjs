// What the Exam Room's host tests share: a host started against the demo
// portal (its exam service included), code run in its page with the
// automation surface, the one host process to kill, and the way into the
// Exam Room from a student's workspace.
import assert from 'node:assert/strict';
import { Session, hostPids, waitFor } from './webdriver.mjs';

/**
 * Runs `body` in the page with `surface` (the automation surface), `account`
 * and `args` in scope; resolves with what it returns.
 */
export async function inPage(s, body, args = {}) {
  const result = await s.executeAsync(
    `const [args, done] = arguments;
    (async () => { const surface = window.__KORVANE_AUTOMATION__; const { account } = surface; ${body} })()
      .then((value) => done({ value: value ?? null }), (e) => done({ error: String(e && e.stack || e) }));`,
    [args],
  );
  if (result.error) throw new Error(result.error);
  return result.value;
}

/** A host on the demo portal, its account layer ready. */
export async function openExamHost(driver, portal) {
  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', portal.baseUrl, '--exam-service-base-url', portal.baseUrl],
  });
  await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
    what: 'the automation surface',
  });
  await inPage(s, 'await account.ready();');
  return s;
}

/** The pid of the one host process the driver runs. */
export function onlyHostPid(driver) {
  const pids = hostPids(driver.pid);
  assert.equal(pids.length, 1, `one host process (${pids.join(', ')})`);
  return pids[0];
}

/** Presses "Launch Offline CBT Exam Room" in the student's workspace, once it is there. */
export function launchExamRoom(s, timeoutMs = 20000) {
  return waitFor(
    () =>
      s.execute(`const button = [...document.querySelectorAll('[data-testid=workspace] button')]
        .find((b) => b.textContent.trim() === 'Launch Offline CBT Exam Room');
      if (button) button.click();
      return button !== undefined;`),
    { what: 'the Exam Room button of the workspace', timeoutMs },
  );
}

/** Waits for the Exam Room (restored with the session after a restart). */
export async function examRoomShown(s) {
  await waitFor(() => s.execute(`return document.querySelector('[data-testid=exam-room]') !== null`), {
    what: 'the Exam Room',
    timeoutMs: 20000,
  });
}

/** Signs a student in (unless the session restored is theirs) and returns their Exam Room ids. */
export async function signInStudent(s, student) {
  await inPage(
    s,
    `const service = account.sessionService();
    const { screen, session } = service.getState();
    if (screen !== 'workspace' || session?.user.admissionNumber !== args.identifier) {
      if (screen === 'workspace') await service.signOut();
      await service.provision(args.subdomain);
      await service.signIn(args);
    }`,
    { subdomain: student.subdomain, identifier: student.identifier, password: student.password },
  );
  return inPage(s, `const { user } = account.sessionService().getState().session;
    return { id: user.studentProfileId || user.id, userId: user.id, classId: user.classId ?? null, armId: user.classArmId ?? null };`);
}

// How WebDriver hands over an element a script returned, and takes one as an argument.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** The WebDriver id of the first element `using`/`value` finds. */
export async function findElement(s, using, value) {
  const found = await s.cmd('POST', '/element', { using, value });
  return Object.values(found)[0];
}

/** Waits until `script` (run with `args`) returns an element; resolves with its WebDriver id. */
export async function waitForElement(s, script, args = [], { what = 'the element', timeoutMs = 15000 } = {}) {
  const found = await waitFor(() => s.execute(script, args), { what, timeoutMs });
  return found[ELEMENT];
}

/**
 * A WebDriver click on the element with that id, once it stays where it is:
 * a window that leaves or enters the exam lockdown is resized under the
 * page, and a click aimed at the old place lands beside the element.
 */
export async function clickElement(s, id) {
  let last = null;
  await waitFor(
    async () => {
      const rect = await s.execute(
        `const r = arguments[0].getBoundingClientRect();
        return [r.x, r.y, r.width, r.height, innerWidth, innerHeight].join(' ');`,
        [{ [ELEMENT]: id }],
      );
      const still = rect === last;
      last = rect;
      return still;
    },
    { what: 'the element to stay in place', intervalMs: 100 },
  );
  return s.cmd('POST', `/element/${id}/click`, {});
}

/**
 * Clicks the enabled button named `name` (its text, else its label or tooltip),
 * inside the open dialog titled `dialog` when one is given.
 */
export async function clickButton(s, name, { dialog = null, timeoutMs = 15000 } = {}) {
  const id = await waitForElement(
    s,
    `const [name, dialog] = arguments;
    const titled = (d) => (d.getAttribute('aria-labelledby') ?? '').split(' ')
      .some((id) => document.getElementById(id)?.textContent.trim() === dialog);
    const scopes = dialog === null
      ? [document]
      : [...document.querySelectorAll('[role=dialog], [role=alertdialog], dialog[open]')]
          .filter((d) => d.getAttribute('aria-label') === dialog || titled(d));
    const named = (b) => b.textContent.trim() === name
      || (b.textContent.trim() === '' && (b.getAttribute('aria-label') ?? b.title) === name);
    for (const scope of scopes) {
      const button = [...scope.querySelectorAll('button')].find((b) => named(b) && !b.disabled);
      if (button) return button;
    }
    return null;`,
    [name, dialog],
    { what: `the button "${name}"${dialog === null ? '' : ` of "${dialog}"`}`, timeoutMs },
  );
  await clickElement(s, id);
}

// True while the exam portal ("Assessment Hub") is on screen.
const PORTAL_ON_SCREEN = `[...document.querySelectorAll('h1, h2, [role=heading]')]
  .some((h) => h.textContent.trim() === 'Assessment Hub' && !h.closest('[data-testid=workspace]'))`;

/** Waits for the exam portal ("Assessment Hub"). */
export async function portalShown(s, timeoutMs = 20000) {
  await waitFor(() => s.execute(`return ${PORTAL_ON_SCREEN};`), {
    what: 'the exam portal ("Assessment Hub")',
    timeoutMs,
  }).catch(withScreen(s));
}

/** For a failed wait: the error with what the screen read instead. */
export function withScreen(s) {
  return async (error) => {
    const shown = await s.execute('return document.body.innerText').catch(() => '');
    throw new Error(`${error.message}; the screen read: ${shown.replace(/\s+/g, ' ').slice(0, 1500)}`);
  };
}

/**
 * From the student's workspace into the Exam Room ("Launch Offline CBT Exam
 * Room"); a student who signed out in the Exam Room is brought back to it at once.
 */
export async function enterExamRoom(s, timeoutMs = 20000) {
  await waitFor(
    () =>
      s.execute(`if (${PORTAL_ON_SCREEN}) return true;
        const button = [...document.querySelectorAll('[data-testid=workspace] button')]
          .find((b) => b.textContent.trim() === 'Launch Offline CBT Exam Room');
        if (button) button.click();
        return false;`),
    { what: 'the exam portal ("Assessment Hub") from the workspace', timeoutMs },
  ).catch(withScreen(s));
}

/** A host on the demo portal with `student` signed in and the exam portal on screen. */
export async function openPortalAs(driver, portal, student) {
  const s = await openExamHost(driver, portal);
  try {
    await signInStudent(s, student);
    await enterExamRoom(s);
    return s;
  } catch (error) {
    await s.quit();
    throw error;
  }
}

/**
 * Publishes a practical exam of one task (no file demanded) for `schoolId`,
 * open from an hour ago for a day; resolves with its title.
 */
export async function publishPracticalExam(portal, { id, title, schoolId, subjectName, body }) {
  await portal.control('/__control/exams', {
    id,
    title,
    schoolId,
    subjectName,
    duration: 30,
    totalScore: 10,
    assessmentType: 'CBP',
    status: 'PUBLISHED',
    window: { opensInHours: -1, closesInHours: 24 },
    questions: [{ id: `${id}-t1`, body, orderIndex: 1, scoreValue: 10, questionType: 'PRACTICAL' }],
  });
  return title;
}
