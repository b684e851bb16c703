#!/usr/bin/env node
// Data layer benchmarks through the real host: the portal store's snapshot
// round trip, listing a long outbox, and staging and reading a 25 MiB file.
// The page's services are reached through the automation surface the UI
// publishes when it is driven by WebDriver. Prints a table; never pass/fail.
import { fmt, printTable } from './table.mjs';
import { Session, startDriver, waitFor } from '../ui/e2e/host/webdriver.mjs';


const inPage = (body) => `const done = arguments[arguments.length - 1];
  (async () => {
    const { portalStore, fileCache } = window.__KORVANE_AUTOMATION__;
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    ${body}
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

async function main() {
  const driver = await startDriver();
  const rows = [];
  try {
    const s = await Session.start(driver.base);
    try {
      await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
        what: 'the automation surface',
      });
      const result = await s.executeAsync(inPage(`
        await portalStore.init();
        // A 100 KB section: a list of records as a bootstrap carries them.
        const section = { students: [] };
        while (JSON.stringify(section).length < 100 * 1024)
          section.students.push({ id: 'stu_' + section.students.length, name: 'Student ' +
            section.students.length, admissionNumber: 'BFP/2021/' + section.students.length,
            classArm: 'Primary 4 A', scores: [12, 15, 18, 9] });
        const snapshot = [];
        for (let i = 0; i < 21; i++) {
          const a = performance.now();
          await portalStore.saveSnapshot('teacher:bench:cls:bootstrap', section);
          const back = await portalStore.getSnapshot('teacher:bench:cls:bootstrap');
          snapshot.push(performance.now() - a);
          if (back.data.students.length !== section.students.length) throw new Error('snapshot lost');
        }

        const existing = await portalStore.listMutations('bench-user');
        for (const m of existing) await portalStore.removeMutation(m.mutationId);
        const t0 = Date.now();
        for (let i = 0; i < 1000; i++)
          await portalStore.enqueueMutation({ mutationId: 'bench_' + i, userId: 'bench-user',
            role: 'TEACHER', campusId: 'cmp_1', activeClassId: 'cls_1', action: 'ENOTE_CREATE',
            label: 'Note ' + i, payload: { title: 'Note ' + i, body: 'x'.repeat(200) },
            status: 'PENDING', attempts: 0, createdAt: t0 + i, updatedAt: t0 + i });
        const list = [];
        for (let i = 0; i < 11; i++) {
          const a = performance.now();
          const all = await portalStore.listMutations('bench-user');
          list.push(performance.now() - a);
          if (all.length !== 1000) throw new Error('expected 1000 mutations, got ' + all.length);
        }

        const n = 25 * 1024 * 1024;
        const bytes = new Uint8Array(n);
        for (let i = 0; i < n; i++) bytes[i] = (i * 7919) & 255;
        const file = new File([bytes], 'handout.pdf', { type: 'application/pdf' });
        const stage = [];
        const read = [];
        for (let i = 0; i < 5; i++) {
          let a = performance.now();
          await fileCache.stage(file, { scope: 'teacher:bench:cls', blobId: 'bench_blob' });
          stage.push(performance.now() - a);
          a = performance.now();
          const opened = await fileCache.open({ blobId: 'bench_blob', scope: 'teacher:bench:cls',
            fileName: 'handout.pdf', fetcher: () => Promise.reject(new Error('not cached')) });
          const back = opened.bytes;
          read.push(performance.now() - a);
          if (back.length !== n || back[n - 1] !== bytes[n - 1]) throw new Error('file changed');
        }
        await portalStore.deleteBlob('bench_blob');
        return { snapshot: median(snapshot), list: median(list), stage: median(stage),
                 read: median(read) };`));
      if (result.error) throw new Error(result.error);
      rows.push(['saveSnapshot + getSnapshot, 100 KB section (median of 21)', fmt(result.snapshot), '10 ms']);
      rows.push(['listMutations, 1000 rows (median of 11)', fmt(result.list), '40 ms']);
      rows.push(['stage a 25 MiB file in the store (median of 5)', fmt(result.stage), '600 ms']);
      rows.push(['read a 25 MiB file back through the cache (median of 5)', fmt(result.read), '400 ms']);
    } finally {
      await s.quit();
    }
  } finally {
    await driver.stop();
  }
  printTable(rows);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
