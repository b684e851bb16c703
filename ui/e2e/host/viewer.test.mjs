// The document viewer inside the real host (WebKitGTK through WebDriver):
// PDF pages drawn by the bundled renderer with its worker from the embedded
// files, under the page's policy; Word files, workbooks, text, pictures and
// the unsupported card; saving through save_download_file into the sandboxed
// Downloads folder; pinning in the offline cache on the host's SQLite.
//
// With KORVANE_VIEWER_SHOTS set to a folder, a screenshot of each kind is
// written there.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';
import {
  buildDocx,
  buildPdf,
  buildPng,
  buildWorkbook,
  SCRIPTED_HTML,
  SCRIPTED_SVG,
} from '../../services/testing/fixtures.mjs';

const SHOTS = process.env.KORVANE_VIEWER_SHOTS;
const DOWNLOADS = join(process.env.HOME ?? '', 'Downloads', 'Varnel Korvane');
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

let driver;
let s;

before(async () => {
  useFreshDevice('viewer');
  assert.ok(process.env.HOME?.includes('korvane-test'), 'tests run with a sandboxed HOME');
  driver = await startDriver();
  s = await Session.start(driver.base);
  await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
    what: 'the automation surface',
  });
  await s.execute(`
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI));
    const { viewer } = window.__KORVANE_AUTOMATION__;
    window.__openDocument = (spec, options = {}) => {
      const binary = atob(spec.base64 || '');
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      const blob = new Blob([bytes], { type: spec.mimeType || '' });
      const request = { title: spec.title, filename: spec.filename };
      if (spec.subtitle) request.subtitle = spec.subtitle;
      if (spec.mimeType) request.mimeType = spec.mimeType;
      if (spec.offlineBlobId) request.offlineBlobId = spec.offlineBlobId;
      if (options.autoSave) viewer.documentViewer.armAutoSave();
      if (spec.offlineBlobId) viewer.documentViewer.open(request, () => Promise.resolve(blob));
      else viewer.documentViewer.open({ ...request, blob });
    };`);
});

after(async () => {
  await s?.quit();
  await driver?.stop();
});

const open = (spec, options) =>
  s.execute('window.__openDocument(arguments[0], arguments[1])', [spec, options ?? {}]);
const count = (css) => s.execute('return document.querySelectorAll(arguments[0]).length', [css]);
const text = (css) =>
  s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', [css]);
const until = (what, fn, timeoutMs = 20000) => waitFor(fn, { what, timeoutMs });

async function shot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  // Let the last frame settle before the picture is taken.
  await s.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await s.screenshot(), 'base64'));
}

async function successLine() {
  await until('the success line', async () => (await count('.kv-viewer__notice--success')) > 0);
  return text('.kv-viewer__notice--success');
}

