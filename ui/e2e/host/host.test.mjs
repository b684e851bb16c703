// The real host binary under Xvfb, driven through WebKitWebDriver: embedded
// assets, the bridge, SQL across restarts, HTTP, window operations, and the
// origin check that keeps other pages away from the bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, hostPids, startDriver, waitFor } from './webdriver.mjs';

let driver;
let server;
let serverUrl;
const reports = [];
const hits = [];

before(async () => {
  driver = await startDriver();
  server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      const body = raw.toString('utf8');
      hits.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url === '/report') {
        reports.push(JSON.parse(body));
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
        res.end();
      } else if (req.url === '/probe.html') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(`<!doctype html><title>probe</title><script>
          (async () => {
            const result = { internals: typeof window.__KORVANE_INTERNALS__ };
            try {
              const r = await fetch('korvane://app/__bridge/greet', {
                method: 'POST', headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ name: 'intruder' }) });
              result.status = r.status;
              result.text = await r.text();
            } catch (e) { result.error = String(e); }
            await fetch('/report', { method: 'POST', body: JSON.stringify(result) });
          })();
        </script>`);
      } else if (req.url === '/checksum') {
        let sum = 0;
        for (const b of raw) sum = (sum * 31 + b) >>> 0;
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ length: raw.length, sum }));
      } else if (req.url.startsWith('/pattern/')) {
        const n = Number(req.url.slice('/pattern/'.length));
        const out = Buffer.alloc(n);
        for (let i = 0; i < n; i++) out[i] = (i * 13 + 5) % 256;
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        res.end(out);
      } else if (req.url === '/echo') {
        res.writeHead(201, { 'Content-Type': 'application/json', 'X-Echo': 'yes' });
        res.end(JSON.stringify({ method: req.method, body, auth: req.headers.authorization }));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await driver?.stop();
  await new Promise((r) => server?.close(r));
});

// The hosts this test's driver started (other hosts on the machine are not ours).
function hostProcesses() {
  return hostPids(driver.pid);
}

async function withHost(fn) {
  const session = await Session.start(driver.base);
  try {
    await session.waitForText('Loading workspace...');
    return await fn(session);
  } finally {
    await session.quit();
  }
}

