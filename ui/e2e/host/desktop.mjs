// The desktop around the host under Xvfb: a window manager (openbox), so that
// full screen, keep-above, decorations and the taskbar hint are real window
// manager state; a system tray (trayer), so that closing the main window while
// signed in hides it instead of ending the application; and reading a
// window's state back from the X server with xprop.
import { execFileSync, spawn } from 'node:child_process';
import { waitFor } from './webdriver.mjs';

function xprop(args) {
  try {
    return execFileSync('xprop', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

/** True when a window manager that follows the EWMH runs on the display. */
export function windowManagerRunning() {
  const match = /window id # (0x[0-9a-f]+)/i.exec(xprop(['-root', '_NET_SUPPORTING_WM_CHECK']));
  // The property can outlive the manager that set it; its window cannot.
  return match !== null && /_NET_SUPPORTING_WM_CHECK/.test(xprop(['-id', match[1], '_NET_SUPPORTING_WM_CHECK']));
}

function startChild(command, args) {
  const child = spawn(command, args, { stdio: 'ignore', env: process.env });
  return {
    child,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

/**
 * Starts openbox on the test's display unless a window manager already runs
 * there; `stop()` ends only the one started here.
 */
export async function startWindowManager() {
  if (!process.env.DISPLAY) throw new Error('the host tests run on an X display (Xvfb)');
  if (windowManagerRunning()) return { started: false, stop: async () => {} };
  const wm = startChild('openbox', ['--sm-disable']);
  await waitFor(() => windowManagerRunning(), { what: 'openbox to manage the display' });
  return { started: true, stop: wm.stop };
}

/** True when some client owns the display's system tray selection. */
export function trayRunning() {
  // trayer's panel is the owner here; its window carries its class name.
  try {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /"trayer"/i.test(tree);
  } catch {
    return false;
  }
}

export async function startTray() {
  const tray = startChild('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
    '--heighttype', 'pixel', '--height', '24', '--SetDockType', 'true']);
  await waitFor(() => trayRunning(), { what: 'the system tray' });
  // The tray claims its selection once its panel is mapped.
  await new Promise((r) => setTimeout(r, 300));
  return tray;
}

/** The X id of the top-level window of a process, from the window manager's client list. */
export function clientWindowOf(pid) {
  const list = xprop(['-root', '_NET_CLIENT_LIST']);
  const ids = list.match(/0x[0-9a-f]+/gi) ?? [];
  return ids.find((id) => new RegExp(`= ${pid}\\b`).test(xprop(['-id', id, '_NET_WM_PID']))) ?? null;
}

/**
 * What the X server says of a window: its _NET_WM_STATE atoms, whether its
 * Motif hints turn decorations off, and the frame the window manager drew.
 */
export function xWindowState(id) {
  const state = xprop(['-id', id, '_NET_WM_STATE']);
  const atoms = new Set((state.split('=')[1] ?? '').split(',').map((a) => a.trim()).filter(Boolean));
  // flags, functions, decorations, input mode, status; bit 2 of flags says the decorations field counts.
  const motif = xprop(['-id', id, '_MOTIF_WM_HINTS']).split('=')[1]?.split(',').map((n) => Number(n.trim()));
  const undecorated = Array.isArray(motif) && (motif[0] & 2) !== 0 && motif[2] === 0;
  const frame = (xprop(['-id', id, '_NET_FRAME_EXTENTS']).split('=')[1] ?? '').split(',').map((n) => Number(n.trim()));
  return {
    fullscreen: atoms.has('_NET_WM_STATE_FULLSCREEN'),
    above: atoms.has('_NET_WM_STATE_ABOVE'),
    skipTaskbar: atoms.has('_NET_WM_STATE_SKIP_TASKBAR'),
    undecorated,
    frame: frame.length === 4 && frame.every(Number.isFinite) ? frame : null,
  };
}
