#!/usr/bin/env node
// Outbox soak through the real host against the demo portal: 1000 changes
// queued offline, then sent in one flush. Reports the flush time, what the
// portal applied (each change once, in the order queued) and the memory of
// the host's processes. Prints a table; never pass/fail.
import { readdirSync, readFileSync } from 'node:fs';
import { fmt, printTable } from './table.mjs';
import { startPortal } from '../ui/e2e/host/portal.mjs';
import { hostPids, runInPage, Session, startDriver, waitFor } from '../ui/e2e/host/webdriver.mjs';

const COUNT = 1000;

/** Resident memory of a process and all its descendants, in MiB. */
function treeRss(rootPid) {
  const parents = new Map();
  const rss = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      rss.set(Number(name), Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0));
    } catch {
      // The process ended while we looked.
    }
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === rootPid) return true;
    return false;
  };
  let kb = 0;
  for (const [pid, value] of rss) if (inTree(pid)) kb += value;
  return kb / 1024;
}

async function main() {
  const portal = await startPortal();
  const driver = await startDriver();
  const rows = [];
  try {
    const { token, user } = await portal.signIn('brookfield', 'ngozi.okafor@brookfield.example', 'Teacher@2026');
    const s = await Session.start(driver.base, {
      args: ['--portal-base-url', portal.baseUrl, '--exam-service-base-url', portal.baseUrl],
    });
    try {
      await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
        what: 'the automation surface',
      });
      const [hostPid] = hostPids(driver.pid);
      const run = (body, args) => runInPage(s, body, args);
      const before = treeRss(hostPid);
      // Queued with no session attached, as a screen does offline.
      const queued = await run(
        `const a = performance.now();
        const ids = [];
        for (let i = 0; i < args.count; i++) {
          const { mutation } = await syncEngine.enqueueAndMaybeSync({ userId: args.userId, role: 'TEACHER',
            campusId: 'sch_bfp', action: 'PROFILE_NAME_UPDATE', label: 'Name change ' + i,
            payload: { name: 'Ngozi Okafor ' + i } });
          ids.push(mutation.mutationId);
        }
        return { ids, ms: performance.now() - a };`,
        { userId: user.id, count: COUNT },
      );
      const queuedRss = treeRss(hostPid);
      const flushed = await run(
        `const a = performance.now();
        const result = await syncEngine.flush(args.userId, args.token);
        const ms = performance.now() - a;
        const left = (await portalStore.listMutations(args.userId)).length;
        return { ...result, ms, left };`,
        { userId: user.id, token },
      );
      const after = treeRss(hostPid);

      const report = await portal.query(`/__control/mutations?userId=${user.id}`);
      const once = queued.ids.every((id) => report.counts[id] === 1);
      // The portal's rows in the order it first saw them.
      const seen = report.mutations.map((m) => m.mutationId);
      const inOrder = JSON.stringify(seen) === JSON.stringify(queued.ids);
      rows.push([`queue ${COUNT} changes offline (one by one)`, fmt(queued.ms), 'none']);
      rows.push([`flush ${COUNT} changes in one batch`, fmt(flushed.ms), '3000 ms']);
      rows.push(['  applied / failed / left in outbox', `${flushed.appliedCount} / ${flushed.failedCount} / ${flushed.left}`, `${COUNT} / 0 / 0`]);
      rows.push(['  each applied once, in queue order', once && inOrder ? 'yes' : `once ${once}, order ${inOrder}`, 'yes']);
      rows.push(['host memory (RSS, host and web processes) before', `${before.toFixed(0)} MiB`, 'none']);
      rows.push(['  after queueing / after the flush', `${queuedRss.toFixed(0)} / ${after.toFixed(0)} MiB`, 'none']);
    } finally {
      await s.quit();
    }
  } finally {
    await driver.stop();
    await portal.stop();
  }
  printTable(rows);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
