// The data layer inside the real host: the portal store on the host's SQLite,
// a file staged through the byte path, and the outbox, all read back after
// the host has been restarted. The page's services are reached through the
// automation surface the UI publishes when it is driven by WebDriver.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Session, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  useFreshDevice('data');
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
});

async function withStore(body) {
  const s = await Session.start(driver.base);
  try {
    await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
      what: 'the automation surface',
    });
    const result = await s.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const { portalStore, fileCache } = window.__KORVANE_AUTOMATION__;
        await portalStore.init();
        const pattern = (n) => { const b = new Uint8Array(n);
          for (let i = 0; i < n; i++) b[i] = (i * 7919 + 3) & 255; return b; };
        const sum = (b) => { let s = 0; for (const x of b) s = (s * 31 + x) >>> 0; return s; };
        ${body}
      })().then(done, (e) => done({ error: String(e && e.stack || e) }));`);
    if (result && result.error) throw new Error(result.error);
    return result;
  } finally {
    await s.quit();
  }
}

test('a snapshot, a staged file and a queued change survive a restart of the host', async () => {
  const written = await withStore(`
    const bytes = pattern(3 * 1024 * 1024 + 1);
    await portalStore.saveSnapshot('teacher:u_e2e:cls_1:bootstrap',
      { classes: [{ id: 'cls_1', name: 'Primary 4 A' }], note: "O'Brien; DROP TABLE x" });
    const staged = await fileCache.stage(new File([bytes], 'scheme.pdf', { type: 'application/pdf' }),
      { scope: 'teacher:u_e2e:cls_1' });
    await portalStore.enqueueMutation({ mutationId: 'mut_e2e_1', userId: 'u_e2e', role: 'TEACHER',
      campusId: 'cmp_1', activeClassId: 'cls_1', action: 'ENOTE_CREATE', label: 'Scheme of work',
      payload: { title: 'Scheme of work', fileBlobId: staged.blobId }, status: 'PENDING',
      error: null, attempts: 0, createdAt: 1767000000000, updatedAt: 1767000000000,
      clientTempId: 'tmp_enote_1', dependsOnMutationId: null,
      attachmentBlobIds: [staged.blobId] });
    return { mode: portalStore.mode, staged, sum: sum(bytes), length: bytes.length };`);
  assert.equal(written.mode, 'database', 'inside the host the store is the SQLite database');
  assert.match(written.staged.blobId, /^blob_\d+_[0-9a-z]{7}$/);

  const read = await withStore(`
    const snapshot = await portalStore.getSnapshot('teacher:u_e2e:cls_1:bootstrap');
    const file = await portalStore.getBlobBytes(${JSON.stringify(written.staged.blobId)});
    const record = await portalStore.getBlob(${JSON.stringify(written.staged.blobId)});
    const mutations = await portalStore.listMutations('u_e2e');
    return { mode: portalStore.mode, snapshot, blob: file.blob, sum: sum(file.bytes),
             length: file.bytes.length, base64Length: record.dataBase64.length, mutations };`);
  assert.equal(read.mode, 'database');
  assert.deepEqual(read.snapshot.data, {
    classes: [{ id: 'cls_1', name: 'Primary 4 A' }],
    note: "O'Brien; DROP TABLE x",
  });
  assert.equal(read.snapshot.scope, 'teacher:u_e2e:cls_1');
  assert.equal(read.snapshot.resourceKey, 'bootstrap');

  assert.equal(read.length, written.length);
  assert.equal(read.sum, written.sum, 'the staged file comes back byte for byte');
  assert.equal(read.base64Length, Math.ceil(written.length / 3) * 4, 'kept as Base64 text');
  assert.equal(read.blob.kind, 'OUTBOX_UPLOAD');
  assert.equal(read.blob.fileName, 'scheme.pdf');
  assert.equal(read.blob.mimeType, 'application/pdf');
  assert.equal(read.blob.byteSize, written.length);

  assert.equal(read.mutations.length, 1);
  const [m] = read.mutations;
  assert.equal(m.mutationId, 'mut_e2e_1');
  assert.equal(m.status, 'PENDING');
  assert.equal(m.action, 'ENOTE_CREATE');
  assert.deepEqual(m.payload, { title: 'Scheme of work', fileBlobId: written.staged.blobId });
  assert.deepEqual(m.attachmentBlobIds, [written.staged.blobId]);
  assert.equal(m.clientTempId, 'tmp_enote_1');
});
