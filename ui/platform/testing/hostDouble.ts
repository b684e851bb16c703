// A stand-in for the desktop host's injected bridge, for unit tests. It carries
// arguments, results and event payloads the way the bridge does (JSON, with at
// most one top-level byte argument, a Uint8Array or ArrayBuffer, as raw
// bytes, and one Uint8Array field in a result object), fails calls with the
// host's plain-string errors, records every call, and can emit host events.
//
// Commands are answered by handlers the test supplies; the SQL, HTTP and
// secrets facilities have real implementations in ./sqliteHost, ./httpHost
// and ./secretsHost, whose handlers combine in one table:
//   installHostDouble({ ...sqlite.handlers, ...createSecretsHost().handlers })

export type HostArgs = Record<string, unknown>;

/** Answers one command. Throw a string (or an Error) to fail the call. */
export type HostHandler = (args: HostArgs) => unknown;

export type HostHandlers = Readonly<Record<string, HostHandler | undefined>>;

export interface HostCall {
  command: string;
  args: HostArgs;
}

export interface HostDouble {
  /** Every call that reached the host, in order, with its arguments as received. */
  readonly calls: readonly HostCall[];
  /** The arguments of every call of one command. */
  callsTo(command: string): HostArgs[];
  /** Adds or replaces the handler of one command. */
  handle(command: string, handler: HostHandler): void;
  /** Delivers a host event to the page's listeners. */
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  /** Removes the bridge from the page. */
  uninstall(): void;
}

// The host's own texts for calls it refuses before a command runs.
export const ONE_BINARY_ARGUMENT =
  "invalid args: only one binary argument is allowed";
export const notFound = (command: string) => `command ${command} not found`;
export const NOT_AN_OBJECT =
  "invalid args: expected one JSON object of named arguments";

class BridgeFault extends Error {}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function isBytes(value: unknown): value is Uint8Array | ArrayBuffer {
  return value instanceof Uint8Array || value instanceof ArrayBuffer;
}

function jsonCopy(value: unknown, what: string): unknown {
  const text = JSON.stringify(value, (key, inner: unknown) => {
    if (isBytes(inner)) {
      throw new BridgeFault(
        `${what}: bytes travel only as a top-level value, not in "${key}"`,
      );
    }
    return inner;
  }) as string | undefined;
  return text === undefined ? null : JSON.parse(text);
}

/** An object the way the bridge carries it: JSON plus one byte field. */
function carryObject(
  value: Record<string, unknown>,
  what: string,
): Record<string, unknown> {
  let bytesKey: string | undefined;
  let bytes: Uint8Array | ArrayBuffer | undefined;
  const rest: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value)) {
    if (isBytes(inner)) {
      if (bytesKey !== undefined) throw new BridgeFault(ONE_BINARY_ARGUMENT);
      bytesKey = key;
      bytes = inner;
    } else {
      rest[key] = inner;
    }
  }
  const carried = jsonCopy(rest, what) as Record<string, unknown>;
  if (bytesKey !== undefined && bytes !== undefined) {
    carried[bytesKey] =
      bytes instanceof ArrayBuffer
        ? new Uint8Array(bytes.slice(0))
        : new Uint8Array(bytes);
  }
  return carried;
}

function carryResult(value: unknown, command: string): unknown {
  if (isPlainObject(value)) return carryObject(value, `${command} result`);
  return jsonCopy(value, `${command} result`);
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function installHostDouble(handlers: HostHandlers = {}): HostDouble {
  const table = new Map<string, HostHandler>();
  for (const [command, handler] of Object.entries(handlers)) {
    if (handler !== undefined) table.set(command, handler);
  }
  const calls: HostCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const emit = (event: string, payload?: unknown) => {
    const carried = jsonCopy(payload ?? null, `event ${event}`);
    for (const handler of [...(listeners.get(event) ?? [])]) handler(carried);
  };

  // Events the page emits reach every page that follows them, itself too.
  if (!table.has("event_emit")) {
    table.set("event_emit", (args) => {
      if (typeof args.event !== "string") {
        throw new Error(
          "command event_emit: invalid args: `event` must be a string",
        );
      }
      emit(args.event, args.payload);
      return null;
    });
  }

  /* eslint-disable @typescript-eslint/only-throw-error --
     the host rejects with plain strings, and so does its double */
  globalThis.__KORVANE_INTERNALS__ = {
    async invoke(command: string, args: object): Promise<unknown> {
      let carried: HostArgs;
      try {
        // The bridge encodes the arguments before anything is sent.
        carried = carryObject(isPlainObject(args) ? args : {}, command);
      } catch (fault) {
        throw failureText(fault);
      }
      // A host answer always arrives in a later task.
      await Promise.resolve();
      if (!isPlainObject(args)) throw `command ${command}: ${NOT_AN_OBJECT}`;
      const handler = table.get(command);
      if (handler === undefined) throw notFound(command);
      calls.push({ command, args: carried });
      let result: unknown;
      try {
        result = await handler(carried);
      } catch (reason) {
        throw failureText(reason);
      }
      try {
        return carryResult(result, command);
      } catch (fault) {
        throw failureText(fault);
      }
    },
    listen(event: string, handler: (payload: unknown) => void): () => void {
      let set = listeners.get(event);
      if (set === undefined) {
        set = new Set();
        listeners.set(event, set);
      }
      // A wrapper of its own, so one handler may be registered twice.
      const entry = (payload: unknown) => {
        handler(payload);
      };
      set.add(entry);
      return () => {
        listeners.get(event)?.delete(entry);
      };
    },
  };
  /* eslint-enable @typescript-eslint/only-throw-error */

  return {
    calls,
    callsTo: (command) =>
      calls.filter((call) => call.command === command).map((call) => call.args),
    handle: (command, handler) => {
      table.set(command, handler);
    },
    emit,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall: () => {
      Reflect.deleteProperty(globalThis, "__KORVANE_INTERNALS__");
    },
  };
}
