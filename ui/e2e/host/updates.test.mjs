// The update screen inside the real host, against the demo portal serving
// the Linux package this build makes: the "Updates" button offers the newer
// release, the user downloads it, pauses, resumes and installs; the package
// installs into a temporary prefix and the program it installed comes up.
//
// A small proxy on 127.0.0.1 stands between the host and the demo portal. It
// passes every request on, points the manifest's download addresses at
// itself, and sends the package slowly (at a rate the test sets), so the
// download can be watched, paused and resumed like one over a real network.
//
// With KORVANE_UPDATE_SHOTS set to a folder, screenshots of the screen in
// both themes are written there.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import { request as httpRequest, createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPortal } from './portal.mjs';
import { hostPids, Session, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

const SHOTS = process.env.KORVANE_UPDATE_SHOTS;
const BUILD = process.env.KORVANE_BUILD_DIR ?? join(process.env.KORVANE_ROOT ?? '../..', 'build');

let driver;
let portal;
let proxy;
let work;
let prefix;
let packageFile;
const started = []; // pids of installed programs this test saw start

// The release package, made from this build by CPack into a folder of the test.
function buildPackage(folder) {
  execFileSync('cpack', ['--config', join(BUILD, 'CPackConfig.cmake'), '-B', folder], {
    stdio: 'ignore',
    cwd: folder,
  });
  const name = readdirSync(folder).find((f) => /^Varnel-Korvane-.*-linux-x64\.sh$/.test(f));
  assert.ok(name, 'cpack made the Linux package');
  return join(folder, name);
}

// Passes requests on to the demo portal; sends /downloads/ bodies at
// `rate` bytes per second and records each download request.
function startProxy(target) {
  const state = { rate: 64 * 1024, downloads: [], requests: [] };
  const server = createServer((req, res) => {
    const url = new URL(req.url, target);
    state.requests.push({ at: Date.now(), path: url.pathname });
    const isDownload = url.pathname.startsWith('/downloads/');
    const headers = { ...req.headers, host: url.host };
    const upstream = httpRequest(url, { method: req.method, headers }, (reply) => {
      if (isDownload) {
        state.downloads.push({ range: req.headers.range ?? null, status: reply.statusCode });
      }
      if (url.pathname === '/api/korvane/version') {
        let body = '';
        reply.setEncoding('utf8');
        reply.on('data', (chunk) => (body += chunk));
        reply.on('end', () => {
          const rewritten = body.split(target).join(state.base);
          const out = { ...reply.headers, 'content-length': Buffer.byteLength(rewritten) };
          res.writeHead(reply.statusCode, out);
          res.end(rewritten);
        });
        return;
      }
      res.writeHead(reply.statusCode, reply.headers);
      if (!isDownload) {
        reply.pipe(res);
        return;
      }
      // Slowly: 4 KiB slices, paced to the current rate.
      reply.pause();
      const pending = [];
      let ended = false;
      reply.on('data', (chunk) => {
        for (let i = 0; i < chunk.length; i += 4096) pending.push(chunk.subarray(i, i + 4096));
      });
      reply.on('end', () => (ended = true));
      reply.resume();
      const pump = () => {
        if (res.destroyed) return reply.destroy();
        const slice = pending.shift();
        if (slice === undefined) {
          if (ended) return res.end();
          return setTimeout(pump, 10);
        }
        res.write(slice);
        setTimeout(pump, Math.max(1, Math.round((slice.length / state.rate) * 1000)));
      };
      pump();
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      state.base = `http://127.0.0.1:${server.address().port}`;
      state.close = () =>
        new Promise((done) => {
          server.closeAllConnections();
          server.close(done);
        });
      resolve(state);
    });
  });
}

function processesOf(executable) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === executable) found.push(Number(name));
    } catch {
      // Not ours, or gone.
    }
  }
  return found;
}

before(async () => {
  work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'korvane-updates-'));
  packageFile = buildPackage(mkdtempSync(join(work, 'package-')));
  prefix = join(work, 'prefix');
  mkdirSync(join(work, 'tmp'));
  useFreshDevice('updates');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  // The hand-over installs here, and the updater keeps its files under TMPDIR.
  process.env.KORVANE_INSTALL_PREFIX = prefix;
  process.env.TMPDIR = join(work, 'tmp');
  portal = await startPortal({ args: ['--release-file', `linux-x64=${packageFile}`] });
  proxy = await startProxy(portal.baseUrl);
  // The restarted program has no command line of its own: it finds the
  // portal through the environment it inherits.
  process.env.KORVANE_PORTAL_BASE_URL = proxy.base;
  process.env.KORVANE_EXAM_SERVICE_BASE_URL = proxy.base;
  driver = await startDriver();
});

