// The page loader registry: which parts of the window are loading right now,
// and when the user last moved to another page. The progress bar at the top
// of the window (PageLoader.tsx) follows it; screens register while they show
// a loading state, navigation code calls navigate(), and one-off background
// work can be wrapped in track().
import { useEffect, useId } from "react";

export const DEFAULT_SCREEN_LOADING_LABEL = "Loading workspace...";
export const DEFAULT_PAGE_LOADING_LABEL = "Loading page...";

export interface PageLoaderSnapshot {
  /** Active loaders in the order they were added (oldest first). */
  readonly loaders: readonly { readonly id: string; readonly label: string }[];
  /** Increases by one on every navigation. */
  readonly navigationTick: number;
  /** The label given with the latest navigation, if any. */
  readonly navigationLabel: string | null;
}

export interface PageLoaderLike {
  register(id: string, label?: string): void;
  unregister(id: string): void;
  navigate(label?: string): void;
  track<T>(label: string, task: () => Promise<T>): Promise<T>;
  subscribe(listener: () => void): () => void;
  getSnapshot(): PageLoaderSnapshot;
}

const EMPTY_SNAPSHOT: PageLoaderSnapshot = Object.freeze({
  loaders: Object.freeze([]),
  navigationTick: 0,
  navigationLabel: null,
});

/** The label the pill shows: the newest loader's, else the navigation's. */
export function loaderLabel(snapshot: PageLoaderSnapshot): string {
  const newest = snapshot.loaders[snapshot.loaders.length - 1];
  if (newest) return newest.label;
  return snapshot.navigationLabel ?? DEFAULT_PAGE_LOADING_LABEL;
}

export function createPageLoader(): PageLoaderLike {
  // Insertion order of a Map is the order loaders were added; registering
  // an id again moves it to the end, so its label becomes the newest.
  const active = new Map<string, string>();
  const listeners = new Set<() => void>();
  let navigationTick = 0;
  let navigationLabel: string | null = null;
  let snapshot = EMPTY_SNAPSHOT;
  let trackCounter = 0;

  function publish(): void {
    snapshot = Object.freeze({
      loaders: Object.freeze(
        [...active].map(([id, label]) => Object.freeze({ id, label })),
      ),
      navigationTick,
      navigationLabel,
    });
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch (error) {
        // One broken listener must not stop the others from hearing.
        console.error("page loader listener failed", error);
      }
    }
  }

  function register(id: string, label?: string): void {
    const text = label ?? DEFAULT_SCREEN_LOADING_LABEL;
    if (active.get(id) === text) return;
    active.delete(id);
    active.set(id, text);
    publish();
  }

  function unregister(id: string): void {
    if (!active.delete(id)) return;
    publish();
  }

  function navigate(label?: string): void {
    navigationTick += 1;
    navigationLabel = label ?? null;
    publish();
  }

  async function track<T>(label: string, task: () => Promise<T>): Promise<T> {
    trackCounter += 1;
    const id = `fg:${trackCounter}`;
    register(id, label);
    try {
      return await task();
    } finally {
      unregister(id);
    }
  }

  function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }

  return {
    register,
    unregister,
    navigate,
    track,
    subscribe,
    getSnapshot: () => snapshot,
  };
}

/** The window's page loader. */
export const pageLoader: PageLoaderLike = createPageLoader();

/**
 * Keeps a loader registered while `active` is true; screens call it while
 * they show a loading state.
 */
export function usePageLoading(
  active: boolean,
  label?: string,
  loader: PageLoaderLike = pageLoader,
): void {
  const id = `screen:${useId()}`;
  useEffect(() => {
    if (!active) return undefined;
    loader.register(id, label);
    return () => {
      loader.unregister(id);
    };
  }, [active, id, label, loader]);
}
