// The application shell inside the real host, on a device that has never
// been used: the welcome guide, connecting the demo school by its portal
// code, the teacher's frame with its navigation and theme, and landing back
// in the workspace (theme kept) after the host restarts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPortal } from './portal.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

let driver;
let portal;

before(async () => {
  // A device of its own: the host inherits these through the driver.
  const device = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'korvane-shell-device-'));
  for (const [name, folder] of [
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_STATE_HOME', 'state'],
  ]) {
    process.env[name] = join(device, folder);
  }
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
});

async function openHost() {
  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', portal.baseUrl, '--exam-service-base-url', portal.baseUrl],
  });
  await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
    what: 'the automation surface',
  });
  await run(s, 'await window.__KORVANE_AUTOMATION__.account.ready();');
  return s;
}

async function run(s, body) {
  const result = await s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })()
      .then((value) => done({ value: value ?? null }), (e) => done({ error: String(e && e.stack || e) }));`);
  if (result.error) throw new Error(result.error);
  return result.value;
}

// Page-side helpers: find by visible text or label, type the way a user does
// (through the native setter, so React sees it), click.
const HELPERS = `
  const byText = (selector, text) => [...document.querySelectorAll(selector)]
    .find((el) => (el.getAttribute('aria-label') ?? el.textContent).trim().includes(text));
  const click = (text) => {
    const el = byText('button', text);
    if (!el) throw new Error('no button ' + text);
    el.click();
  };
  const type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const settle = () => new Promise((r) => setTimeout(r, 80));
`;

async function waitForRole(s, role) {
  await waitFor(
    () => s.execute(`return document.querySelector('[data-testid=workspace][data-role="${role}"]') !== null`),
    { what: `the ${role} workspace` },
  );
}

const theme = (s) => s.execute('return document.documentElement.getAttribute("data-theme")');

test('a fresh device connects by portal code, signs in, and comes back to the workspace after a restart', async () => {
  const s = await openHost();
  try {
    await s.waitForText('Guide 1 of 3');
    await run(s, `${HELPERS}
      click('Skip'); await settle();
      click('Teacher, Class Teacher or Student'); await settle();
      type(document.querySelector('main input'), 'Brookfield.varnelportal.com');
      await settle();
      click('Connect & Continue to Sign In');`);
    await s.waitForText('Welcome to Brookfield');

    await run(s, `${HELPERS}
      const another = byText('button', 'Sign in with another account');
      if (another) { another.click(); await settle(); }
      type(document.querySelector('input[autocomplete="username"]'), 'ngozi.okafor@brookfield.example');
      type(document.querySelector('input[autocomplete="current-password"]'), 'Teacher@2026');
      await settle();
      [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Sign In').click();`);
    await waitForRole(s, 'TEACHER');
    const nav = await s.execute(
      'return document.querySelector(\'nav[aria-label="Workspace navigation"]\')?.innerText ?? ""',
    );
    for (const label of ['Dashboard', 'Class Room', 'Subject Teaching', 'Notifications']) {
      assert.ok(nav.includes(label), `the teacher's navigation has ${label}`);
    }

    await run(s, `${HELPERS}
      const toggle = [...document.querySelectorAll('[data-testid=workspace] header button')]
        .find((el) => ['Light', 'Dark'].includes(el.textContent.trim()));
      toggle.click();`);
    await waitFor(async () => (await theme(s)) === 'neon-dark', { what: 'the dark theme' });
  } finally {
    await s.quit();
  }

  const again = await openHost();
  try {
    await waitForRole(again, 'TEACHER');
    assert.equal(await theme(again), 'neon-dark', 'the theme outlived the restart');
    const session = await run(
      again,
      'return window.__KORVANE_AUTOMATION__.account.sessionService().getState().session.user.email;',
    );
    assert.equal(session, 'ngozi.okafor@brookfield.example');
  } finally {
    await again.quit();
  }
});
