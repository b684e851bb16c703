// A small W3C WebDriver client for driving the real host through
// WebKitWebDriver, plus helpers to start the driver and call the bridge.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function hostBinary() {
  const build = process.env.KORVANE_BUILD_DIR ?? join(process.env.KORVANE_ROOT ?? '../..', 'build');
  const bin = join(build, 'host', 'korvane');
  if (!existsSync(bin)) throw new Error(`host binary not found at ${bin}: run make build`);
  return bin;
}

/**
 * Gives the hosts started after this call a device of their own: fresh XDG
 * data, config, cache and state folders (the host inherits them through the
 * driver), so nothing an earlier suite left signed in or queued is restored.
 * Call it before startDriver().
 */
export function useFreshDevice(name) {
  const device = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), `korvane-${name}-device-`));
  for (const [variable, folder] of [
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_STATE_HOME', 'state'],
  ]) {
    process.env[variable] = join(device, folder);
  }
  return device;
}

/**
 * Puts the web view's network state under the test's control: the hosts
 * started after this call load the test network monitor built with the host,
 * so `offline()` makes "navigator.onLine" false (with an "offline" event) and
 * `online()` brings it back. Requests to 127.0.0.1 still go through; stop the
 * portal as well for a real outage. Call it before startDriver().
 */
export function useNetworkSwitch() {
  const build = process.env.KORVANE_BUILD_DIR ?? join(process.env.KORVANE_ROOT ?? '../..', 'build');
  const modules = join(build, 'host', 'testing', 'gio-modules');
  if (!existsSync(join(modules, 'libkorvane_test_network.so'))) {
    throw new Error(`test network monitor not found in ${modules}: run make build`);
  }
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'korvane-network-'));
  const file = join(folder, 'state');
  writeFileSync(file, 'online');
  process.env.GIO_EXTRA_MODULES = modules;
  process.env.GIO_USE_NETWORK_MONITOR = 'korvane-test';
  process.env.KORVANE_TEST_NETWORK_FILE = file;
  return {
    offline: () => writeFileSync(file, 'offline'),
    online: () => writeFileSync(file, 'online'),
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitFor(fn, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}
export { waitFor };

// Starts WebKitWebDriver on a free loopback port; resolves once it answers.
export async function startDriver() {
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', process.env.KORVANE_E2E_VERBOSE ? 'inherit' : 'ignore', process.env.KORVANE_E2E_VERBOSE ? 'inherit' : 'pipe'],
    env: process.env,
  });
  let stderr = '';
  driver.stderr?.on('data', (d) => (stderr += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      const r = await fetch(`${base}/status`);
      return r.ok;
    },
    { what: `WebKitWebDriver on ${port} (${stderr})` },
  );
  const handle = {
    base,
    pid: driver.pid,
    stop: () =>
      new Promise((resolve) => {
        // A host whose session was lost would outlive the driver and hold
        // the suite open through the pipes it inherited.
        for (const pid of hostPids(driver.pid)) killQuietly(pid);
        if (driver.exitCode !== null) return resolve();
        driver.once('exit', resolve);
        driver.kill('SIGTERM');
      }),
  };
  driversByBase.set(base, handle);
  return handle;
}

const driversByBase = new Map();

function killQuietly(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
}

// Waits until the driver's host processes have ended, killing any that are
// still there after the time allowed. A session started while the previous
// host is still shutting down can be torn down by the driver when it handles
// that old host's exit, which it does on reaping it: so a zombie still counts.
async function waitForHostsToEnd(driver, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (childPids(driver.pid).length > 0 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
  }
  for (const pid of hostPids(driver.pid)) killQuietly(pid);
  const last = Date.now() + 5000;
  while (childPids(driver.pid).length > 0 && Date.now() < last) {
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every child process of a parent, zombies included, read from /proc.
function childPids(parentPid) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The name in parentheses may hold blanks; the fields after it do not.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === parentPid) pids.push(Number(name));
    } catch {
      // The process ended while we looked.
    }
  }
  return pids;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async start(base, { args = [], env } = {}) {
    const options = { binary: hostBinary(), args: ['--automation', ...args] };
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': options } },
      }),
    });
    const body = await res.json();
    if (!res.ok) throw new Error(`session not created: ${JSON.stringify(body)}`);
    void env;
    return new Session(base, body.value.sessionId);
  }

  async cmd(method, path, payload) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: payload === undefined ? undefined : JSON.stringify(payload),
    });
    const body = await res.json();
    if (!res.ok) {
      const err = new Error(`${method} ${path}: ${body.value?.error}: ${body.value?.message}`);
      err.webdriver = body.value;
      throw err;
    }
    return body.value;
  }

  url() {
    return this.cmd('GET', '/url');
  }
  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  title() {
    return this.cmd('GET', '/title');
  }
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  async click(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    const id = Object.values(el)[0];
    return this.cmd('POST', `/element/${id}/click`, {});
  }
  // WebKit hands over a screenshot with the next frame it draws, so on a page
  // with nothing to redraw the command would wait for the page's next change
  // (forever on a still screen). A pixel nobody sees, flickering for a few
  // seconds, gives it frames.
  async screenshot() {
    await this.execute(`const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01;background:#000';
      document.documentElement.append(dot);
      let n = 0;
      const timer = setInterval(() => {
        dot.style.opacity = n++ % 2 ? '0.01' : '0.02';
        if (n > 50) { clearInterval(timer); dot.remove(); }
      }, 100);`);
    return this.cmd('GET', '/screenshot');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  // Calls a host command through the page's bridge and returns
  // { ok: true, value } or { ok: false, error }.
  invoke(command, args = {}) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       const internals = window.__KORVANE_INTERNALS__;
       if (!internals) { done({ ok: false, error: 'no bridge' }); return; }
       internals.invoke(command, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [command, args],
    );
  }

  async waitForText(text, timeoutMs = 15000) {
    return waitFor(
      async () => this.execute('return document.body ? document.body.innerText : ""', []).then(
        (t) => t.includes(text),
      ),
      { timeoutMs, what: `text "${text}"` },
    );
  }

  async quit() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => {});
    const driver = driversByBase.get(this.base);
    if (driver) await waitForHostsToEnd(driver);
  }
}

// The pids of the host processes the driver started (its children running the
// host binary), read from /proc.
export function hostPids(driverPid) {
  return childPids(driverPid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === hostBinary();
    } catch {
      return false; // The process ended while we looked.
    }
  });
}

// Runs an async body in the page with the data layer's services in scope
// (`portalStore`, `syncEngine`, `fileCache`, `account`) and `args` as given,
// after the page has read its settings and opened its store. Resolves with
// what the body returns; a failure in the page is raised here.
export async function runInPage(session, body, args = {}) {
  const result = await session.executeAsync(
    `const [args, done] = arguments;
    (async () => {
      const surface = window.__KORVANE_AUTOMATION__;
      const { portalStore, syncEngine, fileCache, account } = surface;
      await surface.loadDeploymentSettings();
      await portalStore.init();
      ${body}
    })().then((value) => done({ value: value ?? null }), (e) => done({ error: String(e && e.stack || e) }));`,
    [args],
  );
  if (result.error) throw new Error(result.error);
  return result.value;
}
