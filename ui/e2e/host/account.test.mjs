// Sign-in inside the real host against the demo portal: the form with each
// role, the session restored after a restart with its token sealed by the
// host's secrets facility (key-file backend), no secret in any stored byte,
// two-factor, a revoked session signed out on its next request, and a saved
// profile tapped with the portal stopped.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startPortal } from './portal.mjs';
import { Session, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;

function dataFolder() {
  const base = process.env.XDG_DATA_HOME;
  assert.ok(base, 'the tests run with XDG_DATA_HOME in a sandbox');
  return join(base, 'com.varnelportal.korvane');
}

/** Every byte under a folder, as Latin-1 text. */
function allBytes(folder) {
  let text = '';
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) text += readFileSync(join(entry.parentPath, entry.name)).toString('latin1');
  }
  return text;
}

async function openHost(portal, code) {
  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', portal.baseUrl, '--exam-service-base-url', portal.baseUrl],
  });
  await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
    what: 'the automation surface',
  });
  await run(s, `await account.ready();
    if (${JSON.stringify(code)} !== null && account.sessionService().getState().screen !== 'workspace') {
      await account.sessionService().provision(${JSON.stringify(code)});
      account.sessionService().showLogin();
    }`);
  return s;
}

/** Waits for the workspace frame of a role. */
async function waitForRole(s, role) {
  await waitFor(
    () => s.execute(`return document.querySelector('[data-testid=workspace][data-role="${role}"]') !== null`),
    { what: `the ${role} workspace` },
  );
}

async function run(s, body) {
  const result = await s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => { const account = window.__KORVANE_AUTOMATION__.account; ${body} })()
      .then((value) => done({ value: value ?? null }), (e) => done({ error: String(e && e.stack || e), message: String(e && e.message) }));`);
  if (result.error) throw new Error(result.error + ' ' + (result.message ?? ''));
  return result.value;
}

// Fills the form the way typing does (through the input's native setter, so
// React sees the change) and submits it.
async function signInWithForm(s, identifier, password, campusLabel) {
  await run(s, `
    const byText = (selector, text) => [...document.querySelectorAll(selector)]
      .find((el) => el.textContent.trim() === text);
    // The sign-in screen renders a moment after the session service shows it.
    for (let i = 0; i < 200 && !document.querySelector('input[autocomplete="current-password"]')
      && !byText('button', 'Sign in with another account'); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const another = byText('button', 'Sign in with another account');
    if (another) { another.click(); await new Promise((r) => setTimeout(r, 50)); }
    const set = (el, value) => {
      if (!el) throw new Error('the sign-in form is not on screen: ' + document.body.innerText.slice(0, 400));
      const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    };
    const campus = document.querySelector('select');
    if (campus && ${JSON.stringify(campusLabel ?? null)} !== null) {
      const option = [...campus.options].find((o) => o.textContent === ${JSON.stringify(campusLabel ?? '')});
      set(campus, option.value);
    }
    set(document.querySelector('input[autocomplete="username"]'), ${JSON.stringify(identifier)});
    set(document.querySelector('input[autocomplete="current-password"]'), ${JSON.stringify(password)});
    await new Promise((r) => setTimeout(r, 50));
    byText('button', 'Sign In').click();`);
}

async function clickButton(s, name) {
  await run(s, `const button = [...document.querySelectorAll('button')]
      .find((el) => (el.getAttribute('aria-label') ?? el.textContent.trim()).includes(${JSON.stringify(name)}));
    if (!button) throw new Error('no button ' + ${JSON.stringify(name)});
    button.click();`);
}

let portal;

before(async () => {
  useFreshDevice('account');
  // The key-file backend, whatever keyring the machine may run.
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
});

test('each role signs in through the form; the session survives a restart with no secret stored in the clear', async () => {
  const accounts = [
    ['director@brookfield.example', 'Director@2026', 'DIRECTOR', 'School Director'],
    ['admin.college@brookfield.example', 'Admin@2026', 'ADMIN', 'Secondary Campus'],
    ['BFP/2021/014', 'Student@2026', 'STUDENT'],
    ['ngozi.okafor@brookfield.example', 'Teacher@2026', 'TEACHER'],
  ];
  let token;
  const s = await openHost(portal, 'brookfield');
  try {
    for (const [index, [identifier, password, role, campus]] of accounts.entries()) {
      await s.waitForText('Welcome to');
      await signInWithForm(s, identifier, password, campus);
      await waitForRole(s, role);
      if (index < accounts.length - 1) await clickButton(s, 'Log out');
    }
    token = await run(s, 'return account.sessionService().getState().session.token;');
    assert.ok(token.length > 20);
  } finally {
    await s.quit();
  }

  const folder = dataFolder();
  const stored = allBytes(folder);
  assert.ok(stored.includes('korvane_active_session_v1'), 'the session was stored');
  for (const secret of [token, 'Teacher@2026', 'Student@2026', 'Director@2026', 'Admin@2026']) {
    assert.equal(stored.includes(secret), false, 'no token or password in the clear');
  }
  const key = statSync(join(folder, 'secret.key'));
  assert.equal(key.mode & 0o777, 0o600, 'the key file is readable by the user only');

  const again = await openHost(portal, null);
  try {
    await waitForRole(again, 'TEACHER');
    const restored = await run(again, 'return account.sessionService().getState().session.token;');
    assert.equal(restored, token, 'the sealed token opens again after a restart');
    await clickButton(again, 'Log out');
    await again.waitForText('Welcome to');
  } finally {
    await again.quit();
  }
});

test('two-factor sign-in, then a revoked session is signed out on its next request', async () => {
  const s = await openHost(portal, 'hillcrest');
  try {
    await signInWithForm(s, 'admin@hillcrest.example', 'Admin@2026');
    await s.waitForText('Authenticator / Backup Code');
    await run(s, `const field = [...document.querySelectorAll('input')].find((el) => el.autocomplete === 'one-time-code');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'HC2X-7L4D');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 50));
      [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Sign In').click();`);
    await waitForRole(s, 'ADMIN');

    await portal.control('/__control/account-state', {
      subdomain: 'hillcrest',
      identifier: 'admin@hillcrest.example',
      state: 'SESSION_REVOKED',
    });
    await run(s, 'await account.requestProfile().catch(() => null);');
    await s.waitForText('Welcome to');
    const banner = await s.execute(
      'return document.querySelector("[data-testid=account-banner]")?.textContent ?? ""',
    );
    assert.ok(banner.trim().length > 0, 'the banner shows why the session ended');
    const profile = await run(s, `return account.sessionService().getState().savedProfiles
      .find((p) => p.identifier === 'admin@hillcrest.example');`);
    assert.equal(profile.rememberedPassword, undefined);
    assert.equal(profile.lastSession, undefined);
  } finally {
    await s.quit();
  }
});

test('a saved profile signs in offline from its last session when the portal is stopped', async () => {
  const own = await startPortal();
  const s = await openHost(own, 'hillcrest');
  try {
    await signInWithForm(s, 'HCA/2022/034', 'Student@2026');
    await waitForRole(s, 'STUDENT');
    const name = await run(s, 'return account.sessionService().getState().session.user.name;');
    await clickButton(s, 'Log out');
    await s.waitForText('View saved profiles');
    await clickButton(s, 'View saved profiles');
    await own.stop();
    await clickButton(s, name);
    await waitForRole(s, 'STUDENT');
  } finally {
    await s.quit();
    await own.stop();
  }
});
