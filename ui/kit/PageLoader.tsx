import { useEffect, useMemo, useSyncExternalStore } from "react";

import { loaderLabel, pageLoader, type PageLoaderLike } from "./pageLoader";
import { createBarController } from "./pageLoaderTiming";

import "./PageLoader.css";

export interface PageLoaderProps {
  /** The registry to follow; the window's own by default. */
  loader?: PageLoaderLike;
}

/**
 * The thin progress bar at the top of the window, with a small pill naming
 * what is loading. It never takes clicks.
 */
export function PageLoader({ loader = pageLoader }: PageLoaderProps) {
  const controller = useMemo(() => createBarController(loader), [loader]);
  useEffect(() => {
    controller.start();
    return () => {
      controller.stop();
    };
  }, [controller]);

  const bar = useSyncExternalStore(
    controller.subscribe,
    controller.getState,
    controller.getState,
  );
  const registry = useMemo(
    () => ({
      subscribe: (listener: () => void) => loader.subscribe(listener),
      getSnapshot: () => loader.getSnapshot(),
    }),
    [loader],
  );
  const snapshot = useSyncExternalStore(
    registry.subscribe,
    registry.getSnapshot,
    registry.getSnapshot,
  );

  if (bar.phase === "idle") return null;
  const label = loaderLabel(snapshot);
  return (
    <div className="kv-page-loader" data-phase={bar.phase}>
      <div
        className="kv-page-loader__track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={bar.progress}
      >
        <div
          className="kv-page-loader__bar"
          style={{ width: `${bar.progress}%` }}
        />
      </div>
      <div className="kv-page-loader__pill" role="status" aria-live="polite">
        {bar.pill ? label : ""}
      </div>
    </div>
  );
}