describe('host shell', () => {
  test('renders the UI from the embedded assets with the bridge present', async () => {
    await withHost(async (s) => {
      assert.equal(await s.url(), 'korvane://app/index.html');
      assert.equal(await s.title(), 'Varnel Korvane');
      assert.equal((await s.invoke('window_state', {})).value.title, 'Varnel Korvane');
      const hasBridge = await s.execute(
        'return typeof window.__KORVANE_INTERNALS__.invoke === "function"',
      );
      assert.equal(hasBridge, true);
      const shot = await s.screenshot();
      assert.ok(shot.length > 1000, 'a screenshot of the rendered page');
      // The application icon: served to the page (its notifications use it)
      // and copied beside the data for the tray, byte for byte.
      const served = await s.executeAsync(`const done = arguments[0];
        const img = new Image();
        img.onload = () => done(img.naturalWidth);
        img.onerror = () => done(0);
        img.src = '/varnel_logo.png';`);
      assert.equal(served, 256);
      const icon = readFileSync(new URL('../../dist/varnel_logo.png', import.meta.url));
      const trayCopy = join(process.env.XDG_DATA_HOME, 'com.varnelportal.korvane', 'icons', 'korvane-tray.png');
      assert.ok(readFileSync(trayCopy).equals(icon), 'the tray icon is the application icon');
    });
  });

  test('commands round-trip and argument errors come back as plain strings', async () => {
    await withHost(async (s) => {
      assert.deepEqual(await s.invoke('greet', { name: 'Ada' }), {
        ok: true,
        value: 'Hello, Ada! Varnel Korvane Engine ready.',
      });
      const missing = await s.invoke('greet', {});
      assert.equal(missing.ok, false);
      assert.match(missing.error, /name/);
      const unknown = await s.invoke('no_such_command', {});
      assert.equal(unknown.ok, false);
      const info = await s.invoke('app_info', {});
      assert.equal(info.value.version, '0.1.2');
      assert.equal(info.value.identifier, 'com.varnelportal.korvane');
    });
  });

  test('events reach listeners, stop after unlisten, and host events cannot be forged', async () => {
    await withHost(async (s) => {
      const r = await s.executeAsync(
        `const done = arguments[0];
         const bridge = window.__KORVANE_INTERNALS__;
         const got = [];
         const stop = bridge.listen('korvane:theme-changed', (p) => got.push(p));
         (async () => {
           await bridge.invoke('event_emit', { event: 'korvane:theme-changed', payload: { theme: 'neon-dark' } });
           await new Promise((r) => setTimeout(r, 200));
           stop();
           await bridge.invoke('event_emit', { event: 'korvane:theme-changed', payload: { theme: 'light' } });
           await new Promise((r) => setTimeout(r, 200));
           const forged = await bridge.invoke('event_emit', { event: 'korvane://account-revoked',
             payload: { code: 'SESSION_REVOKED', message: 'x' } }).then(() => 'sent', (e) => String(e));
           return { got, forged };
         })().then(done, (e) => done({ error: String(e) }));`,
      );
      assert.deepEqual(r.got, [{ theme: 'neon-dark' }]);
      assert.match(r.forged, /emitted by the host only/);
    });
  });

  test('a reply that outlives its page is dropped and the new page works', async () => {
    await withHost(async (s) => {
      await s.execute(`window.__late = 'pending';
        window.__KORVANE_INTERNALS__.invoke('diag_sleep', { ms: 700 })
          .then(() => { window.__late = 'resolved'; }, () => { window.__late = 'rejected'; });`);
      await s.navigate('korvane://app/index.html');
      await s.waitForText('Loading workspace...');
      assert.equal(await s.execute('return window.__late'), null);
      await new Promise((r) => setTimeout(r, 1000));
      // The new page never sees the old call, and the bridge still answers.
      assert.equal(await s.execute('return window.__late'), null);
      assert.deepEqual(await s.invoke('diag_sleep', { ms: 1 }), { ok: true, value: { slept: 1 } });
    });
  });

  test('binary payloads travel both ways byte for byte', async () => {
    await withHost(async (s) => {
      const r = await s.executeAsync(
        `const [url, done] = arguments;
         const n = 3 * 1024 * 1024 + 17;
         const bytes = new Uint8Array(n);
         for (let i = 0; i < n; i++) bytes[i] = (i * 7) % 256;
         let sum = 0;
         for (const b of bytes) sum = (sum * 31 + b) >>> 0;
         const bridge = window.__KORVANE_INTERNALS__;
         Promise.all([
           bridge.invoke('http_fetch', { url: url + '/checksum', method: 'POST', body: bytes }),
           bridge.invoke('http_fetch', { url: url + '/pattern/' + n }),
         ]).then(([up, down]) => {
           let bad = -1;
           for (let i = 0; i < down.body.length; i++)
             if (down.body[i] !== (i * 13 + 5) % 256) { bad = i; break; }
           done({ up: JSON.parse(new TextDecoder().decode(up.body)), sum, n,
                  downLength: down.body.length, bad, isBytes: down.body instanceof Uint8Array });
         }, (e) => done({ error: String(e) }));`,
        [serverUrl],
      );
      assert.equal(r.error, undefined);
      assert.deepEqual(r.up, { length: r.n, sum: r.sum });
      assert.equal(r.isBytes, true);
      assert.equal(r.downLength, r.n);
      assert.equal(r.bad, -1);
    });
  });

  test('an SQL table written in one run is read back after a restart', async () => {
    const db = 'sqlite:e2e_restart.db';
    await withHost(async (s) => {
      assert.equal((await s.invoke('sql_load', { db })).ok, true);
      const created = await s.invoke('sql_execute', {
        db,
        query: 'CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)',
        values: [],
      });
      assert.equal(created.ok, true, created.error);
      const inserted = await s.invoke('sql_execute', {
        db,
        query: 'INSERT INTO notes (body) VALUES ($1)',
        values: ["kept across restarts'; DROP TABLE notes; --"],
      });
      assert.equal(inserted.value.rowsAffected, 1);
    });
    await withHost(async (s) => {
      await s.invoke('sql_load', { db });
      const rows = await s.invoke('sql_select', { db, query: 'SELECT body FROM notes', values: [] });
      assert.deepEqual(rows.value, [{ body: "kept across restarts'; DROP TABLE notes; --" }]);
      const bad = await s.invoke('sql_load', { db: 'sqlite:../escape.db' });
      assert.equal(bad.ok, false);
    });
  });

  test('HTTP calls reach a loopback server and leave the allowed scope alone', async () => {
    await withHost(async (s) => {
      const r = await s.executeAsync(
        `const [url, done] = arguments;
         window.__KORVANE_INTERNALS__.invoke('http_fetch', { url: url + '/echo', method: 'PUT',
             headers: { Authorization: 'Bearer t0k3n' }, body: 'hello' })
           .then((reply) => done({ status: reply.status, headers: reply.headers,
                                   text: new TextDecoder().decode(reply.body) }),
                 (e) => done({ error: String(e) }));`,
        [serverUrl],
      );
      assert.equal(r.error, undefined);
      assert.equal(r.status, 201);
      assert.deepEqual(JSON.parse(r.text), { method: 'PUT', body: 'hello', auth: 'Bearer t0k3n' });
      assert.ok(r.headers.some(([k, v]) => k.toLowerCase() === 'x-echo' && v === 'yes'));
      const refused = await s.invoke('http_fetch', { url: 'http://example.com/' });
      assert.equal(refused.ok, false);
      assert.match(refused.error, /not allowed/);
    });
  });

  test('window operations take effect, in the exam lockdown order and back', async () => {
    await withHost(async (s) => {
      const state = async () => (await s.invoke('window_state', {})).value;
      const initial = await state();
      assert.deepEqual(initial.innerSize, { width: 1280, height: 820 });
      assert.equal(initial.resizable, true);
      assert.equal(initial.decorated, true);

      const lock = [
        ['window_set_fullscreen', true],
        ['window_set_always_on_top', true],
        ['window_set_resizable', false],
        ['window_set_skip_taskbar', true],
        ['window_set_decorations', false],
      ];
      for (const [command, value] of lock) {
        const r = await s.invoke(command, { value });
        assert.equal(r.ok, true, `${command}: ${r.error}`);
      }
      // Fullscreen covers the whole 1920 x 1080 screen of the test display.
      const locked = await waitFor(
        async () => {
          const st = await state();
          return st.fullscreen && st.innerSize.width >= 1920 && st.innerSize.height >= 1080 && st;
        },
        { what: 'the locked window to cover the screen' },
      );
      assert.equal(locked.alwaysOnTop, true);
      assert.equal(locked.resizable, false);
      assert.equal(locked.skipTaskbar, true);
      assert.equal(locked.decorated, false);

      for (const [command, value] of lock) await s.invoke(command, { value: !value });
      const unlocked = await waitFor(
        async () => {
          const st = await state();
          return !st.fullscreen && st.innerSize.width === 1280 && st.innerSize.height === 820 && st;
        },
        { what: 'the window to return to its normal size' },
      );
      assert.equal(unlocked.resizable, true);
      assert.equal(unlocked.decorated, true);
      assert.equal(unlocked.skipTaskbar, false);
      assert.equal(unlocked.alwaysOnTop, false);
    });
  });

  test('the main window keeps its minimum size', async () => {
    await withHost(async (s) => {
      await s.setWindowRect({ width: 400, height: 300 }).catch(() => {});
      const state = await waitFor(async () => (await s.invoke('window_state', {})).value);
      assert.ok(state.innerSize.width >= 960, JSON.stringify(state.innerSize));
      assert.ok(state.innerSize.height >= 640, JSON.stringify(state.innerSize));
    });
  });

  test('pages of another origin cannot call the bridge', async () => {
    await withHost(async (s) => {
      // The app window refuses to leave its own origin.
      await s.execute('location.href = arguments[0]', [`${serverUrl}/probe.html`]);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await s.url(), 'korvane://app/index.html');
      // The portal browser shows the page, without the bridge and refused by the host.
      const opened = await s.invoke('open_in_app_browser', {
        url: `${serverUrl}/probe.html`,
        title: 'Probe',
      });
      assert.equal(opened.ok, true, opened.error);
      const report = await waitFor(() => reports.at(-1), { what: 'probe report' });
      assert.equal(report.internals, 'undefined');
      assert.notEqual(report.status, 200);
      assert.doesNotMatch(report.text ?? '', /Hello, intruder/);
    });
  });

  test('closing the main window before sign-in ends the application', async () => {
    const session = await Session.start(driver.base);
    try {
      await session.waitForText('Loading workspace...');
      assert.equal(hostProcesses().length, 1);
      // The reply may not arrive: the process ends with its window.
      await session.invoke('window_close', {}).catch(() => {});
      await waitFor(() => hostProcesses().length === 0, { what: 'the host to exit' });
    } finally {
      await session.quit();
    }
  });

  test('links that leave the app open in the desktop default handler', async () => {
    // A default handler for https links in the sandboxed XDG folders that
    // records what it was asked to open.
    const dataHome = process.env.XDG_DATA_HOME;
    const configHome = process.env.XDG_CONFIG_HOME;
    assert.ok(dataHome && configHome, 'tests run with XDG folders of their own');
    const record = join(dataHome, 'opened-links.txt');
    const script = join(dataHome, 'record-link.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
    chmodSync(script, 0o755);
    mkdirSync(join(dataHome, 'applications'), { recursive: true });
    writeFileSync(
      join(dataHome, 'applications', 'korvane-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n` +
        'MimeType=x-scheme-handler/https;\nNoDisplay=true\n',
    );
    writeFileSync(
      join(configHome, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=korvane-test-browser.desktop\n',
    );
    await withHost(async (s) => {
      await s.execute(`const a = document.createElement('a');
        a.id = 'external'; a.href = 'https://portal.example.org/help?x=1'; a.target = '_blank';
        a.textContent = 'Help'; a.style.cssText = 'position:fixed;top:8px;left:8px;z-index:9';
        document.body.appendChild(a);`);
      await s.click('#external');
      const opened = await waitFor(
        () => existsSync(record) && readFileSync(record, 'utf8').trim(),
        { what: 'the default handler to be called' },
      );
      assert.equal(opened, 'https://portal.example.org/help?x=1');
      assert.equal(await s.url(), 'korvane://app/index.html');
    });
  });
});
