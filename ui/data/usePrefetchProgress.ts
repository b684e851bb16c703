// The prefetcher's progress for screens (the sync panel, the workspace frame).
import { useCallback, useSyncExternalStore } from "react";

import {
  prefetcher,
  type Prefetcher,
  type PrefetchProgress,
} from "./prefetcher";

/** The prefetcher's progress, updated on every change. */
export function usePrefetchProgress(
  source: Pick<Prefetcher, "subscribeProgress" | "getProgress"> = prefetcher,
): PrefetchProgress {
  const subscribe = useCallback(
    (onChange: () => void) => source.subscribeProgress(onChange),
    [source],
  );
  const read = useCallback(() => source.getProgress(), [source]);
  return useSyncExternalStore(subscribe, read, read);
}
