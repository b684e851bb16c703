// The application shell inside the real host, on a device that has never
// been used: the welcome guide, connecting the demo school by its portal
// code, the teacher's frame with its navigation and theme, landing back in
// the workspace (theme kept) after the host restarts, registering a new
// school portal and a parent, and the frame with the portal gone and the
// device offline.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPortal } from './portal.mjs';
import { Session, startDriver, useFreshDevice, useNetworkSwitch, waitFor } from './webdriver.mjs';

let driver;
let portal;
let network;

before(async () => {
  useFreshDevice('shell');
  network = useNetworkSwitch();
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
});

async function openHost(target = portal) {
  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', target.baseUrl, '--exam-service-base-url', target.baseUrl],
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
    if (!el) throw new Error('no field for ' + value);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const field = (label) => {
    const found = [...document.querySelectorAll('label')]
      .find((el) => el.textContent.trim().startsWith(label));
    return found?.control ?? found?.querySelector('input') ?? null;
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

async function signIn(s, identifier, password) {
  await run(s, `${HELPERS}
    const another = byText('button', 'Sign in with another account');
    if (another) { another.click(); await settle(); }
    type(document.querySelector('input[autocomplete="username"]'), ${JSON.stringify(identifier)});
    type(document.querySelector('input[autocomplete="current-password"]'), ${JSON.stringify(password)});
    await settle();
    [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Sign In').click();`);
}

const identifierOnForm = (s) =>
  s.execute('return document.querySelector(\'input[autocomplete="username"]\')?.value ?? null');

test('a new school portal and a parent register in the host and sign in', async () => {
  const s = await openHost();
  try {
    // The teacher of the first test is still signed in on this device.
    await waitForRole(s, 'TEACHER');
    await run(s, `${HELPERS} click('Log out');`);
    await s.waitForText('Switch School');
    await run(s, `${HELPERS} click('Switch School');`);
    await s.waitForText('Connect School');
    await run(s, `${HELPERS}
      click('Register New School'); await settle();
      type(field('Official School Name'), 'Lakeside Academy');
      type(field('Official School Email'), 'office@lakeside.example');
      type(field('Portal Subdomain Code'), 'lakeside');
      type(field('Administrator Full Name'), 'Tunde Bakare');
      type(field('Login Email Address'), 'tunde@lakeside.example');
      type(field('Account Password'), 'Lakeside@2026');
      await settle();
      click('Send 6-Digit Code to School Email');`);
    await s.waitForText('6-digit confirmation code sent to office@lakeside.example');
    const { messages } = await portal.query('/__control/mailbox');
    const code = messages.filter((m) => m.to === 'office@lakeside.example').at(-1).secret;
    await run(s, `${HELPERS}
      type(document.querySelector('main input'), ${JSON.stringify(code)});
      await settle();
      click('Confirm Code & Get Dedicated Domain');`);
    await s.waitForText('Lakeside Academy Is Ready!');
    await run(s, `${HELPERS} click('Continue in App (Go to Login)');`);
    await s.waitForText('Welcome to Lakeside Academy');
    assert.equal(await identifierOnForm(s), 'tunde@lakeside.example');
    await signIn(s, 'tunde@lakeside.example', 'Lakeside@2026');
    await waitForRole(s, 'ADMIN');

    // Back to the demo school for a parent with a ward there.
    await run(s, `${HELPERS} click('Log out');`);
    await s.waitForText('Switch School');
    await run(s, `${HELPERS} click('Switch School');`);
    await s.waitForText('Connect School');
    await run(s, `${HELPERS}
      click('Parent Registration'); await settle();
      // It opens on the school last connected (Lakeside); the ward is at Brookfield.
      click('Change School'); await settle();
      type(field('School Portal Code'), 'brookfield'); await settle();
      click('Connect School');`);
    await s.waitForText('Confirm Ward Student ID(s)');
    await waitFor(
      () => s.execute(`return [...document.querySelectorAll('button')]
        .some((el) => el.textContent.trim() === 'Verify & Add Ward' && !el.disabled)`),
      { what: 'the connected school' },
    );
    await run(s, `${HELPERS}
      type(field('Student Admission ID'), 'BFC/2023/112'); await settle();
      click('Verify & Add Ward');`);
    await s.waitForText('ready to link.');
    await run(s, `${HELPERS}
      type(field('Parent / Guardian Full Name'), 'Ifeoma Chukwu');
      type(field('Email Address'), 'ifeoma@example.com');
      type(field('Account Password'), 'Parent@2026');
      await settle();
      click('Register & Link 1 Ward');`);
    await s.waitForText('Welcome to Brookfield');
    assert.equal(await identifierOnForm(s), 'ifeoma@example.com');
    await signIn(s, 'ifeoma@example.com', 'Parent@2026');
    await waitForRole(s, 'PARENT');
  } finally {
    await s.quit();
  }
});

test('with the portal gone and the device offline the frame shows the offline panel and counts queued changes', async () => {
  const own = await startPortal();
  // The teacher's bootstrap never arrives, so it is never cached.
  await own.control('/__control/faults', {
    pathPrefix: '/api/portal/teacher/bootstrap',
    errorRate: 1,
    errorStatus: 503,
  });
  const s = await openHost(own);
  const pill = () => s.execute('return document.querySelector("[data-testid=sync-pill]")?.textContent.trim() ?? ""');
  try {
    // The parent of the previous test is unknown to this portal: whether
    // the restore keeps the session or the portal ends it, sign out.
    await waitFor(
      () => s.execute(`return document.querySelector('[data-testid=workspace]') !== null
        || document.body.innerText.includes('Welcome to Brookfield')`),
      { what: 'the workspace or the sign-in screen' },
    );
    if (await s.execute("return document.querySelector('[data-testid=workspace]') !== null")) {
      await run(s, `${HELPERS} click('Log out');`);
    }
    await s.waitForText('Welcome to Brookfield');
    await signIn(s, 'samuel.eze@brookfield.example', 'Teacher@2026');
    await waitForRole(s, 'TEACHER');
    await s.waitForText('Retry');
    await waitFor(async () => (await pill()).includes('Synced'), { what: 'the synced pill' });

    await own.stop();
    network.offline();
    await s.waitForText('Not Downloaded for Offline Use Yet');
    await s.waitForText('Waiting for Internet...');
    await waitFor(async () => (await pill()) === 'Offline', { what: 'the offline pill' });

    // A name changed offline waits in the queue, and the pill counts it.
    await run(s, `${HELPERS} click('My Profile & Password');`);
    await s.waitForText('Save Profile Changes');
    await run(s, `${HELPERS}
      type(field('Full Name'), 'Samuel Eze-Obi'); await settle();
      click('Save Profile Changes');`);
    await s.waitForText('Profile changes saved offline and queued for automatic sync.');
    await waitFor(async () => (await pill()) === 'Offline (1)', { what: 'the pill counting the change' });

    network.online();
    await waitFor(async () => !(await pill()).startsWith('Offline'), { what: 'the pill back online' });
  } finally {
    network.online();
    await s.quit();
    await own.stop();
  }
});
