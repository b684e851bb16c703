// The outbox inside the real host: a host killed with SIGKILL while its batch
// is in flight loses no change and has none applied twice. The portal applies
// the batch after the host is gone; the restarted host finds the changes
// still marked as on their way, sends them again, and the portal answers
// that it already has them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPortal } from './portal.mjs';
import { hostPids, runInPage, Session, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;
let portal;

before(async () => {
  // No session of an earlier suite may be restored and flush this outbox.
  useFreshDevice('sync');
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await portal?.stop();
  await driver?.stop();
});

async function openHost() {
  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', portal.baseUrl, '--exam-service-base-url', portal.baseUrl],
  });
  await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
    what: 'the automation surface',
  });
  return s;
}

test('a host killed mid-flush loses nothing and applies nothing twice', async () => {
  const { token, user } = await portal.signIn('brookfield', 'ngozi.okafor@brookfield.example', 'Teacher@2026');
  const first = await openHost();
  // Queued with no session attached: nothing is sent yet.
  const ids = await runInPage(
    first,
    `const ids = [];
    for (const name of ['Ngozi Okafor', 'Mrs N. Okafor', 'Ngozi A. Okafor']) {
      const { mutation } = await syncEngine.enqueueAndMaybeSync({ userId: args.userId, role: 'TEACHER',
        action: 'PROFILE_NAME_UPDATE', label: 'Name: ' + name, payload: { name } });
      ids.push(mutation.mutationId);
    }
    return ids;`,
    { userId: user.id },
  );
  assert.equal(ids.length, 3);

  // The portal holds the batch long enough for the host to die first.
  await portal.control('/__control/faults', { pathPrefix: '/api/portal/sync', delayMs: 2500, remaining: 1 });
  await runInPage(first, `void syncEngine.flush(args.userId, args.token);`, { userId: user.id, token });
  await waitFor(
    () => runInPage(first, `return (await portalStore.listMutations(args.userId)).every((m) => m.status === 'SYNCING');`, {
      userId: user.id,
    }),
    { what: 'the batch on its way' },
  );
  // The portal has taken the request once the planned delay is spent.
  await waitFor(async () => (await portal.query('/__control/faults')).remaining === 0, {
    what: 'the portal holding the batch',
  });
  const pids = hostPids(driver.pid);
  assert.equal(pids.length, 1, 'one host runs');
  process.kill(pids[0], 'SIGKILL');
  await first.quit().catch(() => undefined);

  // The portal applied the batch after the host was gone.
  const counts = async () => (await portal.query(`/__control/mutations?userId=${user.id}`)).counts;
  await waitFor(
    async () => {
      const applied = await counts();
      return ids.every((id) => applied[id] === 1);
    },
    { timeoutMs: 10000, what: 'the portal applying the batch' },
  );

  const second = await openHost();
  try {
    const left = await runInPage(second, `return (await portalStore.listMutations(args.userId)).map((m) => m.status);`, {
      userId: user.id,
    });
    assert.deepEqual(left, ['SYNCING', 'SYNCING', 'SYNCING'], 'the changes survived the kill');
    await runInPage(second, `syncEngine.attachSession(args.userId, args.token);`, { userId: user.id, token });
    await waitFor(
      () => runInPage(second, `return (await portalStore.listMutations(args.userId)).length === 0;`, { userId: user.id }),
      { what: 'the outbox to empty' },
    );
    const after = await portal.query(`/__control/mutations?userId=${user.id}`);
    for (const id of ids) {
      assert.equal(after.counts[id], 1, `${id} applied once`);
      assert.equal(after.mutations.find((m) => m.mutationId === id)?.deliveries, 2, `${id} delivered twice`);
    }
  } finally {
    await second.quit();
  }
});
