// The command bridge client. Inside the desktop host the page gets one injected
// object, `__KORVANE_INTERNALS__`; its presence is how the UI knows it runs in
// the host. Every call takes one JSON object of named arguments; at most one
// top-level argument may be a Uint8Array (or ArrayBuffer), which travels as
// raw bytes, and a result object may carry one Uint8Array field. The host
// fails a call with a plain string, which is turned into an Error with the
// message unchanged.

export interface KorvaneInternals {
  invoke(command: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  var __KORVANE_INTERNALS__: KorvaneInternals | undefined;
}

/** Named arguments of one command: a plain JSON object. */
export type CommandArgs = Readonly<Record<string, unknown>>;

export type Unlisten = () => void;

export const HOST_UNAVAILABLE_MESSAGE = "The desktop host is not available.";

function internals(): KorvaneInternals | undefined {
  return globalThis.__KORVANE_INTERNALS__;
}

/** True when the page runs inside the desktop host (the bridge is injected). */
export function isHost(): boolean {
  return internals() !== undefined;
}

/**
 * Turns whatever a bridge call rejected with into an Error. The host rejects
 * with plain strings; those become the message exactly as given.
 */
export function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    const { message } = reason;
    if (typeof message === "string") return new Error(message);
  }
  if (typeof reason === "bigint") return new Error(reason.toString());
  try {
    const text = JSON.stringify(reason) as string | undefined;
    return new Error(text ?? "Unknown host error");
  } catch {
    return new Error("Unknown host error");
  }
}

/**
 * Calls a host command. Resolves with the command's JSON result (typed by the
 * caller); rejects with an Error whose message is the host's error text.
 */
export async function invoke<T>(
  command: string,
  args: CommandArgs = {},
): Promise<T> {
  const bridge = internals();
  if (bridge === undefined) throw new Error(HOST_UNAVAILABLE_MESSAGE);
  try {
    return (await bridge.invoke(command, args)) as T;
  } catch (reason) {
    throw toError(reason);
  }
}

/**
 * Follows a host event. Returns the function that stops following it; calling
 * it more than once is harmless. Outside the host there are no host events and
 * the returned function does nothing.
 */
// eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters -- the caller names the payload type, as with invoke
export function listen<T>(
  event: string,
  handler: (payload: T) => void,
): Unlisten {
  const bridge = internals();
  if (bridge === undefined) return () => undefined;
  let unlisten: Unlisten | undefined = bridge.listen(event, (payload) => {
    handler(payload as T);
  });
  return () => {
    const stop = unlisten;
    unlisten = undefined;
    stop?.();
  };
}
