// The reconcile broadcast: "the server's copy of something may have moved,
// fetch again". The sync engine raises it after a flush that applied changes
// and after a discarded change; the prefetcher after a digest check that found
// changed sections. Screens listen through the section cache and reload.

export type ReconcileReason =
  "outbox_flushed" | "mutation_discarded" | "background_digest";

export interface ReconcileEvent {
  reason: ReconcileReason;
  /** Milliseconds since the epoch. */
  reconciledAt: number;
}

export type ReconcileListener = (event: ReconcileEvent) => void;

const listeners = new Set<ReconcileListener>();

/** Calls every listener with the reason and the time; returns the event. */
export function broadcastReconcile(
  reason: ReconcileReason,
  reconciledAt: number = Date.now(),
): ReconcileEvent {
  const event = { reason, reconciledAt };
  for (const listener of [...listeners]) listener(event);
  return event;
}

/** Follows the broadcast; returns the function that stops following it. */
export function onReconcile(listener: ReconcileListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
