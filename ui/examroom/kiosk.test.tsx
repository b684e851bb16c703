// The kiosk lockdown against the host double: the order of the host and
// window calls on entry and exit, failures on either kind of call, the hook's
// release on every way out, and the restore after a run that died locked
// (the marker kept in web storage and in the portal store on real SQLite).
import { renderHook } from "@testing-library/react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import { portalStore } from "../data/portalStore";
import {
  installHostDouble,
  type HostArgs,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  enterKiosk,
  exitKiosk,
  KIOSK_MARKER_KEY,
  kioskSettled,
  recoverKioskAfterCrash,
  useKioskLockdown,
} from "./kiosk";

const WINDOW_SETTERS = [
  "window_set_fullscreen",
  "window_set_always_on_top",
  "window_set_resizable",
  "window_set_skip_taskbar",
  "window_set_decorations",
] as const;

const ENTER = [
  "set_exam_active true",
  "window_set_fullscreen true",
  "window_set_always_on_top true",
  "window_set_resizable false",
  "window_set_skip_taskbar true",
  "window_set_decorations false",
];
const EXIT = [
  "set_exam_active false",
  "window_set_fullscreen false",
  "window_set_always_on_top false",
  "window_set_resizable true",
  "window_set_skip_taskbar false",
  "window_set_decorations true",
];

let sqlite: SqliteHost;
let host: HostDouble;
/** Every lockdown call in order, native bridges included, as "command value". */
let order: string[];
let failing: Set<string>;

function recorder(command: string, value: (args: HostArgs) => unknown) {
  return (args: HostArgs) => {
    order.push(`${command} ${String(value(args))}`);
    if (failing.has(command)) throw `${command} failed`;
    return null;
  };
}

beforeAll(() => {
  sqlite = createSqliteHost();
});

afterAll(() => {
  sqlite.closeAll();
});

beforeEach(() => {
  order = [];
  failing = new Set();
  host = installHostDouble({
    ...sqlite.handlers,
    set_exam_active: recorder("set_exam_active", (args) => args.active),
    ...Object.fromEntries(
      WINDOW_SETTERS.map((command) => [
        command,
        recorder(command, (args) => args.value),
      ]),
    ),
  });
  localStorage.clear();
});

afterEach(async () => {
  await kioskSettled();
  await portalStore.deleteKv(KIOSK_MARKER_KEY);
  host.uninstall();
  Reflect.deleteProperty(globalThis, "AndroidAntiCheat");
  Reflect.deleteProperty(globalThis, "AndroidAntiCheatBridge");
});

describe("enter and exit sequences", () => {
  it.each([
    { name: "enter", run: enterKiosk, expected: ENTER, tag: "[Kiosk Enter]" },
    { name: "exit", run: exitKiosk, expected: EXIT, tag: "[Kiosk Exit]" },
  ])("$name: flag first, then the five window steps in order", async (row) => {
    await row.run();
    expect(order).toEqual(row.expected);
  });

  it.each([
    { name: "enter", run: enterKiosk, expected: ENTER, tag: "[Kiosk Enter]" },
    { name: "exit", run: exitKiosk, expected: EXIT, tag: "[Kiosk Exit]" },
  ])(
    "$name: a failing window step is logged and the rest are skipped",
    async (row) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      failing.add("window_set_resizable");
      await row.run();
      expect(order).toEqual(row.expected.slice(0, 4));
      expect(warn).toHaveBeenCalledWith(
        row.tag,
        new Error("window_set_resizable failed"),
      );
    },
  );

  it.each([
    { name: "enter", run: enterKiosk, expected: ENTER },
    { name: "exit", run: exitKiosk, expected: EXIT },
  ])(
    "$name: a failing set_exam_active does not stop the window steps",
    async (row) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      failing.add("set_exam_active");
      await row.run();
      expect(order).toEqual(row.expected);
      expect(warn).not.toHaveBeenCalled();
    },
  );

  it("tells both native bridges before the host, and survives one that throws", async () => {
    globalThis.AndroidAntiCheat = {
      setExamActive: (active) => {
        order.push(`AndroidAntiCheat ${String(active)}`);
        throw new Error("bridge gone");
      },
    };
    globalThis.AndroidAntiCheatBridge = {
      setExamActive: (active) => {
        order.push(`AndroidAntiCheatBridge ${String(active)}`);
      },
    };
    await enterKiosk();
    await exitKiosk();
    expect(order).toEqual([
      "AndroidAntiCheat true",
      "AndroidAntiCheatBridge true",
      ...ENTER,
      "AndroidAntiCheat false",
      "AndroidAntiCheatBridge false",
      ...EXIT,
    ]);
  });
});

describe("useKioskLockdown", () => {
  it("locks on true, releases on false, and releases on unmount", async () => {
    const { rerender, unmount } = renderHook(
      ({ locked }) => {
        useKioskLockdown(locked);
      },
      { initialProps: { locked: true } },
    );
    await kioskSettled();
    expect(order).toEqual(ENTER);

    order = [];
    rerender({ locked: false });
    await kioskSettled();
    // The release before the change, then the change itself.
    expect(order).toEqual([...EXIT, ...EXIT]);

    rerender({ locked: true });
    await kioskSettled();
    order = [];
    unmount();
    await kioskSettled();
    expect(order).toEqual(EXIT);
  });

  it("releases even when the lock's own steps failed", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    failing.add("window_set_fullscreen");
    const { unmount } = renderHook(() => {
      useKioskLockdown(true);
    });
    await kioskSettled();
    failing.clear();
    order = [];
    unmount();
    await kioskSettled();
    expect(order).toEqual(EXIT);
  });
});

describe("restore after a run that died locked", () => {
  it.each([
    { name: "both copies of the marker", dropWebCopy: false },
    { name: "only the portal store's copy", dropWebCopy: true },
  ])("with $name the exit sequence runs once", async ({ dropWebCopy }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await enterKiosk();
    // The run ends here without an exit; the next start begins.
    if (dropWebCopy) localStorage.clear();
    order = [];
    await expect(recoverKioskAfterCrash()).resolves.toBe(true);
    expect(order).toEqual(EXIT);
    expect(localStorage.getItem(KIOSK_MARKER_KEY)).toBeNull();
    await expect(portalStore.getKv(KIOSK_MARKER_KEY)).resolves.toBeNull();

    order = [];
    await expect(recoverKioskAfterCrash()).resolves.toBe(false);
    expect(order).toEqual([]);
  });

  it("a clean exit leaves nothing to restore", async () => {
    await enterKiosk();
    await exitKiosk();
    order = [];
    await expect(recoverKioskAfterCrash()).resolves.toBe(false);
    expect(order).toEqual([]);
  });

  it("an exit whose window steps failed keeps the marker for the next start", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await enterKiosk();
    failing.add("window_set_decorations");
    await exitKiosk();
    failing.clear();
    order = [];
    await expect(recoverKioskAfterCrash()).resolves.toBe(true);
    expect(order).toEqual(EXIT);
  });
});
