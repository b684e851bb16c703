import { afterEach, describe, expect, it, vi } from "vitest";

import {
  HOST_UNAVAILABLE_MESSAGE,
  invoke,
  isHost,
  listen,
  toError,
  type KorvaneInternals,
} from "./bridge";
import {
  installHostDouble,
  ONE_BINARY_ARGUMENT,
  type HostDouble,
} from "./testing/hostDouble";

let double: HostDouble | undefined;

afterEach(() => {
  double?.uninstall();
  double = undefined;
  Reflect.deleteProperty(globalThis, "__KORVANE_INTERNALS__");
});

describe("outside the host (web mode)", () => {
  it("is not the host and rejects commands with a plain Error", async () => {
    expect(isHost()).toBe(false);
    await expect(invoke("greet", { name: "Ada" })).rejects.toThrow(
      new Error(HOST_UNAVAILABLE_MESSAGE),
    );
  });

  it("listens to nothing and the unlisten function is harmless", () => {
    const handler = vi.fn();
    const unlisten = listen("korvane://notifications-refresh", handler);
    expect(() => {
      unlisten();
      unlisten();
    }).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("inside the host", () => {
  it("detects the injected bridge", () => {
    double = installHostDouble();
    expect(isHost()).toBe(true);
  });

  it("passes the command name and arguments and resolves with the result", async () => {
    double = installHostDouble({
      greet: (args) =>
        `Hello, ${String(args.name)}! Varnel Korvane Engine ready.`,
    });
    await expect(invoke<string>("greet", { name: "Ada" })).resolves.toBe(
      "Hello, Ada! Varnel Korvane Engine ready.",
    );
    expect(double.calls).toEqual([{ command: "greet", args: { name: "Ada" } }]);
  });

  it.each([
    "Failed to write file: No space left on device",
    "Only HTTP and HTTPS portal URLs are permitted",
    "  leading and trailing blanks stay  ",
    "",
  ])("keeps the host's error text unchanged: %j", async (text) => {
    double = installHostDouble({
      open_in_app_browser: () => {
        throw text;
      },
    });
    const failure = await invoke("open_in_app_browser", {
      url: "x",
      title: null,
    }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it("turns a throwing bridge into a rejection, not a synchronous throw", async () => {
    globalThis.__KORVANE_INTERNALS__ = {
      invoke: () => {
        throw "bridge gone";
      },
      listen: () => () => undefined,
    } satisfies KorvaneInternals;
    const pending = invoke("greet", { name: "x" });
    await expect(pending).rejects.toThrow("bridge gone");
  });

  it("fails a call with two byte arguments with the bridge's own text", async () => {
    double = installHostDouble({ upload: () => null });
    await expect(
      invoke("upload", {
        first: new Uint8Array([1]),
        second: new ArrayBuffer(2),
      }),
    ).rejects.toThrow(new Error(ONE_BINARY_ARGUMENT));
    expect(double.calls).toEqual([]);
  });

  it("fails an unknown command with the host's text", async () => {
    double = installHostDouble();
    await expect(invoke("no_such_command", {})).rejects.toThrow(
      new Error("command no_such_command not found"),
    );
  });

  it("carries one byte argument as bytes", async () => {
    double = installHostDouble({
      upload: (args) =>
        args.body instanceof Uint8Array ? args.body.length : -1,
    });
    await expect(
      invoke("upload", { name: "a.bin", body: new Uint8Array([1, 2, 3]) }),
    ).resolves.toBe(3);
  });

  it("delivers events until unlistened, each listener on its own", () => {
    double = installHostDouble();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = listen("korvane://account-revoked", first);
    listen("korvane://account-revoked", second);

    double.emit("korvane://account-revoked", {
      code: "SESSION_REVOKED",
      message: "Signed out",
    });
    stopFirst();
    stopFirst();
    double.emit("korvane://account-revoked", {
      code: "ACCOUNT_SUSPENDED",
      message: "x",
    });

    expect(first.mock.calls).toEqual([
      [{ code: "SESSION_REVOKED", message: "Signed out" }],
    ]);
    expect(second).toHaveBeenCalledTimes(2);
    expect(double.listenerCount("korvane://account-revoked")).toBe(1);
  });
});

describe("toError", () => {
  it.each([
    ["a plain string", "disk full", "disk full"],
    ["an object with a message", { message: "bad args" }, "bad args"],
    ["a number", 42, "42"],
    ["a structured object", { code: 7 }, '{"code":7}'],
    ["undefined", undefined, "Unknown host error"],
  ])("normalises %s", (_label, reason, message) => {
    const error = toError(reason);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
  });

  it("keeps an Error as it is", () => {
    const original = new TypeError("boom");
    expect(toError(original)).toBe(original);
  });
});
