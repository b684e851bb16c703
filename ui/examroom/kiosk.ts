// The kiosk lockdown of an exam: the host's exam-active flag raised and the
// window made a locked full-screen surface, and everything undone again.
//
// A marker written on entry and removed on exit tells the next start that the
// previous run died locked; `recoverKioskAfterCrash` then runs the exit
// sequence so the window comes back in its normal state.
import { useEffect } from "react";

import { portalStore } from "../data/portalStore";
import { hostCommands, hostWindow, isHost } from "../platform";

/** Set while the window is locked; its presence at start-up means a crash. */
export const KIOSK_MARKER_KEY = "korvane_kiosk_lock_v1";

interface NativeAntiCheatBridge {
  setExamActive?: (active: boolean) => unknown;
}

declare global {
  var AndroidAntiCheat: NativeAntiCheatBridge | undefined;
  var AndroidAntiCheatBridge: NativeAntiCheatBridge | undefined;
}

function tellNativeBridges(active: boolean): void {
  for (const bridge of [
    globalThis.AndroidAntiCheat,
    globalThis.AndroidAntiCheatBridge,
  ]) {
    if (typeof bridge?.setExamActive !== "function") continue;
    try {
      bridge.setExamActive(active);
    } catch {
      // A mobile host's bridge failing must not stop the desktop steps.
    }
  }
}

async function raiseExamFlag(active: boolean): Promise<void> {
  try {
    await hostCommands.setExamActive(active);
  } catch {
    // Outside the desktop host there is no flag; the window steps still run.
  }
}

type Step = () => Promise<void>;

const ENTER_STEPS: readonly Step[] = [
  () => hostWindow.setFullscreen(true),
  () => hostWindow.setAlwaysOnTop(true),
  () => hostWindow.setResizable(false),
  () => hostWindow.setSkipTaskbar(true),
  () => hostWindow.setDecorations(false),
];

const EXIT_STEPS: readonly Step[] = [
  () => hostWindow.setFullscreen(false),
  () => hostWindow.setAlwaysOnTop(false),
  () => hostWindow.setResizable(true),
  () => hostWindow.setSkipTaskbar(false),
  () => hostWindow.setDecorations(true),
];

/** Runs the steps in order; the first failure is logged and ends the run. */
async function runWindowSteps(
  steps: readonly Step[],
  tag: string,
): Promise<boolean> {
  try {
    for (const step of steps) await step();
    return true;
  } catch (error) {
    console.warn(tag, error);
    return false;
  }
}

// The marker is kept twice: in web storage, at once, and in the portal
// store, whose writes reach the disk before they are reported done.
async function writeMarker(): Promise<void> {
  const stamp = String(Date.now());
  try {
    localStorage.setItem(KIOSK_MARKER_KEY, stamp);
  } catch {
    // Storage full or unavailable: the portal store's copy still serves.
  }
  if (!isHost()) return;
  try {
    await portalStore.setKv(KIOSK_MARKER_KEY, stamp);
  } catch (error) {
    console.warn("[Kiosk Enter] Marker not stored:", error);
  }
}

async function removeMarker(): Promise<void> {
  try {
    localStorage.removeItem(KIOSK_MARKER_KEY);
  } catch {
    // Nothing to remove where there is no storage.
  }
  if (isHost()) {
    try {
      await portalStore.deleteKv(KIOSK_MARKER_KEY);
    } catch (error) {
      console.warn("[Kiosk Exit] Marker not removed:", error);
    }
  }
}

/** Raises the exam-active flag and locks the window. */
export async function enterKiosk(): Promise<void> {
  await writeMarker();
  tellNativeBridges(true);
  await raiseExamFlag(true);
  await runWindowSteps(ENTER_STEPS, "[Kiosk Enter]");
}

/** Lowers the exam-active flag and gives the window back its normal state. */
export async function exitKiosk(): Promise<void> {
  tellNativeBridges(false);
  await raiseExamFlag(false);
  const restored = await runWindowSteps(EXIT_STEPS, "[Kiosk Exit]");
  // A window that could not be restored keeps the marker, so the next start
  // tries again.
  if (restored || !isHost()) await removeMarker();
}

/** The exit sequence with every failure swallowed, for paths that must not throw. */
function releaseQuietly(): Promise<void> {
  return exitKiosk().catch(() => undefined);
}

// Enter and exit calls are chained so a quick lock, unlock, lock never
// interleaves the window steps of two sequences.
let queue: Promise<void> = Promise.resolve();

function schedule(run: () => Promise<void>): Promise<void> {
  queue = queue.then(run, run);
  return queue;
}

/**
 * Applies the lockdown while `locked` is true; releases it when false and on
 * unmount. Before each change the previous lock is released first, so the
 * window is never left locked after the exam.
 */
export function useKioskLockdown(locked: boolean): void {
  useEffect(() => {
    if (!locked) {
      void schedule(releaseQuietly);
      return undefined;
    }
    void schedule(() => enterKiosk().catch(() => undefined));
    return () => {
      void schedule(releaseQuietly);
    };
  }, [locked]);
}

/** Settles once every lock and release asked for so far has run. */
export function kioskSettled(): Promise<void> {
  return queue;
}

async function markerPresent(): Promise<boolean> {
  let present = false;
  try {
    present = localStorage.getItem(KIOSK_MARKER_KEY) !== null;
  } catch {
    present = false;
  }
  if (present || !isHost()) return present;
  try {
    return (await portalStore.getKv(KIOSK_MARKER_KEY)) !== null;
  } catch {
    return false;
  }
}

/**
 * At start-up: when the previous run left the window locked (it ended while
 * an exam was locked down), run the exit sequence and clear the marker.
 * Resolves with whether anything had to be restored.
 */
export function recoverKioskAfterCrash(): Promise<boolean> {
  let recovered = false;
  return schedule(async () => {
    if (!(await markerPresent())) return;
    recovered = true;
    console.warn("[Kiosk Exit] Restoring the window after an exam lockdown");
    await releaseQuietly();
  }).then(() => recovered);
}
