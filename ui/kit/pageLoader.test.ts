import { describe, expect, it, vi } from "vitest";

import {
  createPageLoader,
  DEFAULT_SCREEN_LOADING_LABEL,
  loaderLabel,
  type PageLoaderSnapshot,
} from "./pageLoader";

function ids(snapshot: PageLoaderSnapshot): string[] {
  return snapshot.loaders.map((entry) => entry.id);
}

describe("page loader registry", () => {
  it("keeps loaders in the order added, with the default screen label", () => {
    const loader = createPageLoader();
    loader.register("a");
    loader.register("b", "Loading scores...");
    expect(loader.getSnapshot().loaders).toEqual([
      { id: "a", label: "Loading workspace..." },
      { id: "b", label: "Loading scores..." },
    ]);
    expect(DEFAULT_SCREEN_LOADING_LABEL).toBe("Loading workspace...");

    // Registering again with another label makes it the newest.
    loader.register("a", "Loading classes...");
    expect(ids(loader.getSnapshot())).toEqual(["b", "a"]);
    loader.unregister("b");
    expect(ids(loader.getSnapshot())).toEqual(["a"]);
  });

  it("gives a stable, frozen snapshot that changes only with the registry", () => {
    const loader = createPageLoader();
    const listener = vi.fn();
    const unsubscribe = loader.subscribe(listener);
    const first = loader.getSnapshot();
    expect(loader.getSnapshot()).toBe(first);

    loader.unregister("never-registered");
    loader.register("a");
    loader.register("a"); // same label: no change
    expect(listener).toHaveBeenCalledTimes(1);
    const second = loader.getSnapshot();
    expect(second).not.toBe(first);
    expect(loader.getSnapshot()).toBe(second);
    expect(Object.isFrozen(second)).toBe(true);
    expect(Object.isFrozen(second.loaders)).toBe(true);
    expect(first.loaders).toHaveLength(0);

    unsubscribe();
    loader.unregister("a");
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("counts navigations and keeps only the latest navigation label", () => {
    const loader = createPageLoader();
    loader.navigate("Score Sheets");
    loader.navigate();
    expect(loader.getSnapshot()).toMatchObject({
      navigationTick: 2,
      navigationLabel: null,
    });
    loader.navigate("Report Cards");
    expect(loader.getSnapshot()).toMatchObject({
      navigationTick: 3,
      navigationLabel: "Report Cards",
    });
  });

  it("tracks a task under a fresh fg: id for exactly its duration, failed or not", async () => {
    const loader = createPageLoader();
    const seen: string[][] = [];
    const result = await loader.track("Opening CBT Exam Room...", () => {
      seen.push(ids(loader.getSnapshot()));
      expect(loaderLabel(loader.getSnapshot())).toBe(
        "Opening CBT Exam Room...",
      );
      return Promise.resolve(42);
    });
    expect(result).toBe(42);

    const failure = new Error("exam store unavailable");
    await expect(
      loader.track("Returning to Student Portal...", () => {
        seen.push(ids(loader.getSnapshot()));
        return Promise.reject(failure);
      }),
    ).rejects.toBe(failure);

    // A task that throws before returning a promise is cleaned up too.
    await expect(
      loader.track("x", () => {
        throw failure;
      }),
    ).rejects.toBe(failure);

    expect(seen).toEqual([["fg:1"], ["fg:2"]]);
    expect(loader.getSnapshot().loaders).toHaveLength(0);
  });

  it("tells every listener even when one of them throws", () => {
    const loader = createPageLoader();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const later = vi.fn();
    loader.subscribe(() => {
      throw new Error("broken");
    });
    loader.subscribe(later);
    loader.navigate();
    expect(later).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalled();
  });
});

describe("loaderLabel", () => {
  const entry = (id: string, label: string) => ({ id, label });
  it.each([
    {
      name: "newest active loader wins over the navigation label",
      loaders: [entry("a", "First"), entry("b", "Second")],
      navigationLabel: "Report Cards",
      label: "Second",
    },
    {
      name: "navigation label without loaders",
      loaders: [],
      navigationLabel: "Report Cards",
      label: "Report Cards",
    },
    {
      name: "fallback when nothing names the load",
      loaders: [],
      navigationLabel: null,
      label: "Loading page...",
    },
  ])("$name", ({ loaders, navigationLabel, label }) => {
    expect(loaderLabel({ loaders, navigationTick: 1, navigationLabel })).toBe(
      label,
    );
  });
});
