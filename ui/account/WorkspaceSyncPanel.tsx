// The sync panel wired to the sync engine and the prefetcher: what the
// workspace frame opens from its sync pill. "Sync All Now" sends every
// waiting and failed change, then refreshes every section of the workspace;
// "Retry" sends one failed change again; "Discard Change" drops it.
import { useCallback, useState } from "react";

import { prefetcher, type Prefetcher } from "../data/prefetcher";
import { syncEngine, type SyncEngine } from "../data/syncEngine";
import { usePrefetchProgress } from "../data/usePrefetchProgress";
import { useSyncStatus } from "../data/useSyncStatus";
import { SyncPanel } from "./SyncPanel";

export interface WorkspaceSyncPanelProps {
  userId: string;
  token: string | null;
  isOnline: boolean;
  onClose: () => void;
  engine?: SyncEngine;
  prefetch?: Pick<
    Prefetcher,
    "runPrefetch" | "subscribeProgress" | "getProgress"
  >;
}

export function WorkspaceSyncPanel({
  userId,
  token,
  isOnline,
  onClose,
  engine = syncEngine,
  prefetch = prefetcher,
}: WorkspaceSyncPanelProps) {
  const status = useSyncStatus(engine);
  const progress = usePrefetchProgress(prefetch);
  const [busy, setBusy] = useState(false);
  const [busyItemIds, setBusyItemIds] = useState<ReadonlySet<string>>(
    () => new Set(),
  );

  const syncAll = useCallback(() => {
    if (busy || token === null) return;
    setBusy(true);
    void (async () => {
      try {
        await engine.retryAllFailed(userId, token);
        await prefetch.runPrefetch(true);
      } finally {
        setBusy(false);
      }
    })();
  }, [busy, engine, prefetch, token, userId]);

  const retry = useCallback(
    (mutationId: string) => {
      setBusyItemIds((ids) => new Set(ids).add(mutationId));
      void engine.retryMutation(mutationId, userId, token).finally(() => {
        setBusyItemIds((ids) => {
          const next = new Set(ids);
          next.delete(mutationId);
          return next;
        });
      });
    },
    [engine, token, userId],
  );

  const discard = useCallback(
    (mutationId: string) => {
      void engine.discardMutation(mutationId, userId);
    },
    [engine, userId],
  );

  return (
    <SyncPanel
      status={status}
      progress={progress}
      isOnline={isOnline}
      busy={busy}
      busyItemIds={busyItemIds}
      onSyncAll={syncAll}
      onRetry={retry}
      onDiscard={discard}
      onClose={onClose}
    />
  );
}
