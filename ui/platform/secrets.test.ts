import { afterEach, describe, expect, it } from "vitest";

import { isProtectedText, PROTECTED_PREFIX, secrets } from "./secrets";
import { installHostDouble, type HostDouble } from "./testing/hostDouble";
import {
  createSecretsHost,
  DAMAGED,
  NOT_OPENED,
  NOT_SEALED,
} from "./testing/secretsHost";

let double: HostDouble | undefined;

afterEach(() => {
  double?.uninstall();
  double = undefined;
});

// Sealed by the host's own AES-GCM code and by node:crypto alike: key
// 00 01 .. 1f, nonce a0 a1 .. ab (the host's tests hold the same texts).
const KNOWN_KEY = Uint8Array.from({ length: 32 }, (_, i) => i);
const KNOWN_ANSWERS: [string, string][] = [
  ["", "kvp1:oKGio6SlpqeoqaqrcFDoS+Vp73UW0p1mv8NGfQ=="],
  ["pa55word", "kvp1:oKGio6SlpqeoqaqrlnlJGDKkcNu4PlDGNxFw13Su8aM1DpCB"],
  ["Adé ✓ 🔑", "kvp1:oKGio6Slpqeoqaqrp3y/hGUpnixClRhHljviC1F5NCjWC44bASWzhRc="],
];

describe("secrets through the host double", () => {
  it("protects and unprotects any text, with a fresh sealed text each time", async () => {
    const host = createSecretsHost();
    double = installHostDouble(host.handlers);
    for (const value of [
      "",
      "eyJhbGciOi.token",
      "Pässwörd ✓ 🔑",
      "x".repeat(70_000),
    ]) {
      const sealed = await secrets.protect(value);
      expect(sealed.startsWith(PROTECTED_PREFIX)).toBe(true);
      expect(isProtectedText(sealed)).toBe(true);
      if (value.length > 0) expect(sealed).not.toContain(value);
      expect(await secrets.protect(value)).not.toBe(sealed);
      expect(await secrets.unprotect(sealed)).toBe(value);
    }
    expect(double.callsTo("secret_protect")[0]).toEqual({ value: "" });
  });

  it("opens the host's sealed texts with the same key", async () => {
    const host = createSecretsHost({ key: KNOWN_KEY });
    double = installHostDouble(host.handlers);
    for (const [value, sealed] of KNOWN_ANSWERS) {
      expect(await secrets.unprotect(sealed)).toBe(value);
    }
  });

  it("fails with the host's texts for foreign, damaged and altered values", async () => {
    const host = createSecretsHost();
    double = installHostDouble(host.handlers);
    const sealed = await secrets.protect("remembered-password");
    const flipped =
      sealed.slice(0, 10) + (sealed[10] === "A" ? "B" : "A") + sealed.slice(11);
    const cases: [string, string][] = [
      ["remembered-password", NOT_SEALED],
      ["KVP1:" + sealed.slice(5), NOT_SEALED],
      ["kvp1:", DAMAGED],
      ["kvp1:abc", DAMAGED],
      ["kvp1:" + sealed.slice(5, 13) + "!!!!", DAMAGED],
      [flipped, NOT_OPENED],
      // Another device: a key of its own.
      [createSecretsHost().seal("remembered-password"), NOT_OPENED],
    ];
    for (const [text, message] of cases) {
      await expect(secrets.unprotect(text)).rejects.toThrow(message);
    }
    await expect(
      secrets.protect(undefined as unknown as string),
    ).rejects.toThrow(
      "command secret_protect: invalid args: missing required key `value`",
    );
  });
});

describe("isProtectedText", () => {
  it("accepts only sealed texts", () => {
    const cases: [unknown, boolean][] = [
      ["kvp1:oKGio6SlpqeoqaqrcFDoS+Vp73UW0p1mv8NGfQ==", true],
      ["kvp1:", true],
      ["Kvp1:abc", false],
      ["secret", false],
      ["", false],
      [null, false],
      [undefined, false],
      [42, false],
      [{ sealed: "kvp1:x" }, false],
    ];
    for (const [text, expected] of cases) {
      expect(isProtectedText(text)).toBe(expected);
    }
  });
});
