// Protected storage for bearer tokens and remembered passwords. The host seals
// a value with a per-user data key (kept in the desktop keyring, else in a key
// file only the user can read) and opens it again; records keep only the
// sealed text, never the value in the clear.
import { invoke } from "./bridge";

/**
 * Every sealed text starts with this: "kvp1:" + Base64(nonce (12 bytes) ||
 * AES-256-GCM ciphertext || tag (16 bytes)).
 */
export const PROTECTED_PREFIX = "kvp1:";

export interface SecretsFacility {
  /** Seals a value (the empty text too). Two seals of one value differ. */
  protect(value: string): Promise<string>;
  /**
   * Opens a sealed text. Fails with the host's message for a text that is
   * not sealed, is damaged or altered, or was sealed with another key
   * (another device or user account).
   */
  unprotect(sealed: string): Promise<string>;
}

export const secrets: SecretsFacility = {
  protect: (value) => invoke<string>("secret_protect", { value }),
  unprotect: (sealed) => invoke<string>("secret_unprotect", { sealed }),
};

/**
 * Whether a stored value is a sealed text rather than a value still in the
 * clear (as earlier installations wrote them).
 */
export function isProtectedText(text: unknown): boolean {
  return typeof text === "string" && text.startsWith(PROTECTED_PREFIX);
}
