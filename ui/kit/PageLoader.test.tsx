import { readFileSync } from "node:fs";
import { join } from "node:path";

import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PageLoader } from "./PageLoader";
import { createPageLoader, usePageLoading } from "./pageLoader";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

/** Width in percent, or null when the bar is not shown. */
function progress(): number | null {
  const bar = screen.queryByRole("progressbar");
  return bar === null ? null : Number(bar.getAttribute("aria-valuenow"));
}

function pill(): string {
  return screen.queryByRole("status")?.textContent ?? "";
}

function setup() {
  const loader = createPageLoader();
  render(
    <StrictMode>
      <PageLoader loader={loader} />
    </StrictMode>,
  );
  return loader;
}

describe("PageLoader", () => {
  it("walks a loader through 25, 55 with the pill, 80, then 100 and away", () => {
    const loader = setup();
    expect(progress()).toBeNull();

    act(() => {
      loader.register("scores", "Loading scores...");
    });
    expect(progress()).toBe(25);
    expect(pill()).toBe("");
    expect(
      screen.getByRole("progressbar").closest(".kv-page-loader"),
    ).toBeInTheDocument();

    advance(119);
    expect([progress(), pill()]).toEqual([25, ""]);
    advance(1);
    expect([progress(), pill()]).toEqual([55, "Loading scores..."]);
    advance(299);
    expect(progress()).toBe(55);
    advance(1);
    expect(progress()).toBe(80);

    act(() => {
      loader.unregister("scores");
    });
    expect([progress(), pill()]).toEqual([100, ""]);
    advance(279);
    expect(progress()).toBe(100);
    advance(1);
    expect(progress()).toBeNull();
  });

  it("finishes a navigation without loaders after 260 ms", () => {
    const loader = setup();
    act(() => {
      loader.navigate("Report Cards");
    });
    expect(progress()).toBe(25);
    advance(120);
    expect([progress(), pill()]).toEqual([55, "Report Cards"]);
    advance(139);
    expect(progress()).toBe(55);
    advance(1);
    expect([progress(), pill()]).toEqual([100, ""]);
    advance(280);
    expect(progress()).toBeNull();
  });

  it("lets a loader that starts during a navigation keep the bar going", () => {
    const loader = setup();
    act(() => {
      loader.navigate("Score Sheets");
    });
    act(() => {
      loader.register("sheet");
    });
    advance(1000);
    expect([progress(), pill()]).toEqual([80, "Loading workspace..."]);
    act(() => {
      loader.unregister("sheet");
    });
    expect(progress()).toBe(100);
  });

  it("keeps running while a second loader is active, naming the newest", () => {
    const loader = setup();
    act(() => {
      loader.register("a", "Loading classes...");
    });
    advance(200);
    act(() => {
      loader.register("b", "Loading subjects...");
    });
    // The second loader neither restarts the bar nor moves it back.
    expect([progress(), pill()]).toEqual([55, "Loading subjects..."]);
    act(() => {
      loader.unregister("b");
    });
    expect([progress(), pill()]).toEqual([55, "Loading classes..."]);
    advance(300);
    expect(progress()).toBe(80);
    act(() => {
      loader.unregister("a");
    });
    expect(progress()).toBe(100);
  });

  it("gives up after 6000 ms even with a loader still active", () => {
    const loader = setup();
    act(() => {
      loader.register("stuck");
    });
    advance(5999);
    expect(progress()).toBe(80);
    advance(1);
    expect([progress(), pill()]).toEqual([100, ""]);
    advance(280);
    expect(progress()).toBeNull();

    // The stuck loader ending later changes nothing; a new one starts over.
    act(() => {
      loader.unregister("stuck");
    });
    expect(progress()).toBeNull();
    act(() => {
      loader.register("next");
    });
    expect(progress()).toBe(25);
  });

  it("starts over when a loader arrives while the bar is finishing", () => {
    const loader = setup();
    act(() => {
      loader.register("a");
    });
    act(() => {
      loader.unregister("a");
    });
    advance(100);
    act(() => {
      loader.register("b");
    });
    expect(progress()).toBe(25);
    // The finished run's hide timer must not take the new run away.
    advance(200);
    expect(progress()).toBe(55);
  });

  it("follows screens that call usePageLoading while they load", () => {
    const loader = createPageLoader();
    function Screen({ loading }: { loading: boolean }) {
      usePageLoading(loading, undefined, loader);
      return null;
    }
    const { rerender, unmount } = render(
      <>
        <PageLoader loader={loader} />
        <Screen loading />
        <Screen loading />
      </>,
    );
    expect(loader.getSnapshot().loaders).toHaveLength(2);
    advance(120);
    expect(pill()).toBe("Loading workspace...");

    rerender(
      <>
        <PageLoader loader={loader} />
        <Screen loading={false} />
        <Screen loading />
      </>,
    );
    expect(progress()).toBe(55);
    rerender(
      <>
        <PageLoader loader={loader} />
        <Screen loading={false} />
      </>,
    );
    expect(loader.getSnapshot().loaders).toHaveLength(0);
    expect(progress()).toBe(100);
    unmount();
  });

  it("never takes pointer events", () => {
    // The bar and pill sit over the page; clicks must reach what is under them.
    const css = readFileSync(
      join(import.meta.dirname, "PageLoader.css"),
      "utf8",
    );
    const root = /\.kv-page-loader\s*\{[^}]*\}/.exec(css)?.[0];
    expect(root).toMatch(/pointer-events:\s*none/);
  });
});
