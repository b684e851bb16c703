#!/usr/bin/env node
// Host and bridge benchmarks, measured side by side in one run: cold start to
// the UI's first paint, small command round trips, 10 MB payloads in both
// directions (byte path and JSON path), an SQL select of 1000 rows through
// the bridge, and the idle memory of the host and its web processes.
// Prints a table; never pass/fail.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';
import { fmt, printTable } from './table.mjs';
import { Session, startDriver, waitFor } from '../ui/e2e/host/webdriver.mjs';

const MB10 = 10 * 1024 * 1024;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

function processTree() {
  const procs = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      procs.set(Number(pid), { pid: Number(pid), ppid, comm, rss, cmdline });
    } catch {
      // the process ended while we looked
    }
  }
  return procs;
}

// Resident pages of several processes, each physical page counted once (the
// shared libraries of the host and the web process are mapped in both).
// Reads page frame numbers from /proc/PID/pagemap, which needs root; null otherwise.
function residentOnce(pids) {
  const frames = new Set();
  for (const pid of pids) {
    const smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n');
    let fd;
    try {
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      return null;
    }
    try {
      for (let i = 0; i < smaps.length; i++) {
        const m = /^([0-9a-f]+)-([0-9a-f]+) /.exec(smaps[i]);
        if (!m) continue;
        let rss = 0;
        for (let j = i + 1; j < smaps.length && !/^[0-9a-f]+-/.test(smaps[j]); j++) {
          const r = /^Rss:\s+(\d+)/.exec(smaps[j]);
          if (r) rss = Number(r[1]);
        }
        if (!rss) continue;
        const start = parseInt(m[1], 16) / 4096;
        const pages = (parseInt(m[2], 16) - parseInt(m[1], 16)) / 4096;
        const buf = Buffer.alloc(pages * 8);
        readSync(fd, buf, 0, buf.length, start * 8);
        for (let k = 0; k < pages; k++) {
          const entry = buf.readBigUInt64LE(k * 8);
          if (!(entry >> 63n)) continue;
          const pfn = entry & ((1n << 55n) - 1n);
          if (pfn === 0n) return null; // frame numbers hidden: not root
          frames.add(pfn);
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  return (frames.size * 4096) / (1024 * 1024);
}

function pss(pid) {
  const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+)/m.exec(t)?.[1] ?? 0) / 1024;
}

function hostMemory() {
  const procs = processTree();
  const host = [...procs.values()].filter((p) => /host\/korvane --automation/.test(p.cmdline)).at(-1);
  if (!host) return null;
  const kids = [...procs.values()].filter((p) => p.ppid === host.pid);
  const web = kids.filter((p) => /WebKitWebProces/.test(p.comm));
  const net = kids.filter((p) => /WebKitNetworkPr/.test(p.comm));
  const sum = (xs) => xs.reduce((a, p) => a + p.rss, 0) / 1024;
  return {
    host: host.rss / 1024,
    web: sum(web),
    network: sum(net),
    pss: pss(host.pid) + web.reduce((a, p) => a + pss(p.pid), 0),
    once: residentOnce([host.pid, ...web.map((p) => p.pid)]),
  };
}

async function coldStart(driverBase) {
  const t0 = Date.now();
  const s = await Session.start(driverBase);
  try {
    const fcp = await waitFor(
      () =>
        s.execute(`const e = performance.getEntriesByType('paint')
                     .find((p) => p.name === 'first-contentful-paint');
                   return e ? performance.timeOrigin + e.startTime : null;`),
      { what: 'first contentful paint' },
    );
    const { value } = await s.invoke('diag_timings', {});
    return { fromMain: fcp - value.mainStartedAtMs, fromSpawn: fcp - t0 };
  } finally {
    await s.quit();
  }
}

const inPage = (body) => `const done = arguments[arguments.length - 1];
  const bridge = window.__KORVANE_INTERNALS__;
  (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`;

async function main() {
  const driver = await startDriver();
  const rows = [];
  try {
    const starts = [];
    for (let i = 0; i < 5; i++) starts.push(await coldStart(driver.base));
    rows.push(['cold start: host main() to first paint (median of 5)',
      fmt(median(starts.map((x) => x.fromMain))), '350 ms']);
    rows.push(['cold start: driver spawn to first paint (median of 5)',
      fmt(median(starts.map((x) => x.fromSpawn))), '']);

    const s = await Session.start(driver.base);
    try {
      await s.waitForText('Loading workspace');
      const small = await s.executeAsync(inPage(`
        for (let i = 0; i < 100; i++) await bridge.invoke('greet', { name: 'warm' });
        // The page's clock ticks in whole milliseconds, so calls are timed in
        // runs of 10 and each run gives the mean of its calls.
        const t = [];
        const all = performance.now();
        for (let i = 0; i < 100; i++) {
          const a = performance.now();
          for (let j = 0; j < 10; j++) await bridge.invoke('greet', { name: 'bench' });
          t.push((performance.now() - a) / 10);
        }
        return { runs: t, mean: (performance.now() - all) / 1000 };`));
      rows.push(['small call round trip, mean of 1000 calls', fmt(small.mean), '']);
      rows.push(['small call round trip p50 (100 runs of 10 calls)', fmt(pct(small.runs, 50)),
        '0.2 ms']);
      rows.push(['small call round trip p99 (100 runs of 10 calls)', fmt(pct(small.runs, 99)), '']);

      const big = await s.executeAsync(inPage(`
        const n = ${MB10};
        const bytes = new Uint8Array(n);
        for (let i = 0; i < n; i++) bytes[i] = i & 255;
        const text = 'k'.repeat(n);
        const time = async (fn) => { const t = []; for (let i = 0; i < 5; i++) {
          const a = performance.now(); await fn(); t.push(performance.now() - a); }
          return t.sort((x, y) => x - y)[2]; };
        return {
          upBytes: await time(() => bridge.invoke('diag_sink', { data: bytes })),
          downBytes: await time(() => bridge.invoke('diag_source', { length: n })),
          upJson: await time(() => bridge.invoke('diag_text', { text })),
          downJson: await time(() => bridge.invoke('diag_text', { length: n })),
        };`));
      rows.push(['10 MB page to host, byte path (median of 5)', fmt(big.upBytes), '60 ms']);
      rows.push(['10 MB host to page, byte path (median of 5)', fmt(big.downBytes), '60 ms']);
      rows.push(['10 MB page to host, JSON string (median of 5)', fmt(big.upJson), '']);
      rows.push(['10 MB host to page, JSON string (median of 5)', fmt(big.downJson), '']);

      const sql = await s.executeAsync(inPage(`
        const db = 'sqlite:bench.db';
        await bridge.invoke('sql_load', { db });
        await bridge.invoke('sql_execute', { db, query: 'DROP TABLE IF EXISTS rows', values: [] });
        await bridge.invoke('sql_execute', { db, values: [], query:
          'CREATE TABLE rows (id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT, at INTEGER)' });
        await bridge.invoke('sql_execute', { db, values: [], query:
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) " +
          "INSERT INTO rows SELECT i, 'student ' || i, i * 0.5, 'a note of moderate length ' || i, " +
          "1700000000000 + i FROM n" });
        const t = [];
        for (let i = 0; i < 21; i++) {
          const a = performance.now();
          const r = await bridge.invoke('sql_select', { db, query: 'SELECT * FROM rows', values: [] });
          t.push(performance.now() - a);
          if (r.length !== 1000) throw new Error('expected 1000 rows');
        }
        return t.sort((x, y) => x - y)[10];`));
      rows.push(['SQL select of 1000 rows through the bridge (median of 21)', fmt(sql), '']);

      await new Promise((r) => setTimeout(r, 3000));
      const mem = hostMemory();
      if (mem) {
        rows.push(['idle RSS: host process', `${mem.host.toFixed(1)} MiB`, '']);
        rows.push(['idle RSS: web process', `${mem.web.toFixed(1)} MiB`, '']);
        rows.push(['idle RSS: host + web process, summed (shared pages twice)',
          `${(mem.host + mem.web).toFixed(1)} MiB`, '']);
        if (mem.once !== null)
          rows.push(['idle RSS: host + web process, each page once',
            `${mem.once.toFixed(1)} MiB`, '250 MiB']);
        rows.push(['idle PSS: host + web process', `${mem.pss.toFixed(1)} MiB`, '']);
        rows.push(['idle RSS: network process (not in the target)', `${mem.network.toFixed(1)} MiB`, '']);
      }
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
