// When the progress bar at the top of the window moves. `barStep` is the
// whole decision (state + event -> next state + timers to set); the
// controller below feeds it registry changes and timer firings.
import type { PageLoaderLike, PageLoaderSnapshot } from "./pageLoader";

/** Milliseconds from the start of a run (finish: from the moment it ends). */
export const BAR_DELAYS = {
  pill: 120,
  advance: 420,
  navigationDone: 260,
  cap: 6000,
  hide: 280,
} as const;

export const BAR_PROGRESS = {
  start: 25,
  pill: 55,
  advance: 80,
  done: 100,
} as const;

export type BarTimer = keyof typeof BAR_DELAYS;
export type BarPhase = "idle" | "running" | "finishing";

export interface BarState {
  readonly phase: BarPhase;
  /** Width of the bar in percent; 0 while idle. */
  readonly progress: number;
  readonly pill: boolean;
  /** Number of the current run; timers of older runs are ignored. */
  readonly run: number;
  /** Active loaders in the registry. */
  readonly active: number;
}

export type BarEvent =
  /** The set of active loaders changed; `added` when a new id appeared. */
  | {
      readonly kind: "loaders";
      readonly active: number;
      readonly added: boolean;
    }
  | { readonly kind: "navigate"; readonly active: number }
  | { readonly kind: "timer"; readonly timer: BarTimer; readonly run: number };

export interface BarStepResult {
  readonly state: BarState;
  /** Drop every pending timer before setting `schedule`. */
  readonly clear: boolean;
  /** Timers to set now; one replaces a pending timer of the same name. */
  readonly schedule: readonly BarTimer[];
}

export const IDLE_BAR: BarState = {
  phase: "idle",
  progress: 0,
  pill: false,
  run: 0,
  active: 0,
};

function keep(state: BarState): BarStepResult {
  return { state, clear: false, schedule: [] };
}

function startRun(state: BarState, navigationOnly: boolean): BarStepResult {
  const schedule: BarTimer[] = ["pill", "advance", "cap"];
  if (navigationOnly) schedule.push("navigationDone");
  return {
    state: {
      phase: "running",
      progress: BAR_PROGRESS.start,
      pill: false,
      run: state.run + 1,
      active: state.active,
    },
    clear: true,
    schedule,
  };
}

function finish(state: BarState): BarStepResult {
  return {
    state: {
      ...state,
      phase: "finishing",
      progress: BAR_PROGRESS.done,
      pill: false,
    },
    clear: true,
    schedule: ["hide"],
  };
}

export function barStep(state: BarState, event: BarEvent): BarStepResult {
  switch (event.kind) {
    case "loaders": {
      const next =
        event.active === state.active
          ? state
          : { ...state, active: event.active };
      if (state.phase !== "running") {
        return event.added ? startRun(next, false) : keep(next);
      }
      // Another loader keeps the run going; the last one to end finishes it.
      return event.active === 0 && state.active > 0 ? finish(next) : keep(next);
    }
    case "navigate": {
      const next =
        event.active === state.active
          ? state
          : { ...state, active: event.active };
      if (state.phase !== "running") return startRun(next, event.active === 0);
      // A navigation during a run keeps its progress; with nothing loading
      // it ends the usual time after the latest navigation.
      return event.active === 0
        ? { state: next, clear: false, schedule: ["navigationDone"] }
        : keep(next);
    }
    case "timer": {
      if (event.run !== state.run) return keep(state);
      if (event.timer === "hide") {
        return state.phase === "finishing"
          ? keep({ ...IDLE_BAR, run: state.run, active: state.active })
          : keep(state);
      }
      if (state.phase !== "running") return keep(state);
      switch (event.timer) {
        case "pill":
          return keep({
            ...state,
            pill: true,
            progress: Math.max(state.progress, BAR_PROGRESS.pill),
          });
        case "advance":
          return keep({
            ...state,
            progress: Math.max(state.progress, BAR_PROGRESS.advance),
          });
        case "navigationDone":
          return state.active === 0 ? finish(state) : keep(state);
        case "cap":
          return finish(state);
      }
    }
  }
}

export interface BarController {
  readonly start: () => void;
  readonly stop: () => void;
  readonly subscribe: (listener: () => void) => () => void;
  readonly getState: () => BarState;
}

/** Drives `barStep` from a registry and real timers. */
export function createBarController(loader: PageLoaderLike): BarController {
  let state = IDLE_BAR;
  let previous: PageLoaderSnapshot | null = null;
  let unsubscribe: (() => void) | null = null;
  const timers = new Map<BarTimer, ReturnType<typeof setTimeout>>();
  const listeners = new Set<() => void>();

  function clearTimers(): void {
    for (const handle of timers.values()) clearTimeout(handle);
    timers.clear();
  }

  function apply(event: BarEvent): void {
    const result = barStep(state, event);
    if (result.clear) clearTimers();
    const run = result.state.run;
    for (const timer of result.schedule) {
      const pending = timers.get(timer);
      if (pending !== undefined) clearTimeout(pending);
      timers.set(
        timer,
        setTimeout(() => {
          timers.delete(timer);
          apply({ kind: "timer", timer, run });
        }, BAR_DELAYS[timer]),
      );
    }
    if (result.state === state) return;
    state = result.state;
    for (const listener of [...listeners]) listener();
  }

  function onRegistry(): void {
    const snapshot = loader.getSnapshot();
    const before = previous;
    previous = snapshot;
    if (before === null || snapshot === before) return;
    const active = snapshot.loaders.length;
    if (snapshot.navigationTick !== before.navigationTick) {
      apply({ kind: "navigate", active });
      return;
    }
    const known = new Set(before.loaders.map((entry) => entry.id));
    const added = snapshot.loaders.some((entry) => !known.has(entry.id));
    apply({ kind: "loaders", active, added });
  }

  return {
    start: () => {
      if (unsubscribe !== null) return;
      previous = loader.getSnapshot();
      unsubscribe = loader.subscribe(onRegistry);
      const active = previous.loaders.length;
      if (active > 0) apply({ kind: "loaders", active, added: true });
    },
    stop: () => {
      unsubscribe?.();
      unsubscribe = null;
      previous = null;
      clearTimers();
      if (state.phase !== "idle") {
        state = { ...IDLE_BAR, run: state.run };
        for (const listener of [...listeners]) listener();
      }
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    getState: () => state,
  };
}