after(async () => {
  for (const pid of started) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await driver?.stop();
  await proxy?.close();
  await portal?.stop();
});

async function run(s, body, args = {}) {
  const result = await s.executeAsync(
    `const [args, done] = arguments;
    (async () => { ${body} })()
      .then((value) => done({ value: value ?? null }), (e) => done({ error: String(e && e.stack || e) }));`,
    [args],
  );
  if (result.error) throw new Error(result.error);
  return result.value;
}

const CLICK = `
  const click = (text, root = document) => {
    const el = [...root.querySelectorAll('button')]
      .find((b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text);
    if (!el) throw new Error('no button ' + text);
    if (el.disabled) throw new Error('button ' + text + ' is disabled');
    el.click();
  };
  const dialog = () => document.querySelector('[role=dialog]');
`;

async function shots(s, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  for (const theme of ['light', 'neon-dark']) {
    await s.execute('window.__KORVANE_AUTOMATION__.setThemeMode(arguments[0])', [theme]);
    await s.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
    writeFileSync(join(SHOTS, `${name}-${theme}.png`), Buffer.from(await s.screenshot(), 'base64'));
  }
  await s.execute('window.__KORVANE_AUTOMATION__.setThemeMode("light")');
}

const screenText = (s) =>
  s.execute(`const d = document.querySelector('[role=dialog]'); return d ? d.innerText : ''`);
const rateText = (s) =>
  s.execute(`return document.querySelector('[data-testid=update-rate]')?.textContent ?? null`);
const events = (s) => s.execute('return window.__updateEvents');

const SPEED = String.raw`(\d+ B/s|\d+ KB/s|\d+\.\d\d MB/s)`;
const ETA = String.raw`~(\d+s|\d+m \d+s|\d+m|\d+h \d+m|\d+h) left`;

