import { describe, expect, it } from "vitest";

import { barStep, IDLE_BAR, type BarEvent } from "./pageLoaderTiming";

const loaders = (active: number, added = false): BarEvent => ({
  kind: "loaders",
  active,
  added,
});
const navigate = (active: number): BarEvent => ({ kind: "navigate", active });
const timer = (name: Extract<BarEvent, { kind: "timer" }>["timer"], run = 1) =>
  ({ kind: "timer", timer: name, run }) as const;

function play(events: BarEvent[]) {
  let state = IDLE_BAR;
  let schedule: readonly string[] = [];
  for (const event of events) {
    const result = barStep(state, event);
    state = result.state;
    schedule = result.schedule;
  }
  return {
    phase: state.phase,
    progress: state.progress,
    pill: state.pill,
    schedule,
  };
}

describe("barStep", () => {
  it.each([
    {
      name: "a loader starts a run without the navigation finish",
      events: [loaders(1, true)],
      expected: {
        phase: "running",
        progress: 25,
        pill: false,
        schedule: ["pill", "advance", "cap"],
      },
    },
    {
      name: "a bare navigation also schedules its 260 ms finish",
      events: [navigate(0)],
      expected: {
        phase: "running",
        progress: 25,
        pill: false,
        schedule: ["pill", "advance", "cap", "navigationDone"],
      },
    },
    {
      name: "the navigation finish waits while a loader is active",
      events: [
        navigate(0),
        loaders(1, true),
        timer("pill"),
        timer("navigationDone"),
      ],
      expected: { phase: "running", progress: 55, pill: true, schedule: [] },
    },
    {
      name: "a navigation during a loader-less run moves its finish, not its progress",
      events: [navigate(0), timer("pill"), timer("advance"), navigate(0)],
      expected: {
        phase: "running",
        progress: 80,
        pill: true,
        schedule: ["navigationDone"],
      },
    },
    {
      name: "a late advance cannot pull back a finished bar",
      events: [loaders(1, true), loaders(0), timer("advance")],
      expected: {
        phase: "finishing",
        progress: 100,
        pill: false,
        schedule: [],
      },
    },
    {
      name: "timers of an earlier run are ignored",
      events: [
        loaders(1, true),
        loaders(0),
        loaders(1, true),
        timer("hide", 1),
        timer("pill", 1),
      ],
      expected: { phase: "running", progress: 25, pill: false, schedule: [] },
    },
    {
      name: "hide after finishing returns to idle",
      events: [loaders(1, true), timer("cap"), timer("hide")],
      expected: { phase: "idle", progress: 0, pill: false, schedule: [] },
    },
    {
      name: "a loader ending while idle changes nothing",
      events: [loaders(1, true), timer("cap"), timer("hide"), loaders(0)],
      expected: { phase: "idle", progress: 0, pill: false, schedule: [] },
    },
  ])("$name", ({ events, expected }) => {
    expect(play(events)).toEqual(expected);
  });
});