describe('document viewer in the host', () => {
  test('draws the pages of a PDF with the embedded renderer and worker, within the policy', async () => {
    await open({
      title: 'Term 1 report card',
      subtitle: 'report-card-ada-obi.pdf',
      filename: 'report.PDF?x=1',
      base64: b64(buildPdf({ pages: 3, title: 'Term 1 report card' })),
    });
    await until('three drawn pages', async () => (await count('canvas[data-rendered="true"]')) === 3);
    assert.equal(await text('.kv-viewer__toolbar-text'), '3 pages');
    assert.equal(await text('.kv-viewer__zoom-value'), '125%');
    const drawn = await s.execute(`
      const c = document.querySelector('canvas.kv-viewer__pdf-page');
      const d = c.getContext('2d').getImageData(0, 0, c.width, Math.floor(c.height / 4)).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 100) dark++;
      return { dark, width: c.getBoundingClientRect().width };`);
    assert.ok(drawn.dark > 1000, `the first page has ink (${drawn.dark} dark pixels)`);
    assert.ok(drawn.width > 800, `pages fill the viewer (${drawn.width} px)`);
    await shot('pdf');

    // The renderer ran in its worker: the worker script, loaded on the page
    // itself, would have published itself on the window.
    assert.equal(await s.execute('return typeof window.pdfjsWorker'), 'undefined');
    assert.deepEqual(await s.execute('return window.__violations'), []);

    await s.click('button[aria-label="Zoom In"]');
    await until('the zoom', async () => (await text('.kv-viewer__zoom-value')) === '140%');
    await until('pages drawn again', async () =>
      (await count('.kv-viewer__pdf-pages[data-rendering="false"] canvas[data-rendered="true"]')) === 3);
  });

  test('shows the first 60 pages of a 75-page PDF', async () => {
    await open({
      title: 'Staff handbook',
      filename: 'handbook.pdf',
      mimeType: 'application/pdf',
      base64: b64(buildPdf({ pages: 75, title: 'Staff handbook' })),
    });
    await until('60 drawn pages', async () => (await count('canvas[data-rendered="true"]')) === 60, 60000);
    assert.equal(await text('.kv-viewer__toolbar-text'), '75 pages');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await count('canvas.kv-viewer__pdf-page'), 60);
  });

  test('shows Word files, workbooks, text, pictures and the unsupported card', async () => {
    await open({
      title: 'Lesson note',
      subtitle: 'photosynthesis.docx',
      filename: 'photosynthesis.docx',
      base64: b64(buildDocx()),
    });
    await until('the Word document', async () => (await count('article.kv-viewer__word table')) === 1);
    assert.equal(await text('article.kv-viewer__word h1'), 'Lesson note: Photosynthesis');
    assert.equal(await count('article.kv-viewer__word img[src^="data:image/png"]'), 1);
    assert.equal(await count('article.kv-viewer__word a[href^="javascript:"]'), 0);
    await shot('word');

    await open({
      title: 'Broadsheet',
      subtitle: 'scores.xlsx',
      filename: 'scores.xlsx',
      base64: b64(buildWorkbook({ rows: 350 })),
    });
    await until('the workbook', async () => (await count('.kv-viewer__table tbody tr')) === 299);
    assert.deepEqual(
      await s.execute('return [...document.querySelectorAll(".kv-viewer__tab")].map((t) => t.textContent)'),
      ['Scores', 'Summary'],
    );
    await shot('spreadsheet');

    await open({
      title: 'Attendance register',
      subtitle: 'register.log',
      filename: 'register.log',
      mimeType: 'text/plain',
      base64: b64(
        Array.from({ length: 400 }, (_, i) =>
          `${String(i + 1).padStart(4, '0')}  08:${String(i % 60).padStart(2, '0')}  Present  Primary 4 A`,
        ).join('\n'),
      ),
    });
    await until('the text', async () => (await count('pre.kv-viewer__text')) === 1);
    await shot('text');

    await open({
      title: 'School circular',
      subtitle: 'circular.html',
      filename: 'circular.html',
      mimeType: 'text/html',
      base64: b64(SCRIPTED_HTML),
    });
    await until('the HTML as text', async () => (await text('pre.kv-viewer__text')) === SCRIPTED_HTML);
    assert.equal(await count('.kv-viewer iframe, .kv-viewer object, .kv-viewer embed'), 0);
    assert.equal(await s.execute('return window.__viewerScriptRan === undefined'), true);
    // Inside the host a tab of the file would go nowhere: there is no "Open".
    assert.equal(await count('.kv-viewer__actions a'), 0);
    await shot('html-as-text');

    await open({
      title: 'School crest',
      subtitle: 'crest.svg',
      filename: 'crest.svg',
      mimeType: 'image/svg+xml',
      base64: b64(SCRIPTED_SVG),
    });
    await until('the SVG picture', async () =>
      s.execute('const i = document.querySelector("img.kv-viewer__image"); return !!i && i.complete && i.naturalWidth > 0'));
    assert.equal(await s.execute('return window.__viewerScriptRan === undefined'), true);

    await open({
      title: 'Sports day',
      subtitle: 'sports-day.png',
      filename: 'sports-day.png',
      base64: b64(buildPng({ width: 960, height: 540 })),
    });
    await until('the picture', async () =>
      s.execute('const i = document.querySelector("img.kv-viewer__image"); return !!i && i.complete && i.naturalWidth === 960'));
    await shot('image');

    await open({
      title: 'Staff meeting minutes',
      subtitle: 'minutes.doc',
      filename: 'minutes.doc',
      base64: b64(new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1])),
    });
    await until('the unsupported card', async () => (await count('.kv-viewer__card')) === 1);
    assert.equal(
      await text('.kv-viewer__card-text'),
      'Inline preview is not supported for .doc files. Save the file directly to your device to open it.',
    );
    await shot('unsupported');
    assert.deepEqual(await s.execute('return window.__violations'), []);
  });

  test('saves through the host into Downloads/Varnel Korvane, names cleaned', async () => {
    const bytes = buildPdf({ pages: 1 });
    const cases = [
      ['Term 1: "Final"/report?.pdf', 'Term 1_ _Final__report_.pdf'],
      ['   ', 'document.pdf'],
    ];
    for (const [filename, saved] of cases) {
      await open({ title: 'Report', filename, base64: b64(bytes) });
      await s.click('.kv-viewer__header .kv-viewer__button--primary');
      const line = await successLine();
      assert.equal(line, `Saved to ${join(DOWNLOADS, saved)}`);
      assert.deepEqual(new Uint8Array(readFileSync(join(DOWNLOADS, saved))), bytes);
    }
    // Saving the same name again keeps the first file and reports the new one.
    await open({ title: 'Report', filename: '', base64: b64(bytes) });
    await s.click('.kv-viewer__header .kv-viewer__button--primary');
    const again = await successLine();
    assert.match(again, /^Saved to .*\/Varnel Korvane\/document_\d+\.pdf$/);
    assert.ok(existsSync(again.slice('Saved to '.length)));
  });

  test('saves an armed export once, from the card too', async () => {
    const before = readdirSync(DOWNLOADS).length;
    await open(
      { title: 'Broadsheet export', filename: 'broadsheet-export.csv', mimeType: 'text/csv', base64: b64('Name,Total\nAda,89\n') },
      { autoSave: true },
    );
    const line = await successLine();
    assert.equal(line, `Saved to ${join(DOWNLOADS, 'broadsheet-export.csv')}`);
    await open({ title: 'Bundle', filename: 'bundle.zip', base64: b64('PK') });
    await until('the card', async () => (await count('.kv-viewer__card button')) === 1);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(readdirSync(DOWNLOADS).length, before + 1, 'only the armed export was saved');
    await s.click('.kv-viewer__card button');
    assert.equal(await successLine(), `Saved to ${join(DOWNLOADS, 'bundle.zip')}`);
  });

  test('pins and unpins a cached file in the host database', async () => {
    await open({
      title: 'Circular',
      filename: 'circular.txt',
      mimeType: 'text/plain',
      offlineBlobId: 'notif_att:e2e_1',
      base64: b64('Resumption is on Monday.'),
    });
    await until('the pin button', async () => (await text('.kv-viewer button[aria-pressed]'))?.includes('Pin Offline'));
    assert.equal(
      await s.execute('return document.querySelector(".kv-viewer button[aria-pressed]").title'),
      "Pin so offline copy won't auto-expire",
    );
    await s.click('.kv-viewer button[aria-pressed]');
    assert.equal(await successLine(), 'Pinned permanently for offline reading in Korvane.');
    const state = await s.executeAsync(`const done = arguments[0];
      const { fileCache, portalStore } = window.__KORVANE_AUTOMATION__;
      Promise.all([fileCache.pinState('notif_att:e2e_1'), portalStore.getBlobInfo('notif_att:e2e_1')])
        .then(([pin, info]) => done({ pin, scope: info.scope, mode: portalStore.mode }), (e) => done({ error: String(e) }));`);
    assert.deepEqual(state, { pin: 'pinned', scope: 'shared', mode: 'database' });
    assert.match(await text('.kv-viewer button[aria-pressed]'), /Offline Pinned/);
    await s.click('.kv-viewer button[aria-pressed]');
    await until('the unpin message', async () =>
      (await text('.kv-viewer__notice--success')) === 'Unpinned (still cached in SQLite until storage cleanup).');
  });

  test('closes on its close button and releases the document', async () => {
    const address = await s.execute('return window.__KORVANE_AUTOMATION__.viewer.documentViewer.getSnapshot().address');
    await s.click('button[aria-label="Close preview"]');
    await until('the viewer to close', async () => (await count('.kv-viewer')) === 0);
    const fetched = await s.executeAsync(`const [url, done] = arguments;
      fetch(url).then(() => done('still there'), () => done('released'));`, [address]);
    assert.equal(fetched, 'released');
  });
});