test('the update screen downloads, pauses, resumes and installs the package, and the installed program comes up', async () => {
  const installed = join(prefix, 'bin', 'korvane');
  const packageBytes = readFileSync(packageFile);

  const s = await Session.start(driver.base, {
    args: ['--portal-base-url', proxy.base, '--exam-service-base-url', proxy.base],
  });
  try {
    await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
      what: 'the automation surface',
    });
    await run(
      s,
      `const { account } = window.__KORVANE_AUTOMATION__;
      await account.ready();
      await account.sessionService().provision('brookfield');
      await account.sessionService().signIn({
        subdomain: 'brookfield', identifier: 'ngozi.okafor@brookfield.example', password: 'Teacher@2026' });`,
    );
    await waitFor(() => s.execute(`return document.querySelector('[data-testid=workspace]') !== null`), {
      what: 'the workspace',
    });

    // Every progress event the page receives, with the time it arrived.
    await s.execute(`
      window.__updateEvents = [];
      window.__KORVANE_INTERNALS__.listen('korvane://update-progress', (p) =>
        window.__updateEvents.push({ ...p, at: performance.now() }));`);

    await run(s, `${CLICK}
      click('Updates', document.querySelector('[data-testid=workspace] header'));`);
    await waitFor(async () => (await screenText(s)).includes('New Release v0.1.3 Available'), {
      what: 'the offered release',
    });
    const offered = await run(s, `
      const d = document.querySelector('[role=dialog]');
      return {
        installed: d.querySelector('[id$=-installed]')?.textContent,
        pressed: [...d.querySelectorAll('[aria-pressed=true]')].map((b) => b.textContent),
        size: d.querySelector('[data-testid=update-size]')?.textContent,
      };`);
    assert.equal(offered.installed, 'Installed v0.1.2');
    assert.deepEqual(offered.pressed, ['Linux x64'], "the screen picks this host's package");
    assert.equal(offered.size, `${(packageBytes.length / 1048576).toFixed(1)} MB`);
    await shots(s, 'update-available');

    await run(s, `${CLICK} click('Download & Install', dialog());`);
    // Slow enough to watch: speed and time left appear in their formats.
    await waitFor(async () => / KB\/s • /.test((await rateText(s)) ?? ''), {
      what: 'speed and time left',
      timeoutMs: 20000,
    });
    const shown = await rateText(s);
    assert.match(shown, new RegExp(`^${SPEED} • ${ETA}$`));
    const kb = Number(/^(\d+) KB\/s/.exec(shown)[1]);
    assert.ok(kb >= 16 && kb <= 256, `a speed near the server's pace: ${shown}`);
    await waitFor(async () => (await events(s)).some((e) => e.percent >= 8), {
      what: 'a tenth of the package',
      timeoutMs: 30000,
    });
    await shots(s, 'update-downloading');

    // In the background a floating button follows the download and brings the screen back.
    await run(s, `${CLICK} click('Background', dialog().querySelector('footer'));`);
    const floatText = () =>
      s.execute(`return document.querySelector('[data-testid=update-float]')?.textContent ?? null`);
    await waitFor(
      async () => new RegExp(String.raw`^Updating v0\.1\.3 • \d+% \(${SPEED}\)$`).test((await floatText()) ?? ''),
      { what: 'the floating status button' },
    );
    assert.equal(await s.execute(`return document.querySelector('[role=dialog]')`), null);
    await shots(s, 'update-background');
    await s.click('[data-testid=update-float]');
    await waitFor(async () => (await screenText(s)).includes('Downloading Varnel Korvane...'), {
      what: 'the screen back',
    });

    await run(s, `${CLICK} click('Pause', dialog());`);
    await waitFor(async () => (await rateText(s)) === 'Paused — tap Resume', { what: 'the paused block' });
    const text = await screenText(s);
    assert.ok(text.includes('Paused Varnel Korvane...') && text.includes('Resume Download'), text);
    const paused = (await events(s)).findLast((e) => e.stage === 'paused');
    assert.ok(paused.downloadedBytes > 0 && paused.downloadedBytes < packageBytes.length);
    const partial = join(process.env.TMPDIR, `varnel-korvane-${process.getuid()}`, 'varnel-korvane-update-partial.sh');
    await waitFor(() => statSync(partial).size === paused.downloadedBytes, {
      what: 'the partial file to hold what was received',
    });
    await shots(s, 'update-paused');

    // Events while downloading: at most one per 160 ms unless the percent rose.
    const downloading = (await events(s)).filter(
      (e) => e.stage === 'downloading' && e.message === 'Downloading Varnel Korvane installer...',
    );
    let flat = 0;
    for (let i = 1; i < downloading.length; i++) {
      const [a, b] = [downloading[i - 1], downloading[i]];
      if (b.percent > a.percent || b.downloadedBytes < a.downloadedBytes) continue;
      flat += 1;
      // Delivery to the page may bunch events a little; the host spaces them.
      assert.ok(b.at - a.at >= 100, `events ${i - 1} and ${i} with ${b.percent}% came ${b.at - a.at} ms apart`);
    }
    assert.ok(flat > 0, 'the pace left time for events between percent steps');

    proxy.rate = 4 * 1024 * 1024;
    const before = proxy.downloads.length;
    await run(s, `${CLICK} click('Resume', dialog());`);
    await waitFor(() => proxy.downloads.length > before, { what: 'the resumed request' });
    assert.deepEqual(proxy.downloads.slice(before)[0], { range: `bytes=${paused.downloadedBytes}-`, status: 206 });

    // Verified, handed over; the host exits by itself a moment later.
    await waitFor(async () => (await events(s)).some((e) => e.stage === 'installing'), {
      what: 'the hand-over',
      timeoutMs: 30000,
      intervalMs: 20,
    });
    const last = (await events(s)).slice(-2).map((e) => [e.stage, e.percent, e.downloadedBytes]);
    assert.deepEqual(last, [
      ['verifying', 99, packageBytes.length],
      ['installing', 100, packageBytes.length],
    ]);
    await waitFor(async () => hostPids(driver.pid).length === 0, { what: 'the host to exit', timeoutMs: 30000 });
  } finally {
    await s.quit();
  }

  // The package installed into the prefix, and the program it installed runs
  // and talks to the portal.
  const gone = Date.now();
  await waitFor(
    () => {
      accessSync(installed, constants.X_OK);
      return true;
    },
    { what: 'the installed program', timeoutMs: 30000 },
  );
  const pids = await waitFor(() => processesOf(installed).length > 0 && processesOf(installed), {
    what: 'the installed program to start',
    timeoutMs: 30000,
  });
  started.push(...pids);
  await waitFor(() => proxy.requests.some((r) => r.at > gone && r.path.startsWith('/api/')), {
    what: 'the restarted program to reach the portal',
    timeoutMs: 30000,
  });
  assert.deepEqual(processesOf(installed), pids, 'it is still running');
  const leftovers = readdirSync(join(process.env.TMPDIR, `varnel-korvane-${process.getuid()}`));
  assert.deepEqual(leftovers, [], 'the hand-over removed the package and itself');
});
