// The demo portal for the host suites: the real server binary on 127.0.0.1
// with a fresh data folder and its test control API.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

function devportalBinary() {
  const build = process.env.KORVANE_BUILD_DIR ?? join(process.env.KORVANE_ROOT ?? '../..', 'build');
  return join(build, 'devportal', 'korvane-devportal');
}

// Starts the server on `port` (0: a free one) over the data folder; resolves
// with the child and its base URL once it prints its ready line.
function launch({ port, data, token, args }) {
  const child = spawn(devportalBinary(), ['--port', String(port), '--data', data, '--control-token', token, ...args], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (match) resolve({ child, baseUrl: match[1] });
    });
    child.once('exit', (code) => reject(new Error(`demo portal exited with ${code}`)));
  });
}

function ended(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

async function terminate(child) {
  if (ended(child)) return;
  const exited = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await exited;
}

// `args`: further command-line options of the server (e.g. --release-file).
export async function startPortal({ args = [] } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'korvane-e2e-portal-'));
  const token = `control-${process.pid}-${Date.now()}`;
  let { child, baseUrl } = await launch({ port: 0, data, token, args });
  const port = Number(new URL(baseUrl).port);
  const call = async (method, path, body) => {
    const response = await fetch(`${baseUrl}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', 'X-Control-Token': token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(response.ok, `${path} answered ${response.status}`);
    const text = await response.text();
    return text === '' ? {} : JSON.parse(text);
  };
  return {
    baseUrl,
    control: (path, body) => call('POST', path, body),
    query: (path) => call('GET', path),
    clearFaults: () => call('DELETE', '/__control/faults'),
    async signIn(subdomain, identifier, password) {
      const response = await fetch(`${baseUrl}/api/portal/auth`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ subdomain, identifier, password }),
      });
      const reply = await response.json();
      assert.ok(response.ok && typeof reply.token === 'string', 'the demo portal signs the account in');
      return reply;
    },
    /**
     * Takes the portal away: the server ends, its port refuses connections,
     * and its data folder stays for `resume()`.
     */
    async halt() {
      await terminate(child);
    },
    /**
     * Brings a halted portal back on the same port over the same data: its
     * accounts, sessions, exams and received submissions are as they were.
     * Injected faults are not kept.
     */
    async resume() {
      assert.ok(ended(child), 'the demo portal was halted');
      // The port was free a moment ago; somebody else may have taken it since.
      ({ child } = await launch({ port, data, token, args }));
    },
    async stop() {
      await terminate(child);
      rmSync(data, { recursive: true, force: true });
    },
  };
}
