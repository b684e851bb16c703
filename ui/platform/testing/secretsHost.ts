// The host's secrets facility (`secret_protect`, `secret_unprotect`) on
// node:crypto, for tests of code that keeps tokens and passwords protected.
// Same sealed text as the host: "kvp1:" + Base64(nonce (12 bytes) ||
// AES-256-GCM ciphertext || tag (16 bytes)) with the associated data
// "korvane-secret-v1" and a fresh random nonce per seal; same argument checks
// and error texts. Each instance has a random key of its own unless one is
// given, so a text sealed by one does not open in another, as with another
// device. Plug its handlers into installHostDouble.
import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";

import type { HostArgs, HostHandlers } from "./hostDouble";

export interface SecretsHostOptions {
  /** The 32-byte data key; a random one when absent. */
  key?: Uint8Array;
}

export interface SecretsHost {
  readonly handlers: HostHandlers;
  /** The data key in use (a copy). */
  readonly key: Uint8Array;
  /** Seals a value as secret_protect does, for setting up stored records. */
  seal(value: string): string;
  /** Opens a sealed text as secret_unprotect does, for assertions. */
  open(sealed: string): string;
}

const PREFIX = "kvp1:";
const ASSOCIATED_DATA = Buffer.from("korvane-secret-v1", "utf8");
const KEY_SIZE = 32;
const NONCE_SIZE = 12;
const TAG_SIZE = 16;
// Standard Base64 with "=" padding, as strict as the host's decoder.
const BASE64 =
  /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export const NOT_SEALED = 'protected value is not in the "kvp1:" format';
export const DAMAGED = "protected value is damaged";
export const NOT_OPENED =
  "protected value could not be opened: it was altered or sealed with another key";

function text(args: HostArgs, command: string, name: string): string {
  const value = args[name];
  if (value === undefined || value === null) {
    throw new Error(
      `command ${command}: invalid args: missing required key \`${name}\``,
    );
  }
  if (typeof value !== "string") {
    throw new Error(
      `command ${command}: invalid args: \`${name}\` must be a string`,
    );
  }
  return value;
}

function sealWith(key: Buffer, value: string, nonce: Buffer): string {
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  cipher.setAAD(ASSOCIATED_DATA);
  const body = Buffer.concat([
    cipher.update(Buffer.from(value, "utf8")),
    cipher.final(),
  ]);
  return (
    PREFIX +
    Buffer.concat([nonce, body, cipher.getAuthTag()]).toString("base64")
  );
}

function openWith(key: Buffer, sealed: string): string {
  if (!sealed.startsWith(PREFIX)) throw new Error(NOT_SEALED);
  const encoded = sealed.slice(PREFIX.length);
  if (!BASE64.test(encoded)) throw new Error(DAMAGED);
  const raw = Buffer.from(encoded, "base64");
  if (raw.length < NONCE_SIZE + TAG_SIZE) throw new Error(DAMAGED);
  const nonce = raw.subarray(0, NONCE_SIZE);
  const body = raw.subarray(NONCE_SIZE, raw.length - TAG_SIZE);
  const tag = raw.subarray(raw.length - TAG_SIZE);
  try {
    const decipher = createDecipheriv("aes-256-gcm", key, nonce, {
      authTagLength: TAG_SIZE,
    });
    decipher.setAAD(ASSOCIATED_DATA);
    decipher.setAuthTag(tag);
    return Buffer.concat([decipher.update(body), decipher.final()]).toString(
      "utf8",
    );
  } catch {
    throw new Error(NOT_OPENED);
  }
}

export function createSecretsHost(
  options: SecretsHostOptions = {},
): SecretsHost {
  if (options.key !== undefined && options.key.length !== KEY_SIZE) {
    throw new Error(`a data key is ${String(KEY_SIZE)} bytes`);
  }
  const key =
    options.key === undefined
      ? randomBytes(KEY_SIZE)
      : Buffer.from(options.key);
  const seal = (value: string) => sealWith(key, value, randomBytes(NONCE_SIZE));
  const open = (sealed: string) => openWith(key, sealed);

  const handlers: HostHandlers = {
    secret_protect: (args) => seal(text(args, "secret_protect", "value")),
    secret_unprotect: (args) => open(text(args, "secret_unprotect", "sealed")),
  };

  return {
    handlers,
    get key() {
      return new Uint8Array(key);
    },
    seal,
    open,
  };
}
