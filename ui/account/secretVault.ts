// Where bearer tokens and remembered passwords go before a record is stored.
// Inside the desktop host they are sealed by the host's secrets facility
// (the keyring, else a key file only the user can read) and the records hold
// only the sealed text. A plain browser has no protected storage: there the
// secrets stay in this page's memory and the records hold a reference that
// means nothing once the page is gone.
import { isHost, isProtectedText, secrets } from "../platform";

const MEMORY_PREFIX = "kvm:";

export interface SecretVault {
  /** The text to store in place of `value`; null when it cannot be protected. */
  seal(value: string): Promise<string | null>;
  /** The secret behind a stored text; null when it cannot be read. */
  open(stored: string): Promise<string | null>;
  /** Whether a stored text is a sealed or referenced secret (else it is clear text). */
  isSealed(stored: string): boolean;
}

/** The host's secrets facility, with each value sealed once per page. */
export function createHostVault(): SecretVault {
  const sealedByValue = new Map<string, string>();
  const valueBySealed = new Map<string, string>();
  return {
    async seal(value) {
      const known = sealedByValue.get(value);
      if (known !== undefined) return known;
      try {
        const sealed = await secrets.protect(value);
        sealedByValue.set(value, sealed);
        valueBySealed.set(sealed, value);
        return sealed;
      } catch (error) {
        console.warn("[auth] could not protect a secret:", String(error));
        return null;
      }
    },
    async open(stored) {
      const known = valueBySealed.get(stored);
      if (known !== undefined) return known;
      try {
        const value = await secrets.unprotect(stored);
        valueBySealed.set(stored, value);
        sealedByValue.set(value, stored);
        return value;
      } catch {
        return null;
      }
    },
    isSealed: (stored) => isProtectedText(stored),
  };
}

/** Secrets kept in this page's memory only (web mode). */
export function createMemoryVault(): SecretVault {
  const values = new Map<string, string>();
  const references = new Map<string, string>();
  return {
    seal(value) {
      let reference = references.get(value);
      if (reference === undefined) {
        reference = MEMORY_PREFIX + crypto.randomUUID();
        references.set(value, reference);
        values.set(reference, value);
      }
      return Promise.resolve(reference);
    },
    open: (stored) => Promise.resolve(values.get(stored) ?? null),
    isSealed: (stored) =>
      stored.startsWith(MEMORY_PREFIX) || isProtectedText(stored),
  };
}

export function createDefaultVault(): SecretVault {
  return isHost() ? createHostVault() : createMemoryVault();
}
