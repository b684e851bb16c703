// The secrets facility inside the real host, with the key file backend: a
// value sealed through the page's bridge opens again, also after the host was
// restarted, and the key file in the data folder is private to the user.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { Session, startDriver, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  // The host inherits the driver's environment.
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
});

async function withHost(body) {
  const s = await Session.start(driver.base);
  try {
    await waitFor(() => s.execute('return window.__KORVANE_INTERNALS__ !== undefined'), {
      what: 'the bridge',
    });
    return await body(s);
  } finally {
    await s.quit();
  }
}

test('a sealed value opens again after a restart; the key file is 0600', async () => {
  const dataHome = process.env.XDG_DATA_HOME;
  assert.ok(dataHome, 'tests run with XDG folders of their own');
  const keyFile = join(dataHome, 'com.varnelportal.korvane', 'secret.key');
  const value = 'Bearer eyJhbGciOiJIUzI1NiJ9.e2e \u2713';

  const sealed = await withHost(async (s) => {
    const protectedValue = await s.invoke('secret_protect', { value });
    assert.equal(protectedValue.ok, true, protectedValue.error);
    assert.match(protectedValue.value, /^kvp1:[A-Za-z0-9+/]+=*$/);
    assert.ok(!protectedValue.value.includes('eyJhbGciOiJIUzI1NiJ9'));
    const opened = await s.invoke('secret_unprotect', { sealed: protectedValue.value });
    assert.deepEqual(opened, { ok: true, value });
    const damaged = await s.invoke('secret_unprotect', { sealed: 'kvp1:AAAA' });
    assert.deepEqual(damaged, { ok: false, error: 'protected value is damaged' });
    return protectedValue.value;
  });

  const info = statSync(keyFile);
  assert.equal(info.mode & 0o777, 0o600);
  assert.equal(info.size, 32);

  await withHost(async (s) => {
    const opened = await s.invoke('secret_unprotect', { sealed });
    assert.deepEqual(opened, { ok: true, value }, 'the restarted host opens it');
  });
  assert.equal(statSync(keyFile).mtimeMs, info.mtimeMs, 'the key file was not rewritten');
});
