// Live notifications inside the real host against the demo portal: a notice
// posted while the window is out of sight is toasted once by the host's
// poller and listed once by the notification centre (the centre's refresh
// after the host's event records it without a second pop-up), and a session
// revoked on the portal signs the UI out with the banner.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPortal } from './portal.mjs';
import { Session, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';
import { useToastCapture } from './toastCapture.mjs';

let driver;
let portal;
let capture;

const titles = () => capture.toasts().map((t) => t.summary);

before(async () => {
  useFreshDevice('notifications');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  capture = await useToastCapture();
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
  await capture?.stop();
});

async function run(s, body) {
  const result = await s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => { const account = window.__KORVANE_AUTOMATION__.account; ${body} })()
      .then((value) => done({ value: value ?? null }), (e) => done({ error: String(e && e.stack || e) }));`);
  if (result.error) throw new Error(result.error);
  return result.value;
}

/** A host signed in as the parent, with the centre's first refresh done. */
async function signedInHost() {
  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', portal.baseUrl, '--exam-service-base-url', portal.baseUrl],
  });
  await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
    what: 'the automation surface',
  });
  await run(
    s,
    `await account.ready();
     const service = account.sessionService();
     await service.provision('brookfield');
     await service.signIn({ subdomain: 'brookfield', identifier: 'chinedu.okonkwo@example.com', password: 'Parent@2026' });`,
  );
  await waitFor(() => s.execute('return document.querySelector("[data-testid=workspace][data-role=PARENT]") !== null'), {
    what: 'the parent workspace',
  });
  await openCentre(s);
  await waitFor(() => s.execute('return document.querySelectorAll("[data-testid=notification-item]").length > 0'), {
    what: 'the first list',
  });
  return s;
}

async function openCentre(s) {
  await s.execute(`document.querySelector('button[aria-label="Announcements & Notifications"]').click();`);
  await waitFor(() => s.execute('return document.querySelector("[data-testid=notification-centre]") !== null'), {
    what: 'the notification centre',
  });
}

/** Titles the centre lists, as shown. */
function listedTitles(s) {
  return s.execute(
    'return [...document.querySelectorAll("[data-testid=notification-item] h3")].map((h) => h.textContent)',
  );
}

/**
 * Wakes the host's poller the way a registration does: the same user, token
 * and list address again (seen ids and the primed state are kept).
 */
async function wakePoller(s) {
  const outcome = await run(
    s,
    `const session = account.sessionService().getState().session;
     const campus = session.activeCampusId;
     const url = ${JSON.stringify(`${portal.baseUrl}/api/portal/notifications`)}
       + (campus ? '?campusId=' + encodeURIComponent(campus) : '');
     return window.__KORVANE_INTERNALS__.invoke('set_notification_session', {
       userId: session.user.id, token: session.token, notificationsUrl: url, seenIds: [] });`,
  );
  assert.equal(outcome, null);
}

async function sendToBackground(s) {
  const reply = await s.invoke('window_minimize');
  assert.ok(reply.ok, `the window minimizes: ${reply.error}`);
  await waitFor(async () => (await s.invoke('window_state')).value?.minimized === true, {
    what: 'the minimized window',
  });
}

test('a notice posted while the window is minimized is toasted once and listed once', async () => {
  const s = await signedInHost();
  try {
    const before = await listedTitles(s);
    // The poller has primed itself on the first list, so only newer notices are toasted.
    await wakePoller(s);
    await new Promise((r) => setTimeout(r, 1500));
    const quietStart = capture.toasts().length;

    await sendToBackground(s);
    const title = `Early closing ${Date.now()}`;
    await portal.control('/__control/notifications', {
      subdomain: 'brookfield',
      audience: ['PARENT'],
      title,
      body: 'School closes at noon on Friday.',
    });
    await wakePoller(s);

    await waitFor(() => titles().includes(title), { timeoutMs: 20000, what: 'the toast' });
    await waitFor(async () => (await listedTitles(s)).includes(title), { what: 'the listed notice' });
    // Another poll and the centre's own refreshes find nothing new to announce.
    await wakePoller(s);
    await run(s, 'window.dispatchEvent(new Event("focus"));');
    await new Promise((r) => setTimeout(r, 2500));

    assert.equal(titles().filter((t) => t === title).length, 1, 'one toast for the notice');
    assert.equal(capture.toasts().find((t) => t.summary === title).body, 'School closes at noon on Friday.');
    assert.equal(capture.toasts().length - quietStart, 1, 'nothing else was toasted');
    const listed = await listedTitles(s);
    assert.equal(listed.filter((t) => t === title).length, 1, 'listed once');
    assert.equal(listed.length, before.length + 1);
  } finally {
    await s.quit();
  }
});

test('a session revoked on the portal signs the UI out with the banner', async () => {
  const s = await signedInHost();
  try {
    await sendToBackground(s);
    const users = await portal.query('/__control/users?subdomain=brookfield');
    const parent = users.users.find((u) => u.email === 'chinedu.okonkwo@example.com');
    assert.ok(parent, 'the demo parent exists');
    await portal.control('/__control/account-state', { userId: parent.id, state: 'SESSION_REVOKED' });
    await wakePoller(s);

    await waitFor(() => titles().includes('Varnel Korvane · Access Revoked'), {
      timeoutMs: 20000,
      what: 'the revocation toast',
    });
    await waitFor(() => s.execute('return document.querySelector("[data-testid=workspace]") === null'), {
      what: 'the workspace to close',
    });
    await s.waitForText('Your session was revoked. Please sign in again.');
    await s.waitForText('Dismiss');
    const screen = await run(s, 'return account.sessionService().getState().screen;');
    assert.equal(screen, 'login');
  } finally {
    await s.quit();
  }
});
