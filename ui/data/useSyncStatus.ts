// The sync engine's status for a screen: the outbox of the signed-in user,
// whether a flush runs, and the last error, re-rendered on every change.
import { useCallback, useSyncExternalStore } from "react";

import { syncEngine, type SyncEngine, type SyncStatus } from "./syncEngine";

export function useSyncStatus(
  engine: Pick<SyncEngine, "subscribe" | "currentStatus"> = syncEngine,
): SyncStatus {
  // Stable, so that a render does not subscribe again (which would ask the
  // engine for a fresh status, and render again).
  const subscribe = useCallback(
    (changed: () => void) => engine.subscribe(changed),
    [engine],
  );
  const read = useCallback(() => engine.currentStatus(), [engine]);
  return useSyncExternalStore(subscribe, read, read);
}
