// Catches the host's desktop toasts: a private D-Bus session bus with Debian's
// notification-daemon on it (when a display is there for its pop-ups), and
// dbus-monitor reading every Notify call off the bus.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DAEMON = '/usr/lib/notification-daemon/notification-daemon';

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (check()) return;
    await sleep(25);
  }
  throw new Error(`toast capture: timed out waiting for ${what}`);
}

function nameHasOwner(address, name) {
  const r = spawnSync(
    'dbus-send',
    [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', `string:${name}`],
    { encoding: 'utf8', timeout: 2000 },
  );
  return r.status === 0 && /boolean true/.test(r.stdout);
}

// The host escapes the body for servers that read markup; give it back as
// the user reads it.
function unescapeMarkup(text) {
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;|&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

// Reads dbus-monitor's text: a Notify call is a "method call" line followed by
// its arguments, of which the strings are app name, icon, summary and body.
// A string that holds line breaks runs on until a line ends with the quote.
export function createNotifyParser(onToast) {
  let buffer = '';
  let call = null; // { strings: [], open: null }
  const finish = () => {
    if (call && call.strings.length >= 4) {
      const [app, , summary, body] = call.strings;
      onToast({ app, summary, body: unescapeMarkup(body) });
    }
    call = null;
  };
  const line = (text) => {
    if (call?.open !== undefined && call?.open !== null) {
      if (text.endsWith('"')) {
        call.strings.push(`${call.open}\n${text.slice(0, -1)}`);
        call.open = null;
        if (call.strings.length >= 4) finish();
      } else {
        call.open += `\n${text}`;
      }
      return;
    }
    if (/^(method call|method return|signal|error) /.test(text)) {
      finish();
      if (text.startsWith('method call ') && /member=Notify\b/.test(text)) call = { strings: [], open: null };
      return;
    }
    if (!call) return;
    const m = /^\s+string "(.*)$/.exec(text);
    if (!m) return;
    const rest = m[1];
    if (rest.endsWith('"')) {
      call.strings.push(rest.slice(0, -1));
      if (call.strings.length >= 4) finish();
    } else {
      call.open = rest;
    }
  };
  return {
    push(chunk) {
      buffer += chunk;
      let at;
      while ((at = buffer.indexOf('\n')) >= 0) {
        line(buffer.slice(0, at));
        buffer = buffer.slice(at + 1);
      }
    },
  };
}

/**
 * Starts a private session bus for the hosts started after this call: it sets
 * DBUS_SESSION_BUS_ADDRESS in process.env (the driver passes it on to the
 * host), so every toast the host shows is caught here. Call it before
 * startDriver(), and stop() it after the driver has stopped.
 *
 * Resolves with { env, toasts(), waitForToasts(count, timeoutMs), stop() }:
 * `env` holds the bus address; `toasts()` lists { app, summary, body } in the
 * order shown (the body as the user reads it); `waitForToasts` resolves with that list once it holds at least
 * `count` toasts. Secrets fall back to the key file on this bus (no keyring
 * runs on it).
 */
export async function useToastCapture() {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'korvane-toasts-'));
  const socket = join(folder, 'bus');
  const address = `unix:path=${socket}`;
  const config = join(folder, 'bus.conf');
  writeFileSync(
    config,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
      '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' +
      `<busconfig><type>session</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/>' +
      '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>',
  );
  const children = [];
  const previous = process.env.DBUS_SESSION_BUS_ADDRESS;
  const stop = async () => {
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGKILL');
        await gone;
      }
    }
    children.length = 0;
    if (previous === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = previous;
    rmSync(folder, { recursive: true, force: true });
  };

  try {
    const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork'], { stdio: 'ignore' });
    children.push(bus);
    // The socket file appears a moment before the bus answers.
    await until(() => existsSync(socket) && nameHasOwner(address, 'org.freedesktop.DBus'), 'the private bus');
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };

    // The daemon answers the toasts as a desktop would; it needs a display.
    if (existsSync(DAEMON) && process.env.DISPLAY) {
      const daemon = spawn(DAEMON, [], { stdio: 'ignore', env: { ...env, NO_AT_BRIDGE: '1' } });
      children.push(daemon);
      await until(() => nameHasOwner(address, 'org.freedesktop.Notifications'), 'notification-daemon');
    }

    const seen = [];
    const waiters = new Set();
    const parser = createNotifyParser((toast) => {
      seen.push(toast);
      for (const w of waiters) w();
    });
    let greeted = false;
    const monitor = spawn(
      'dbus-monitor',
      ['--address', address, "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    children.push(monitor);
    monitor.stdout.setEncoding('utf8');
    monitor.stdout.on('data', (chunk) => {
      // Its own NameAcquired/NameLost comes first: from then on it listens.
      if (/NameAcquired|NameLost/.test(chunk)) greeted = true;
      parser.push(chunk);
    });
    await until(() => greeted, 'dbus-monitor');

    process.env.DBUS_SESSION_BUS_ADDRESS = address;
    return {
      env: { DBUS_SESSION_BUS_ADDRESS: address },
      toasts: () => seen.map((t) => ({ ...t })),
      waitForToasts: (count, timeoutMs = 15000) =>
        new Promise((resolve, reject) => {
          const check = () => {
            if (seen.length < count) return;
            clearTimeout(timer);
            waiters.delete(check);
            resolve(seen.map((t) => ({ ...t })));
          };
          const timer = setTimeout(() => {
            waiters.delete(check);
            reject(new Error(`toast capture: ${seen.length} of ${count} toasts arrived: ${JSON.stringify(seen)}`));
          }, timeoutMs);
          waiters.add(check);
          check();
        }),
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
