// The account records in storage. Every write goes to the portal store first
// and then to web storage (whose failures are ignored); every read tries the
// store and then web storage, and an unreadable value counts as absent.
// Secrets inside the records are stored only through the vault; a record
// found with a secret in the clear (written by an earlier installation) is
// used and written back protected.
import { portalStore, type PortalStore } from "../data/portalStore";
import {
  asObject,
  parseSavedProfiles,
  parseSchoolRecord,
  parseSessionRecord,
  type RememberedCredentials,
  type SavedProfile,
  type SchoolRecord,
  type SessionRecord,
} from "./records";
import { createDefaultVault, type SecretVault } from "./secretVault";

export const ACTIVE_SESSION_KEY = "korvane_active_session_v1";
export const SCHOOL_CONFIG_KEY = "korvane_school_config_v1";
export const SAVED_ACCOUNTS_KEY = "saved_accounts_v1";
export const REMEMBERED_PREFIX = "korvane_remembered:";
export const STUDENT_MODE_PREFIX = "student_ecosystem:";

/** The web-storage keys a tenant purge removes. */
export const ACCOUNT_WEB_KEYS = [
  ACTIVE_SESSION_KEY,
  SAVED_ACCOUNTS_KEY,
  SCHOOL_CONFIG_KEY,
] as const;

export interface AccountStorageDeps {
  store?: PortalStore;
  /** Web storage; the page's local storage by default. */
  web?: Storage | null;
  vault?: SecretVault;
}

export interface AccountStorage {
  readSession(): Promise<SessionRecord | null>;
  writeSession(session: SessionRecord): Promise<void>;
  clearSession(): Promise<void>;
  readSchool(): Promise<SchoolRecord | null>;
  writeSchool(school: SchoolRecord): Promise<void>;
  /** Newest first. */
  readProfiles(): Promise<SavedProfile[]>;
  writeProfiles(profiles: readonly SavedProfile[]): Promise<void>;
  readCredentials(subdomain: string): Promise<RememberedCredentials | null>;
  writeCredentials(credentials: RememberedCredentials): Promise<void>;
  deleteCredentials(subdomain: string): Promise<void>;
  /** Removes the account keys from web storage (the store is wiped by its owner). */
  removeWebKeys(): void;
}

function defaultWebStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function parseJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export function createAccountStorage(
  deps: AccountStorageDeps = {},
): AccountStorage {
  const store = deps.store ?? portalStore;
  const web = deps.web === undefined ? defaultWebStorage() : deps.web;
  const vault = deps.vault ?? createDefaultVault();

  async function readRaw(key: string, inWeb = true): Promise<unknown> {
    let value: unknown = null;
    // The database's answer is final. Web storage reaches the disk lazily,
    // so a removal there may not have outlived the last run: its copy of a
    // signed-out session must not bring that session back.
    let final = false;
    try {
      value = parseJson(await store.getKv(key));
      final = store.mode === "database";
    } catch {
      value = null;
    }
    if (value === null && !final && inWeb && web !== null) {
      try {
        value = parseJson(web.getItem(key));
      } catch {
        value = null;
      }
    }
    return value;
  }

  async function writeRaw(key: string, value: unknown, inWeb = true) {
    const text = JSON.stringify(value);
    await store.setKv(key, text);
    if (!inWeb || web === null) return;
    try {
      web.setItem(key, text);
    } catch {
      // Web storage is only a second copy.
    }
  }

  async function removeRaw(key: string, inWeb = true) {
    await store.deleteKv(key);
    if (!inWeb || web === null) return;
    try {
      web.removeItem(key);
    } catch {
      // As above.
    }
  }

  // A secret as stored: sealed text is opened, clear text is used as it is
  // and marks the record for rewriting.
  interface Reveal {
    rewrite: boolean;
  }
  async function reveal(
    stored: unknown,
    flags: Reveal,
  ): Promise<string | null> {
    if (typeof stored !== "string" || stored === "") return null;
    if (vault.isSealed(stored)) return vault.open(stored);
    flags.rewrite = true;
    return stored;
  }

  async function sealedSession(session: SessionRecord) {
    return { ...session, token: (await vault.seal(session.token)) ?? "" };
  }

  async function revealSession(
    raw: unknown,
    flags: Reveal,
  ): Promise<SessionRecord | null> {
    const record = asObject(raw);
    if (record === null) return null;
    const token = await reveal(record.token, flags);
    if (token === null) return null;
    return parseSessionRecord({ ...record, token });
  }

  async function sealedProfile(profile: SavedProfile) {
    const stored: Record<string, unknown> = { ...profile };
    delete stored.rememberedPassword;
    delete stored.lastSession;
    if (profile.rememberedPassword !== undefined) {
      const sealed = await vault.seal(profile.rememberedPassword);
      if (sealed !== null) stored.rememberedPassword = sealed;
    }
    if (profile.lastSession !== undefined) {
      stored.lastSession = await sealedSession(profile.lastSession);
    }
    return stored;
  }

  return {
    async readSession() {
      const flags = { rewrite: false };
      const session = await revealSession(
        await readRaw(ACTIVE_SESSION_KEY),
        flags,
      );
      if (session !== null && flags.rewrite) await this.writeSession(session);
      return session;
    },

    async writeSession(session) {
      await writeRaw(ACTIVE_SESSION_KEY, await sealedSession(session));
    },

    clearSession: () => removeRaw(ACTIVE_SESSION_KEY),

    async readSchool() {
      return parseSchoolRecord(await readRaw(SCHOOL_CONFIG_KEY));
    },

    writeSchool: (school) => writeRaw(SCHOOL_CONFIG_KEY, school),

    async readProfiles() {
      const raw = await readRaw(SAVED_ACCOUNTS_KEY);
      if (!Array.isArray(raw)) return [];
      const flags = { rewrite: false };
      const revealed: unknown[] = [];
      for (const entry of raw) {
        const record = asObject(entry);
        if (record === null) continue;
        const password = await reveal(record.rememberedPassword, flags);
        const lastSession = await revealSession(record.lastSession, flags);
        const copy: Record<string, unknown> = { ...record };
        delete copy.rememberedPassword;
        delete copy.lastSession;
        if (password !== null) copy.rememberedPassword = password;
        if (lastSession !== null) copy.lastSession = lastSession;
        revealed.push(copy);
      }
      const profiles = parseSavedProfiles(revealed).sort(
        (a, b) => b.lastUsedAt - a.lastUsedAt,
      );
      if (flags.rewrite) await this.writeProfiles(profiles);
      return profiles;
    },

    async writeProfiles(profiles) {
      const stored = [];
      for (const profile of profiles) stored.push(await sealedProfile(profile));
      await writeRaw(SAVED_ACCOUNTS_KEY, stored);
    },

    async readCredentials(subdomain) {
      const key = REMEMBERED_PREFIX + subdomain;
      const record = asObject(await readRaw(key, false));
      if (record === null || typeof record.identifier !== "string") return null;
      const flags = { rewrite: false };
      const password = await reveal(record.password, flags);
      const credentials: RememberedCredentials = {
        subdomain:
          typeof record.subdomain === "string" ? record.subdomain : subdomain,
        identifier: record.identifier,
      };
      if (password !== null) credentials.password = password;
      if (flags.rewrite) await this.writeCredentials(credentials);
      return credentials;
    },

    async writeCredentials(credentials) {
      const stored: Record<string, unknown> = {
        subdomain: credentials.subdomain,
        identifier: credentials.identifier,
      };
      if (credentials.password !== undefined) {
        const sealed = await vault.seal(credentials.password);
        if (sealed !== null) stored.password = sealed;
      }
      await writeRaw(REMEMBERED_PREFIX + credentials.subdomain, stored, false);
    },

    deleteCredentials: (subdomain) =>
      removeRaw(REMEMBERED_PREFIX + subdomain, false),

    removeWebKeys() {
      if (web === null) return;
      for (const key of ACCOUNT_WEB_KEYS) {
        try {
          web.removeItem(key);
        } catch {
          // Nothing more to do.
        }
      }
    },
  };
}
