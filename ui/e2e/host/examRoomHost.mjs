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
