#!/usr/bin/env node
// Document viewer benchmarks through the real host: time from opening a
// 50-page PDF to its first drawn page, and from opening a 5 MB workbook to
// its first table. The first open of each kind includes loading the
// renderer or the workbook reader; the median of later opens does not.
// Prints a table; never pass/fail.
import { fmt, printTable } from './table.mjs';
import { Session, startDriver, waitFor } from '../ui/e2e/host/webdriver.mjs';
import { buildLargeWorkbook, buildPdf } from '../ui/services/testing/fixtures.mjs';

const RUNS = 7;

// Opens the document `runs` times and resolves with the milliseconds until
// `selector` first matches after each open.
const inPage = `const [spec, selector, runs, done] = arguments;
  (async () => {
    const { viewer } = window.__KORVANE_AUTOMATION__;
    const binary = atob(spec.base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const times = [];
    for (let run = 0; run < runs; run++) {
      viewer.documentViewer.close();
      await frame();
      const shown = new Promise((resolve) => {
        const check = () => {
          if (!document.querySelector(selector)) return;
          observer.disconnect();
          resolve(performance.now());
        };
        const observer = new MutationObserver(check);
        observer.observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      const start = performance.now();
      viewer.documentViewer.open({ title: spec.title, filename: spec.filename,
        blob: new Blob([bytes], { type: spec.type }) });
      times.push((await shown) - start);
    }
    viewer.documentViewer.close();
    return times;
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const pdf = Buffer.from(buildPdf({ pages: 50, title: 'Benchmark handbook' })).toString('base64');
  const workbookBytes = buildLargeWorkbook(5 * 1024 * 1024);
  const workbook = Buffer.from(workbookBytes).toString('base64');
  const driver = await startDriver();
  const rows = [];
  try {
    const s = await Session.start(driver.base);
    try {
      await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
        what: 'the automation surface',
      });
      const run = async (spec, selector) => {
        const times = await s.executeAsync(inPage, [spec, selector, RUNS]);
        if (times.error) throw new Error(times.error);
        return { first: times[0], warm: median(times.slice(1)) };
      };
      const pdfTimes = await run(
        { title: 'Handbook', filename: 'handbook.pdf', type: 'application/pdf', base64: pdf },
        'canvas[data-rendered="true"]',
      );
      const sheetTimes = await run(
        { title: 'Broadsheet', filename: 'broadsheet.xlsx', type: '', base64: workbook },
        '.kv-viewer__table tbody tr',
      );
      const mib = (workbookBytes.length / 1048576).toFixed(1);
      rows.push(['50-page PDF: open to first drawn page, first open (loads the renderer)', fmt(pdfTimes.first), '1500 ms']);
      rows.push([`50-page PDF: open to first drawn page (median of ${RUNS - 1})`, fmt(pdfTimes.warm), '300 ms']);
      rows.push([`${mib} MiB workbook: open to first table, first open (loads the reader)`, fmt(sheetTimes.first), '2000 ms']);
      rows.push([`${mib} MiB workbook: open to first table (median of ${RUNS - 1})`, fmt(sheetTimes.warm), '1500 ms']);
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
