// The portal store: the client's local database for everything but exams.
// Small key/value settings, cached workspace sections (snapshots), per-record
// entities, cached and staged files (blobs), sync cursors and the outbox of
// changes made offline. Inside the desktop host it is the SQLite database
// "korvane_portal.db" through the host's SQL facility; in a plain browser, or
// when that database cannot be opened, the same operations run on the web
// view's local storage (files on an in-memory map, lost when the page closes).
// The mode is decided once, by the first initialisation, for the life of the
// page. Statements take their values as bound $N parameters only.
import {
  isHost,
  openDatabase,
  type Database,
  type DatabaseName,
  type Row,
  type SqlValue,
} from "../platform";
import { base64FromBytes, bytesFromBase64 } from "./base64";
import { escapeLike, matchesUserSegment } from "./userScope";

export const PORTAL_DATABASE: DatabaseName = "sqlite:korvane_portal.db";

/** Cached files beyond this many bytes are pruned, least recently read first. */
export const DEFAULT_PRUNE_MAX_BYTES = 157_286_400;
/** Cached files not read for this long (720 hours) are pruned. */
export const DEFAULT_PRUNE_MAX_AGE_MS = 2_592_000_000;

/** Shown for an outbox entry whose stored form can no longer be decoded. */
export const UNREADABLE_MUTATION_MESSAGE =
  "This queued change could not be read from offline storage. Discard it and make the change again.";

/** Web-storage keys of the fallback layout. */
export const WEB_KEYS = {
  kv: "korvane_kv:",
  snapshot: "korvane_snap:",
  entities: "korvane_entities_v1:",
  cursor: "korvane_cursor_v1:",
  outbox: "korvane_offline_mutations_v1",
  /** Every key the data and account layers write begins with this. */
  prefix: "korvane_",
} as const;

export type StoreMode = "database" | "fallback" | "pending";

export type BlobKind = "CACHED_FILE" | "OUTBOX_UPLOAD";

export type MutationStatus = "PENDING" | "SYNCING" | "FAILED";

export interface SnapshotOptions {
  scope?: string | null;
  resourceKey?: string | null;
  etag?: string | null;
  versionTs?: number;
  lastSyncedAt?: number;
}

export interface Snapshot {
  data: unknown;
  updatedAt: number;
  scope: string | null;
  resourceKey: string | null;
  etag: string | null;
  versionTs: number;
  lastSyncedAt: number;
}

export interface SnapshotListing {
  snapshotKey: string;
  scope: string | null;
  resourceKey: string | null;
  etag: string | null;
  updatedAt: number;
  lastSyncedAt: number;
}

export interface EntityInput {
  id: string;
  payload: unknown;
  /** Defaults to the time of the write. */
  updatedAt?: number;
  isDeleted?: boolean;
}

export interface StoredBlob {
  blobId: string;
  scope: string;
  kind: BlobKind;
  mimeType: string;
  fileName: string;
  byteSize: number;
  /** The file's bytes in standard Base64. */
  dataBase64: string;
  pinned: boolean;
  createdAt: number;
  lastAccessedAt: number;
}

/** A stored file's fields without its bytes. */
export type BlobInfo = Omit<StoredBlob, "dataBase64">;

/** A stored file with its bytes. */
export interface BlobWithBytes {
  blob: BlobInfo;
  bytes: Uint8Array;
}

/** A blob to save: `pinned` defaults to false, the two times to now. */
export type BlobInput = Omit<
  StoredBlob,
  "pinned" | "createdAt" | "lastAccessedAt"
> & {
  pinned?: boolean;
  createdAt?: number;
  lastAccessedAt?: number;
};

export interface CachedBlobListing {
  blobId: string;
  pinned: boolean;
  byteSize: number;
  fileName: string;
}

export interface SyncCursor {
  cursorKey: string;
  scope: string;
  resourceKey: string;
  etag: string | null;
  digest: string | null;
  lastCheckedAt: number;
  lastChangedAt: number;
}

/** A cursor to save; a missing `etag` or `digest` keeps the stored one. */
export type SyncCursorInput = Omit<SyncCursor, "etag" | "digest"> & {
  etag?: string | null;
  digest?: string | null;
};

/** A cached section that a queued change patched. */
export interface SnapshotPatch {
  scope: string;
  key: string;
}

export interface MutationRecord {
  mutationId: string;
  userId: string;
  role: string;
  campusId: string | null;
  activeClassId: string | null;
  action: string;
  label: string | null;
  payload: unknown;
  status: MutationStatus;
  error: string | null;
  attempts: number;
  createdAt: number;
  updatedAt: number;
  clientTempId: string | null;
  dependsOnMutationId: string | null;
  attachmentBlobIds?: string[];
  snapshotPatches?: SnapshotPatch[];
}

export interface PortalStore {
  /** Runs once; concurrent and later callers share the first attempt. */
  init(): Promise<void>;
  /** "pending" inside the host until the first initialisation has finished. */
  readonly mode: StoreMode;

  setKv(key: string, value: string): Promise<void>;
  getKv(key: string): Promise<string | null>;
  deleteKv(key: string): Promise<void>;

  /** Resolves with the write time (ms). */
  saveSnapshot(
    key: string,
    data: unknown,
    options?: SnapshotOptions,
  ): Promise<number>;
  touchSnapshotSynced(key: string, time?: number, etag?: string): Promise<void>;
  getSnapshot(key: string): Promise<Snapshot | null>;
  listSnapshotsForScope(prefix: string): Promise<SnapshotListing[]>;

  upsertEntities(
    scope: string,
    collection: string,
    items: readonly EntityInput[],
  ): Promise<void>;
  listEntities(scope: string, collection: string): Promise<unknown[]>;

  saveBlob(blob: BlobInput): Promise<void>;
  getBlob(blobId: string): Promise<StoredBlob | null>;
  /**
   * `saveBlob` for a file at hand as bytes. The row is the same (the bytes
   * in standard Base64); in the database they reach it without travelling
   * through the bridge as text, which for large files is several times faster.
   */
  saveBlobBytes(
    blob: Omit<BlobInput, "dataBase64">,
    bytes: Uint8Array,
  ): Promise<void>;
  /** `getBlob` with the file's bytes instead of its Base64 text. */
  getBlobBytes(blobId: string): Promise<BlobWithBytes | null>;
  /** A stored file's fields, without reading its bytes or its last-read time. */
  getBlobInfo(blobId: string): Promise<BlobInfo | null>;
  hasBlob(blobId: string): Promise<boolean>;
  listCachedBlobIds(scope?: string | null): Promise<CachedBlobListing[]>;
  setBlobPinned(blobId: string, pinned: boolean): Promise<void>;
  deleteBlob(blobId: string): Promise<void>;
  /** Resolves with the number of files removed. */
  pruneCachedBlobs(maxBytes?: number, maxAgeMs?: number): Promise<number>;

  saveCursor(cursor: SyncCursorInput): Promise<void>;
  getCursor(cursorKey: string): Promise<SyncCursor | null>;

  enqueueMutation(mutation: MutationRecord): Promise<void>;
  /** All mutations, or one user's, oldest first. */
  listMutations(userId?: string | null): Promise<MutationRecord[]>;
  updateMutationStatus(
    mutationId: string,
    status: MutationStatus,
    error?: string | null,
    countAttempt?: boolean,
  ): Promise<void>;
  removeMutation(mutationId: string): Promise<void>;
  /** `updateMutationStatus` for several changes in one write. */
  updateMutationsStatus(
    mutationIds: readonly string[],
    status: MutationStatus,
    error?: string | null,
    countAttempt?: boolean,
  ): Promise<void>;
  /** `removeMutation` for several changes in one write. */
  removeMutations(mutationIds: readonly string[]): Promise<void>;

  /** Removes what belongs to one user; never fails. */
  wipeUserScopedLocalData(userId: string): Promise<void>;
  /** Removes every local record of the portal; never fails. */
  wipeAllLocalData(): Promise<void>;
}

export interface PortalStoreDeps {
  /** The database to use inside the host; "korvane_portal.db" by default. */
  database?: Database;
  /** The fallback's web storage; the page's local storage by default. */
  storage?: Storage;
  now?: () => number;
  /** Whether the page runs inside the desktop host. */
  inHost?: () => boolean;
}

// ---------------------------------------------------------------------------
// Shared rules

/** Scope and resource key a snapshot key implies: split at its last ":". */
export function snapshotKeyParts(key: string): {
  scope: string | null;
  resourceKey: string;
} {
  const at = key.lastIndexOf(":");
  if (at <= 0) return { scope: null, resourceKey: key };
  return { scope: key.slice(0, at), resourceKey: key.slice(at + 1) };
}

/** The first time that is set (a zero or none counts as unset), else `fallback`. */
function firstTime(
  fallback: number,
  ...times: readonly (number | null)[]
): number {
  for (const time of times) if (time !== null && time > 0) return time;
  return fallback;
}

type Decoded = { ok: true; value: unknown } | { ok: false };

function decode(raw: unknown): Decoded {
  if (typeof raw !== "string") return { ok: false };
  try {
    return { ok: true, value: JSON.parse(raw) as unknown };
  } catch {
    return { ok: false };
  }
}

function encode(value: unknown): string {
  // Values without JSON text (undefined, a function) are stored as null.
  const missing =
    value === undefined ||
    typeof value === "function" ||
    typeof value === "symbol";
  return missing ? "null" : JSON.stringify(value);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function timeOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function count(value: unknown): number {
  return timeOrNull(value) ?? 0;
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((v) => typeof v === "string");
}

function isPatchList(value: unknown): value is SnapshotPatch[] {
  return (
    Array.isArray(value) &&
    value.every(
      (v) =>
        isObject(v) && typeof v.scope === "string" && typeof v.key === "string",
    )
  );
}

function isStatus(value: unknown): value is MutationStatus {
  return value === "PENDING" || value === "SYNCING" || value === "FAILED";
}

/** Blobs to prune: too old first, then everything past the size limit. */
function blobsToPrune(
  blobs: Iterable<StoredBlob>,
  cutoff: number,
  maxBytes: number,
): string[] {
  const removed: string[] = [];
  const kept: StoredBlob[] = [];
  for (const blob of blobs) {
    if (blob.kind !== "CACHED_FILE" || blob.pinned) continue;
    if (blob.lastAccessedAt < cutoff) removed.push(blob.blobId);
    else kept.push(blob);
  }
  kept.sort(
    (a, b) =>
      b.lastAccessedAt - a.lastAccessedAt ||
      (a.blobId < b.blobId ? -1 : a.blobId > b.blobId ? 1 : 0),
  );
  let total = 0;
  for (const blob of kept) {
    total += blob.byteSize;
    if (total > maxBytes) removed.push(blob.blobId);
  }
  return removed;
}

interface SnapshotFields {
  updatedAt: number;
  scope: string | null;
  resourceKey: string | null;
  etag: string | null;
  versionTs: number;
  lastSyncedAt: number;
}

/** A stored snapshot before its missing times are filled. */
interface RawSnapshot {
  data: unknown;
  updatedAt: number | null;
  scope: string | null;
  resourceKey: string | null;
  etag: string | null;
  versionTs: number | null;
  lastSyncedAt: number | null;
}

interface EntityRecord {
  entityKey: string;
  scope: string;
  collection: string;
  entityId: string;
  payload: unknown;
  updatedAt: number;
  isDeleted: boolean;
}

/** What each of the two backends stores; the store adds defaults and rules. */
interface Backend {
  setKv(key: string, value: string, at: number): Promise<void>;
  getKv(key: string): Promise<string | null>;
  deleteKv(key: string): Promise<void>;
  saveSnapshot(
    key: string,
    data: unknown,
    fields: SnapshotFields,
  ): Promise<void>;
  touchSnapshotSynced(
    key: string,
    time: number,
    etag: string | null,
  ): Promise<void>;
  getSnapshot(key: string): Promise<RawSnapshot | null>;
  listSnapshotsForScope(prefix: string): Promise<SnapshotListing[]>;
  upsertEntities(records: readonly EntityRecord[]): Promise<void>;
  listEntities(scope: string, collection: string): Promise<unknown[]>;
  saveBlob(blob: StoredBlob): Promise<void>;
  getBlob(blobId: string, at: number): Promise<StoredBlob | null>;
  saveBlobBytes(blob: BlobInfo, bytes: Uint8Array): Promise<void>;
  getBlobBytes(blobId: string, at: number): Promise<BlobWithBytes | null>;
  getBlobInfo(blobId: string): Promise<BlobInfo | null>;
  hasBlob(blobId: string): Promise<boolean>;
  listCachedBlobIds(scope: string | null): Promise<CachedBlobListing[]>;
  setBlobPinned(blobId: string, pinned: boolean, at: number): Promise<void>;
  deleteBlob(blobId: string): Promise<void>;
  pruneCachedBlobs(cutoff: number, maxBytes: number): Promise<number>;
  saveCursor(cursor: SyncCursor): Promise<void>;
  getCursor(cursorKey: string): Promise<SyncCursor | null>;
  enqueueMutation(mutation: MutationRecord): Promise<void>;
  listMutations(userId: string | null): Promise<MutationRecord[]>;
  updateMutationStatus(
    mutationId: string,
    status: MutationStatus,
    error: string | null,
    countAttempt: boolean,
    at: number,
  ): Promise<void>;
  removeMutation(mutationId: string): Promise<void>;
  updateMutationsStatus(
    mutationIds: readonly string[],
    status: MutationStatus,
    error: string | null,
    countAttempt: boolean,
    at: number,
  ): Promise<void>;
  removeMutations(mutationIds: readonly string[]): Promise<void>;
}

// ---------------------------------------------------------------------------
// Database backend

const SCHEMA: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS app_kv (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS offline_snapshots (
    snapshot_key TEXT PRIMARY KEY,
    payload TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    scope TEXT,
    resource_key TEXT,
    etag TEXT,
    version_ts INTEGER DEFAULT 0,
    last_synced_at INTEGER DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS offline_entities (
    entity_key TEXT PRIMARY KEY,
    scope TEXT NOT NULL,
    collection TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    payload TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    is_deleted INTEGER NOT NULL DEFAULT 0
  )`,
  `CREATE INDEX IF NOT EXISTS idx_offline_entities_scope_col
    ON offline_entities (scope, collection, is_deleted)`,
  `CREATE TABLE IF NOT EXISTS offline_blobs (
    blob_id TEXT PRIMARY KEY,
    scope TEXT NOT NULL,
    kind TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    byte_size INTEGER NOT NULL DEFAULT 0,
    data_base64 TEXT NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    last_accessed_at INTEGER NOT NULL
  )`,
  `CREATE INDEX IF NOT EXISTS idx_offline_blobs_scope_kind
    ON offline_blobs (scope, kind, pinned, last_accessed_at)`,
  `CREATE TABLE IF NOT EXISTS offline_sync_cursors (
    cursor_key TEXT PRIMARY KEY,
    scope TEXT NOT NULL,
    resource_key TEXT NOT NULL,
    etag TEXT,
    digest TEXT,
    last_checked_at INTEGER NOT NULL,
    last_changed_at INTEGER NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS offline_mutations (
    mutation_id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    role TEXT NOT NULL,
    campus_id TEXT,
    active_class_id TEXT,
    action TEXT NOT NULL,
    label TEXT,
    payload TEXT NOT NULL,
    status TEXT NOT NULL,
    error TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    client_temp_id TEXT,
    depends_on_mutation_id TEXT,
    attachment_blob_ids TEXT,
    snapshot_patches TEXT
  )`,
];

/** Columns added since the first release, with the statement that adds each. */
const COLUMN_UPGRADES: readonly {
  table: string;
  columnList: string;
  columns: readonly (readonly [name: string, add: string])[];
}[] = [
  {
    table: "offline_snapshots",
    columnList: "PRAGMA table_info(offline_snapshots)",
    columns: [
      ["scope", "ALTER TABLE offline_snapshots ADD COLUMN scope TEXT"],
      [
        "resource_key",
        "ALTER TABLE offline_snapshots ADD COLUMN resource_key TEXT",
      ],
      ["etag", "ALTER TABLE offline_snapshots ADD COLUMN etag TEXT"],
      [
        "version_ts",
        "ALTER TABLE offline_snapshots ADD COLUMN version_ts INTEGER DEFAULT 0",
      ],
      [
        "last_synced_at",
        "ALTER TABLE offline_snapshots ADD COLUMN last_synced_at INTEGER DEFAULT 0",
      ],
    ],
  },
  {
    table: "offline_mutations",
    columnList: "PRAGMA table_info(offline_mutations)",
    columns: [
      [
        "client_temp_id",
        "ALTER TABLE offline_mutations ADD COLUMN client_temp_id TEXT",
      ],
      [
        "depends_on_mutation_id",
        "ALTER TABLE offline_mutations ADD COLUMN depends_on_mutation_id TEXT",
      ],
      [
        "attachment_blob_ids",
        "ALTER TABLE offline_mutations ADD COLUMN attachment_blob_ids TEXT",
      ],
      [
        "snapshot_patches",
        "ALTER TABLE offline_mutations ADD COLUMN snapshot_patches TEXT",
      ],
    ],
  },
];

async function createSchema(db: Database): Promise<void> {
  for (const statement of SCHEMA) await db.execute(statement);
  for (const { table, columnList, columns } of COLUMN_UPGRADES) {
    try {
      const present = new Set(
        (await db.select(columnList)).map((row) => row.name),
      );
      for (const [name, add] of columns) {
        if (!present.has(name)) await db.execute(add);
      }
    } catch (error) {
      console.warn(`[UnifiedDB] Column check warning on ${table}:`, error);
    }
  }
}

/**
 * A test that `column` holds the user id ($1) as whole ":"-separated parts,
 * exactly and case-sensitively, as `matchesUserSegment` decides in web
 * storage. No pattern is built from the id. Column names are fixed in this file.
 */
function userSegmentTest(
  column:
    "snapshot_key" | "entity_key" | "blob_id" | "cursor_key" | "scope" | "key",
): string {
  return `instr(':' || ${column} || ':', ':' || $1 || ':') > 0`;
}

const USER_WIPES: readonly string[] = [
  `DELETE FROM offline_snapshots WHERE ${userSegmentTest("snapshot_key")} OR ${userSegmentTest("scope")}`,
  `DELETE FROM offline_entities WHERE ${userSegmentTest("scope")} OR ${userSegmentTest("entity_key")}`,
  `DELETE FROM offline_blobs WHERE ${userSegmentTest("scope")} OR ${userSegmentTest("blob_id")}`,
  `DELETE FROM offline_sync_cursors WHERE ${userSegmentTest("scope")} OR ${userSegmentTest("cursor_key")}`,
  `DELETE FROM app_kv WHERE ${userSegmentTest("key")}`,
];

const ALL_TABLES_WIPE: readonly string[] = [
  "DELETE FROM offline_snapshots",
  "DELETE FROM offline_entities",
  "DELETE FROM offline_blobs",
  "DELETE FROM offline_sync_cursors",
  "DELETE FROM offline_mutations",
  "DELETE FROM app_kv",
];

async function ignoringFailure(work: Promise<unknown>): Promise<void> {
  try {
    await work;
  } catch {
    // A wipe removes what it can.
  }
}

async function wipeUserRows(db: Database, userId: string): Promise<void> {
  await ignoringFailure(
    db.execute("DELETE FROM offline_mutations WHERE user_id = $1", [userId]),
  );
  for (const statement of USER_WIPES) {
    await ignoringFailure(db.execute(statement, [userId]));
  }
}

async function wipeAllRows(db: Database): Promise<void> {
  for (const statement of ALL_TABLES_WIPE) {
    await ignoringFailure(db.execute(statement));
  }
}

const BLOB_UPSERT = `INSERT INTO offline_blobs (blob_id, scope, kind, mime_type, file_name, byte_size, data_base64, pinned, created_at, last_accessed_at)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
     ON CONFLICT(blob_id) DO UPDATE SET
       mime_type = excluded.mime_type,
       file_name = excluded.file_name,
       byte_size = excluded.byte_size,
       data_base64 = excluded.data_base64,
       last_accessed_at = excluded.last_accessed_at,
       pinned = CASE WHEN excluded.pinned = 1 THEN 1 ELSE offline_blobs.pinned END`;

/** The row's values in column order; $7, the Base64 text, is null here. */
function blobValues(blob: BlobInfo): SqlValue[] {
  return [
    blob.blobId,
    blob.scope,
    blob.kind,
    blob.mimeType,
    blob.fileName,
    blob.byteSize,
    null,
    blob.pinned ? 1 : 0,
    blob.createdAt,
    blob.lastAccessedAt,
  ];
}

/** Writes one blob row: saving never unpins; scope, kind and creation stay. */
async function writeBlobRow(db: Database, blob: StoredBlob): Promise<void> {
  const values = blobValues(blob);
  values[6] = blob.dataBase64;
  await db.execute(BLOB_UPSERT, values);
}

/** The same row written from bytes, Base64-encoded by the host. */
async function writeBlobRowBytes(
  db: Database,
  blob: BlobInfo,
  bytes: Uint8Array,
): Promise<void> {
  await db.executeBytes(BLOB_UPSERT, blobValues(blob), bytes, 7);
}

const BLOB_INFO_COLUMNS =
  "blob_id, scope, kind, mime_type, file_name, byte_size, pinned, created_at, last_accessed_at";

function blobInfoFrom(row: Row, blobId: string): BlobInfo {
  return {
    blobId: textOrNull(row.blob_id) ?? blobId,
    scope: textOrNull(row.scope) ?? "",
    kind: row.kind === "OUTBOX_UPLOAD" ? "OUTBOX_UPLOAD" : "CACHED_FILE",
    mimeType: textOrNull(row.mime_type) ?? "",
    fileName: textOrNull(row.file_name) ?? "",
    byteSize: count(row.byte_size),
    pinned: count(row.pinned) !== 0,
    createdAt: count(row.created_at),
    lastAccessedAt: count(row.last_accessed_at),
  };
}

async function readBlobInfo(
  db: Database,
  blobId: string,
): Promise<BlobInfo | null> {
  const [row] = await db.select(
    `SELECT ${BLOB_INFO_COLUMNS} FROM offline_blobs WHERE blob_id = $1`,
    [blobId],
  );
  return row === undefined ? null : blobInfoFrom(row, blobId);
}

async function readBlobRowBytes(
  db: Database,
  blobId: string,
): Promise<BlobWithBytes | null> {
  const found = await db.selectBytes(
    `SELECT ${BLOB_INFO_COLUMNS}, data_base64 FROM offline_blobs WHERE blob_id = $1`,
    [blobId],
    "data_base64",
  );
  if (found === null) return null;
  return { blob: blobInfoFrom(found.row, blobId), bytes: found.data };
}

/** Reads one blob row as callers see it, or null. */
async function readBlobRow(
  db: Database,
  blobId: string,
): Promise<StoredBlob | null> {
  const [row] = await db.select(
    `SELECT ${BLOB_INFO_COLUMNS}, data_base64 FROM offline_blobs WHERE blob_id = $1`,
    [blobId],
  );
  if (row === undefined) return null;
  return {
    ...blobInfoFrom(row, blobId),
    dataBase64: textOrNull(row.data_base64) ?? "",
  };
}

/** Reading a file refreshes its last-read time; not waited for, failure ignored. */
function touchBlob(db: Database, blobId: string, at: number): void {
  db.execute(
    "UPDATE offline_blobs SET last_accessed_at = $2 WHERE blob_id = $1",
    [blobId, at],
  ).catch(() => undefined);
}

function decodeList<T>(
  raw: unknown,
  valid: (value: unknown) => value is T,
): { ok: true; value: T | undefined } | { ok: false } {
  if (raw === null || raw === undefined) return { ok: true, value: undefined };
  const decoded = decode(raw);
  if (!decoded.ok || !valid(decoded.value)) return { ok: false };
  return { ok: true, value: decoded.value };
}

/**
 * A mutation from its stored fields. One whose payload or lists cannot be
 * decoded comes back FAILED with no payload, so that it can be discarded.
 */
function mutationFrom(
  fields: Omit<
    MutationRecord,
    "payload" | "attachmentBlobIds" | "snapshotPatches"
  >,
  payload: Decoded,
  attachments: { ok: true; value: string[] | undefined } | { ok: false },
  patches: { ok: true; value: SnapshotPatch[] | undefined } | { ok: false },
  fieldsReadable: boolean,
): { record: MutationRecord; readable: boolean } {
  const record: MutationRecord = { ...fields, payload: null };
  if (attachments.ok && attachments.value !== undefined)
    record.attachmentBlobIds = attachments.value;
  if (patches.ok && patches.value !== undefined)
    record.snapshotPatches = patches.value;
  if (fieldsReadable && payload.ok && attachments.ok && patches.ok) {
    record.payload = payload.value;
    return { record, readable: true };
  }
  record.status = "FAILED";
  record.error = UNREADABLE_MUTATION_MESSAGE;
  return { record, readable: false };
}

function mutationFromRow(row: Row): MutationRecord {
  return mutationFrom(
    {
      mutationId: textOrNull(row.mutation_id) ?? "",
      userId: textOrNull(row.user_id) ?? "",
      role: textOrNull(row.role) ?? "",
      campusId: textOrNull(row.campus_id),
      activeClassId: textOrNull(row.active_class_id),
      action: textOrNull(row.action) ?? "",
      label: textOrNull(row.label),
      status: isStatus(row.status) ? row.status : "FAILED",
      error: textOrNull(row.error),
      attempts: count(row.attempts),
      createdAt: count(row.created_at),
      updatedAt: count(row.updated_at),
      clientTempId: textOrNull(row.client_temp_id),
      dependsOnMutationId: textOrNull(row.depends_on_mutation_id),
    },
    decode(row.payload),
    decodeList(row.attachment_blob_ids, isStringList),
    decodeList(row.snapshot_patches, isPatchList),
    isStatus(row.status),
  ).record;
}

function cursorFrom(record: Record<string, unknown>): SyncCursor | null {
  const cursorKey = textOrNull(record.cursorKey);
  if (cursorKey === null) return null;
  return {
    cursorKey,
    scope: textOrNull(record.scope) ?? "",
    resourceKey: textOrNull(record.resourceKey) ?? "",
    etag: textOrNull(record.etag),
    digest: textOrNull(record.digest),
    lastCheckedAt: count(record.lastCheckedAt),
    lastChangedAt: count(record.lastChangedAt),
  };
}

function databaseBackend(db: Database): Backend {
  return {
    async setKv(key, value, at) {
      await db.execute(
        `INSERT INTO app_kv (key, value, updated_at) VALUES ($1, $2, $3)
         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at`,
        [key, value, new Date(at).toISOString()],
      );
    },
    async getKv(key) {
      const [row] = await db.select("SELECT value FROM app_kv WHERE key = $1", [
        key,
      ]);
      return row === undefined ? null : textOrNull(row.value);
    },
    async deleteKv(key) {
      await db.execute("DELETE FROM app_kv WHERE key = $1", [key]);
    },

    async saveSnapshot(key, data, fields) {
      await db.execute(
        `INSERT INTO offline_snapshots (snapshot_key, payload, updated_at, scope, resource_key, etag, version_ts, last_synced_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
         ON CONFLICT(snapshot_key) DO UPDATE SET
           payload = excluded.payload,
           updated_at = excluded.updated_at,
           scope = COALESCE(excluded.scope, offline_snapshots.scope),
           resource_key = COALESCE(excluded.resource_key, offline_snapshots.resource_key),
           etag = COALESCE(excluded.etag, offline_snapshots.etag),
           version_ts = excluded.version_ts,
           last_synced_at = CASE WHEN excluded.last_synced_at > 0
             THEN excluded.last_synced_at ELSE offline_snapshots.last_synced_at END`,
        [
          key,
          encode(data),
          fields.updatedAt,
          fields.scope,
          fields.resourceKey,
          fields.etag,
          fields.versionTs,
          fields.lastSyncedAt,
        ],
      );
    },
    async touchSnapshotSynced(key, time, etag) {
      await db.execute(
        "UPDATE offline_snapshots SET last_synced_at = $2, etag = COALESCE($3, etag) WHERE snapshot_key = $1",
        [key, time, etag],
      );
    },
    async getSnapshot(key) {
      const [row] = await db.select(
        `SELECT payload, updated_at, scope, resource_key, etag, version_ts, last_synced_at
         FROM offline_snapshots WHERE snapshot_key = $1`,
        [key],
      );
      if (row === undefined) return null;
      const payload = decode(row.payload);
      if (!payload.ok) return null;
      return {
        data: payload.value,
        updatedAt: timeOrNull(row.updated_at),
        scope: textOrNull(row.scope),
        resourceKey: textOrNull(row.resource_key),
        etag: textOrNull(row.etag),
        versionTs: timeOrNull(row.version_ts),
        lastSyncedAt: timeOrNull(row.last_synced_at),
      };
    },
    async listSnapshotsForScope(prefix) {
      const rows = await db.select(
        `SELECT snapshot_key, scope, resource_key, etag, updated_at, last_synced_at
         FROM offline_snapshots
         WHERE snapshot_key LIKE $1 ESCAPE '\\' OR scope LIKE $1 ESCAPE '\\'
         ORDER BY updated_at DESC`,
        [`${escapeLike(prefix)}%`],
      );
      return rows.map((row) => ({
        snapshotKey: textOrNull(row.snapshot_key) ?? "",
        scope: textOrNull(row.scope),
        resourceKey: textOrNull(row.resource_key),
        etag: textOrNull(row.etag),
        updatedAt: count(row.updated_at),
        lastSyncedAt: count(row.last_synced_at),
      }));
    },

    async upsertEntities(records) {
      for (const record of records) {
        await db.execute(
          `INSERT INTO offline_entities (entity_key, scope, collection, entity_id, payload, updated_at, is_deleted)
           VALUES ($1, $2, $3, $4, $5, $6, $7)
           ON CONFLICT(entity_key) DO UPDATE SET
             payload = excluded.payload,
             updated_at = excluded.updated_at,
             is_deleted = excluded.is_deleted`,
          [
            record.entityKey,
            record.scope,
            record.collection,
            record.entityId,
            encode(record.payload),
            record.updatedAt,
            record.isDeleted ? 1 : 0,
          ],
        );
      }
    },
    async listEntities(scope, collection) {
      const rows = await db.select(
        `SELECT payload FROM offline_entities
         WHERE scope = $1 AND collection = $2 AND is_deleted = 0
         ORDER BY updated_at DESC`,
        [scope, collection],
      );
      const payloads: unknown[] = [];
      for (const row of rows) {
        const payload = decode(row.payload);
        if (payload.ok) payloads.push(payload.value);
      }
      return payloads;
    },

    saveBlob: (blob) => writeBlobRow(db, blob),
    async getBlob(blobId, at) {
      const blob = await readBlobRow(db, blobId);
      if (blob === null) return null;
      touchBlob(db, blobId, at);
      return { ...blob, lastAccessedAt: at };
    },
    saveBlobBytes: (blob, bytes) => writeBlobRowBytes(db, blob, bytes),
    async getBlobBytes(blobId, at) {
      const found = await readBlobRowBytes(db, blobId);
      if (found === null) return null;
      touchBlob(db, blobId, at);
      return {
        blob: { ...found.blob, lastAccessedAt: at },
        bytes: found.bytes,
      };
    },
    getBlobInfo: (blobId) => readBlobInfo(db, blobId),
    async hasBlob(blobId) {
      const rows = await db.select(
        "SELECT 1 AS found FROM offline_blobs WHERE blob_id = $1 LIMIT 1",
        [blobId],
      );
      return rows.length > 0;
    },
    async listCachedBlobIds(scope) {
      const rows = await db.select(
        `SELECT blob_id, pinned, byte_size, file_name FROM offline_blobs
         WHERE kind = $1 AND ($2 IS NULL OR scope = $2)`,
        ["CACHED_FILE", scope],
      );
      return rows.map((row) => ({
        blobId: textOrNull(row.blob_id) ?? "",
        pinned: count(row.pinned) !== 0,
        byteSize: count(row.byte_size),
        fileName: textOrNull(row.file_name) ?? "",
      }));
    },
    async setBlobPinned(blobId, pinned, at) {
      await db.execute(
        "UPDATE offline_blobs SET pinned = $2, last_accessed_at = $3 WHERE blob_id = $1",
        [blobId, pinned ? 1 : 0, at],
      );
    },
    async deleteBlob(blobId) {
      await db.execute("DELETE FROM offline_blobs WHERE blob_id = $1", [
        blobId,
      ]);
    },
    async pruneCachedBlobs(cutoff, maxBytes) {
      const old = await db.execute(
        "DELETE FROM offline_blobs WHERE kind = $1 AND pinned = 0 AND last_accessed_at < $2",
        ["CACHED_FILE", cutoff],
      );
      const over = await db.execute(
        `DELETE FROM offline_blobs WHERE blob_id IN (
           SELECT blob_id FROM (
             SELECT blob_id, SUM(byte_size) OVER (
               ORDER BY last_accessed_at DESC, blob_id ASC
               ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW
             ) AS running_total
             FROM offline_blobs WHERE kind = $1 AND pinned = 0
           ) WHERE running_total > $2
         )`,
        ["CACHED_FILE", maxBytes],
      );
      return old.rowsAffected + over.rowsAffected;
    },

    async saveCursor(cursor) {
      await db.execute(
        `INSERT INTO offline_sync_cursors (cursor_key, scope, resource_key, etag, digest, last_checked_at, last_changed_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7)
         ON CONFLICT(cursor_key) DO UPDATE SET
           etag = COALESCE(excluded.etag, offline_sync_cursors.etag),
           digest = COALESCE(excluded.digest, offline_sync_cursors.digest),
           last_checked_at = excluded.last_checked_at,
           last_changed_at = excluded.last_changed_at`,
        [
          cursor.cursorKey,
          cursor.scope,
          cursor.resourceKey,
          cursor.etag,
          cursor.digest,
          cursor.lastCheckedAt,
          cursor.lastChangedAt,
        ],
      );
    },
    async getCursor(cursorKey) {
      const [row] = await db.select(
        `SELECT cursor_key, scope, resource_key, etag, digest, last_checked_at, last_changed_at
         FROM offline_sync_cursors WHERE cursor_key = $1`,
        [cursorKey],
      );
      if (row === undefined) return null;
      return cursorFrom({
        cursorKey: row.cursor_key,
        scope: row.scope,
        resourceKey: row.resource_key,
        etag: row.etag,
        digest: row.digest,
        lastCheckedAt: row.last_checked_at,
        lastChangedAt: row.last_changed_at,
      });
    },

    async enqueueMutation(m) {
      await db.execute(
        `INSERT INTO offline_mutations (mutation_id, user_id, role, campus_id, active_class_id, action, label, payload, status, error, attempts, created_at, updated_at, client_temp_id, depends_on_mutation_id, attachment_blob_ids, snapshot_patches)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)
         ON CONFLICT(mutation_id) DO UPDATE SET
           payload = excluded.payload,
           status = excluded.status,
           error = excluded.error,
           attempts = excluded.attempts,
           updated_at = excluded.updated_at,
           client_temp_id = COALESCE(excluded.client_temp_id, offline_mutations.client_temp_id),
           depends_on_mutation_id = COALESCE(excluded.depends_on_mutation_id, offline_mutations.depends_on_mutation_id),
           attachment_blob_ids = COALESCE(excluded.attachment_blob_ids, offline_mutations.attachment_blob_ids),
           snapshot_patches = COALESCE(excluded.snapshot_patches, offline_mutations.snapshot_patches)`,
        [
          m.mutationId,
          m.userId,
          m.role,
          m.campusId,
          m.activeClassId,
          m.action,
          m.label,
          encode(m.payload),
          m.status,
          m.error,
          m.attempts,
          m.createdAt,
          m.updatedAt,
          m.clientTempId,
          m.dependsOnMutationId,
          (m.attachmentBlobIds ?? null) === null
            ? null
            : encode(m.attachmentBlobIds),
          (m.snapshotPatches ?? null) === null
            ? null
            : encode(m.snapshotPatches),
        ],
      );
    },
    async listMutations(userId) {
      const rows = await db.select(
        `SELECT * FROM offline_mutations
         WHERE $1 IS NULL OR user_id = $1
         ORDER BY created_at ASC, rowid ASC`,
        [userId],
      );
      return rows.map(mutationFromRow);
    },
    async updateMutationStatus(mutationId, status, error, countAttempt, at) {
      await db.execute(
        `UPDATE offline_mutations
         SET status = $2, error = $3, updated_at = $4, attempts = attempts + $5
         WHERE mutation_id = $1`,
        [mutationId, status, error, at, countAttempt ? 1 : 0],
      );
    },
    async removeMutation(mutationId) {
      await db.execute("DELETE FROM offline_mutations WHERE mutation_id = $1", [
        mutationId,
      ]);
    },
    // The ids travel as one JSON list: a single statement (one commit)
    // whatever their number, with no limit on bound values to meet.
    async updateMutationsStatus(ids, status, error, countAttempt, at) {
      if (ids.length === 0) return;
      await db.execute(
        `UPDATE offline_mutations
         SET status = $2, error = $3, updated_at = $4, attempts = attempts + $5
         WHERE mutation_id IN (SELECT value FROM json_each($1))`,
        [JSON.stringify(ids), status, error, at, countAttempt ? 1 : 0],
      );
    },
    async removeMutations(ids) {
      if (ids.length === 0) return;
      await db.execute(
        "DELETE FROM offline_mutations WHERE mutation_id IN (SELECT value FROM json_each($1))",
        [JSON.stringify(ids)],
      );
    },
  };
}

// ---------------------------------------------------------------------------
// Web-storage fallback

function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    // Storage may be refused to the page altogether.
    return undefined;
  }
}

interface WebBackend extends Backend {
  /** Drops the user's files, keys and outbox entries; never fails. */
  wipeUser(userId: string): void;
  /** Empties the file map and removes every "korvane_" key; never fails. */
  wipeAll(): void;
}

function webBackend(storage: () => Storage | undefined): WebBackend {
  const files = new Map<string, StoredBlob>();

  const read = (key: string): unknown => {
    let raw: string | null | undefined;
    try {
      raw = storage()?.getItem(key);
    } catch {
      return undefined;
    }
    const decoded = decode(raw);
    return decoded.ok ? decoded.value : undefined;
  };
  const readText = (key: string): string | null => {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  // A full quota or refused storage loses the write, as a cache may.
  const write = (key: string, text: string): void => {
    try {
      storage()?.setItem(key, text);
    } catch {
      // Ignored.
    }
  };
  const remove = (key: string): void => {
    try {
      storage()?.removeItem(key);
    } catch {
      // Ignored.
    }
  };
  const keys = (): string[] => {
    const found: string[] = [];
    try {
      const store = storage();
      if (store === undefined) return found;
      for (let i = 0; i < store.length; i += 1) {
        const key = store.key(i);
        if (key !== null) found.push(key);
      }
    } catch {
      // Whatever could be listed.
    }
    return found;
  };

  const readSnapshot = (key: string): RawSnapshot | null => {
    const stored = read(WEB_KEYS.snapshot + key);
    if (!isObject(stored) || !("payload" in stored)) return null;
    return {
      data: stored.payload,
      updatedAt: timeOrNull(stored.updatedAt),
      scope: textOrNull(stored.scope),
      resourceKey: textOrNull(stored.resourceKey),
      etag: textOrNull(stored.etag),
      versionTs: timeOrNull(stored.versionTs),
      lastSyncedAt: timeOrNull(stored.lastSyncedAt),
    };
  };
  const writeSnapshot = (key: string, snapshot: RawSnapshot): void => {
    const { data, ...fields } = snapshot;
    write(
      WEB_KEYS.snapshot + key,
      encode({ payload: data ?? null, ...fields }),
    );
  };

  const readEntities = (scope: string, collection: string) => {
    const stored = read(`${WEB_KEYS.entities}${scope}:${collection}`);
    return isObject(stored) ? stored : {};
  };

  const readOutbox = (): unknown[] => {
    const stored = read(WEB_KEYS.outbox);
    return Array.isArray(stored) ? stored : [];
  };
  const writeOutbox = (entries: readonly unknown[]): void => {
    write(WEB_KEYS.outbox, encode(entries));
  };
  const entryId = (entry: unknown): string | null =>
    isObject(entry) ? textOrNull(entry.mutationId) : null;

  const removeOutboxEntries = (ids: readonly string[]): void => {
    const unwanted = new Set(ids);
    const entries = readOutbox();
    const kept = entries.filter((entry) => !unwanted.has(entryId(entry) ?? ""));
    if (kept.length !== entries.length) writeOutbox(kept);
  };

  const readEntry = (
    entry: unknown,
  ): { record: MutationRecord; readable: boolean } | null => {
    if (!isObject(entry)) return null;
    const mutationId = textOrNull(entry.mutationId);
    if (mutationId === null) return null;
    const userId = textOrNull(entry.userId);
    const role = textOrNull(entry.role);
    const action = textOrNull(entry.action);
    const createdAt = timeOrNull(entry.createdAt);
    const readable =
      userId !== null &&
      role !== null &&
      action !== null &&
      createdAt !== null &&
      isStatus(entry.status);
    const list = <T>(value: unknown, valid: (v: unknown) => v is T) =>
      value === undefined || value === null
        ? { ok: true as const, value: undefined }
        : valid(value)
          ? { ok: true as const, value }
          : { ok: false as const };
    return mutationFrom(
      {
        mutationId,
        userId: userId ?? "",
        role: role ?? "",
        campusId: textOrNull(entry.campusId),
        activeClassId: textOrNull(entry.activeClassId),
        action: action ?? "",
        label: textOrNull(entry.label),
        status: isStatus(entry.status) ? entry.status : "FAILED",
        error: textOrNull(entry.error),
        attempts: count(entry.attempts),
        createdAt: createdAt ?? 0,
        updatedAt: count(entry.updatedAt),
        clientTempId: textOrNull(entry.clientTempId),
        dependsOnMutationId: textOrNull(entry.dependsOnMutationId),
      },
      "payload" in entry ? { ok: true, value: entry.payload } : { ok: false },
      list(entry.attachmentBlobIds, isStringList),
      list(entry.snapshotPatches, isPatchList),
      readable,
    );
  };

  const copy = (blob: StoredBlob): StoredBlob => ({ ...blob });

  return {
    setKv(key, value) {
      write(WEB_KEYS.kv + key, value);
      return Promise.resolve();
    },
    getKv: (key) => Promise.resolve(readText(WEB_KEYS.kv + key)),
    deleteKv(key) {
      remove(WEB_KEYS.kv + key);
      return Promise.resolve();
    },

    saveSnapshot(key, data, fields) {
      const old = readSnapshot(key);
      writeSnapshot(key, {
        data,
        updatedAt: fields.updatedAt,
        scope: fields.scope ?? old?.scope ?? null,
        resourceKey: fields.resourceKey ?? old?.resourceKey ?? null,
        etag: fields.etag ?? old?.etag ?? null,
        versionTs: fields.versionTs,
        lastSyncedAt:
          fields.lastSyncedAt > 0
            ? fields.lastSyncedAt
            : (old?.lastSyncedAt ?? fields.lastSyncedAt),
      });
      return Promise.resolve();
    },
    touchSnapshotSynced(key, time, etag) {
      const old = readSnapshot(key);
      if (old !== null) {
        writeSnapshot(key, {
          ...old,
          lastSyncedAt: time,
          etag: etag ?? old.etag,
        });
      }
      return Promise.resolve();
    },
    getSnapshot: (key) => Promise.resolve(readSnapshot(key)),
    listSnapshotsForScope(prefix) {
      const start = WEB_KEYS.snapshot + prefix;
      const listing: SnapshotListing[] = [];
      for (const key of keys()) {
        if (!key.startsWith(start)) continue;
        const snapshotKey = key.slice(WEB_KEYS.snapshot.length);
        const stored = readSnapshot(snapshotKey);
        if (stored === null) continue;
        listing.push({
          snapshotKey,
          scope: stored.scope,
          resourceKey: stored.resourceKey,
          etag: stored.etag,
          updatedAt: stored.updatedAt ?? 0,
          lastSyncedAt: stored.lastSyncedAt ?? 0,
        });
      }
      listing.sort((a, b) => b.updatedAt - a.updatedAt);
      return Promise.resolve(listing);
    },

    upsertEntities(records) {
      const first = records[0];
      if (first === undefined) return Promise.resolve();
      const stored = readEntities(first.scope, first.collection);
      for (const record of records) stored[record.entityId] = record;
      write(
        `${WEB_KEYS.entities}${first.scope}:${first.collection}`,
        encode(stored),
      );
      return Promise.resolve();
    },
    listEntities(scope, collection) {
      const rows: { payload: unknown; updatedAt: number }[] = [];
      for (const entry of Object.values(readEntities(scope, collection))) {
        if (!isObject(entry) || !("payload" in entry)) continue;
        if (entry.isDeleted === true || entry.isDeleted === 1) continue;
        rows.push({
          payload: entry.payload,
          updatedAt: count(entry.updatedAt),
        });
      }
      rows.sort((a, b) => b.updatedAt - a.updatedAt);
      return Promise.resolve(rows.map((row) => row.payload));
    },

    saveBlob(blob) {
      const old = files.get(blob.blobId);
      files.set(
        blob.blobId,
        old === undefined
          ? copy(blob)
          : {
              ...copy(blob),
              scope: old.scope,
              kind: old.kind,
              createdAt: old.createdAt,
              pinned: blob.pinned || old.pinned,
            },
      );
      return Promise.resolve();
    },
    getBlob(blobId, at) {
      const blob = files.get(blobId);
      if (blob === undefined) return Promise.resolve(null);
      blob.lastAccessedAt = at;
      return Promise.resolve(copy(blob));
    },
    saveBlobBytes(blob, bytes) {
      return this.saveBlob({ ...blob, dataBase64: base64FromBytes(bytes) });
    },
    async getBlobBytes(blobId, at) {
      const found = await this.getBlob(blobId, at);
      if (found === null) return null;
      const { dataBase64, ...blob } = found;
      return { blob, bytes: bytesFromBase64(dataBase64) };
    },
    getBlobInfo(blobId) {
      const found = files.get(blobId);
      if (found === undefined) return Promise.resolve(null);
      const blob: BlobInfo & { dataBase64?: string } = { ...found };
      delete blob.dataBase64;
      return Promise.resolve(blob);
    },
    hasBlob: (blobId) => Promise.resolve(files.has(blobId)),
    listCachedBlobIds(scope) {
      const entries: CachedBlobListing[] = [];
      for (const blob of files.values()) {
        if (blob.kind !== "CACHED_FILE") continue;
        if (scope !== null && blob.scope !== scope) continue;
        const { blobId, pinned, byteSize, fileName } = blob;
        entries.push({ blobId, pinned, byteSize, fileName });
      }
      return Promise.resolve(entries);
    },
    setBlobPinned(blobId, pinned, at) {
      const blob = files.get(blobId);
      if (blob !== undefined) {
        blob.pinned = pinned;
        blob.lastAccessedAt = at;
      }
      return Promise.resolve();
    },
    deleteBlob(blobId) {
      files.delete(blobId);
      return Promise.resolve();
    },
    pruneCachedBlobs(cutoff, maxBytes) {
      const removed = blobsToPrune(files.values(), cutoff, maxBytes);
      for (const blobId of removed) files.delete(blobId);
      return Promise.resolve(removed.length);
    },

    saveCursor(cursor) {
      const key = WEB_KEYS.cursor + cursor.cursorKey;
      const stored = read(key);
      const old = isObject(stored) ? cursorFrom(stored) : null;
      write(
        key,
        encode({
          ...cursor,
          // As in the database: the first scope and resource key stay.
          scope: old?.scope ?? cursor.scope,
          resourceKey: old?.resourceKey ?? cursor.resourceKey,
          etag: cursor.etag ?? old?.etag ?? null,
          digest: cursor.digest ?? old?.digest ?? null,
        }),
      );
      return Promise.resolve();
    },
    getCursor(cursorKey) {
      const stored = read(WEB_KEYS.cursor + cursorKey);
      return Promise.resolve(isObject(stored) ? cursorFrom(stored) : null);
    },

    enqueueMutation(m) {
      const entries = readOutbox();
      const at = entries.findIndex((entry) => entryId(entry) === m.mutationId);
      const found = at < 0 ? null : readEntry(entries[at]);
      if (found === null || !found.readable) {
        // A new change, or one whose stored form is lost: store it whole.
        if (at < 0) entries.push(m);
        else entries[at] = m;
      } else {
        const old = found.record;
        const merged: MutationRecord = {
          ...old,
          payload: m.payload,
          status: m.status,
          error: m.error,
          attempts: m.attempts,
          updatedAt: m.updatedAt,
          clientTempId: m.clientTempId ?? old.clientTempId,
          dependsOnMutationId: m.dependsOnMutationId ?? old.dependsOnMutationId,
        };
        const attachments = m.attachmentBlobIds ?? old.attachmentBlobIds;
        if (attachments !== undefined) merged.attachmentBlobIds = attachments;
        const patches = m.snapshotPatches ?? old.snapshotPatches;
        if (patches !== undefined) merged.snapshotPatches = patches;
        entries[at] = merged;
      }
      writeOutbox(entries);
      return Promise.resolve();
    },
    listMutations(userId) {
      const records: MutationRecord[] = [];
      for (const entry of readOutbox()) {
        const record = readEntry(entry)?.record;
        if (record === undefined) continue;
        if (userId !== null && record.userId !== userId) continue;
        records.push(record);
      }
      // A stable sort keeps the order of writing for equal times.
      records.sort((a, b) => a.createdAt - b.createdAt);
      return Promise.resolve(records);
    },
    updateMutationStatus(mutationId, status, error, countAttempt, at) {
      // Only these fields change, so an unreadable entry stays unreadable.
      const entries = readOutbox();
      const index = entries.findIndex((entry) => entryId(entry) === mutationId);
      const entry = entries[index];
      if (!isObject(entry)) return Promise.resolve();
      entries[index] = {
        ...entry,
        status,
        error,
        updatedAt: at,
        attempts: count(entry.attempts) + (countAttempt ? 1 : 0),
      };
      writeOutbox(entries);
      return Promise.resolve();
    },
    removeMutation(mutationId) {
      removeOutboxEntries([mutationId]);
      return Promise.resolve();
    },
    updateMutationsStatus(ids, status, error, countAttempt, at) {
      // Only these fields change, so an unreadable entry stays unreadable.
      const wanted = new Set(ids);
      const entries = readOutbox();
      let changed = false;
      for (const [index, entry] of entries.entries()) {
        if (!isObject(entry) || !wanted.has(entryId(entry) ?? "")) continue;
        entries[index] = {
          ...entry,
          status,
          error,
          updatedAt: at,
          attempts: count(entry.attempts) + (countAttempt ? 1 : 0),
        };
        changed = true;
      }
      if (changed) writeOutbox(entries);
      return Promise.resolve();
    },
    removeMutations(ids) {
      removeOutboxEntries(ids);
      return Promise.resolve();
    },

    wipeUser(userId) {
      for (const [blobId, blob] of files) {
        if (
          matchesUserSegment(blobId, userId) ||
          matchesUserSegment(blob.scope, userId)
        ) {
          files.delete(blobId);
        }
      }
      for (const key of keys()) {
        if (
          key.startsWith(WEB_KEYS.prefix) &&
          matchesUserSegment(key, userId)
        ) {
          remove(key);
        }
      }
      const entries = readOutbox();
      const kept = entries.filter(
        (entry) => !isObject(entry) || entry.userId !== userId,
      );
      if (kept.length !== entries.length) writeOutbox(kept);
    },
    wipeAll() {
      files.clear();
      for (const key of keys()) {
        if (key.startsWith(WEB_KEYS.prefix)) remove(key);
      }
    },
  };
}

// ---------------------------------------------------------------------------
// The store

export function createPortalStore(deps: PortalStoreDeps = {}): PortalStore {
  const now = deps.now ?? Date.now;
  const web = webBackend(() => deps.storage ?? pageStorage());
  let mode: StoreMode = (deps.inHost ?? isHost)() ? "pending" : "fallback";
  let database: Database | undefined;
  let backend: Backend = web;
  let starting: Promise<void> | undefined;

  const start = async (): Promise<void> => {
    if (mode === "fallback") return;
    try {
      const db = deps.database ?? openDatabase(PORTAL_DATABASE);
      await createSchema(db);
      database = db;
      backend = databaseBackend(db);
      mode = "database";
    } catch (error) {
      console.warn("[UnifiedDB] Falling back to web storage:", error);
      mode = "fallback";
    }
  };

  const init = (): Promise<void> => (starting ??= start());

  const ready = async (): Promise<Backend> => {
    await init();
    return backend;
  };

  return {
    init,
    get mode() {
      return mode;
    },

    async setKv(key, value) {
      await (await ready()).setKv(key, value, now());
    },
    async getKv(key) {
      return (await ready()).getKv(key);
    },
    async deleteKv(key) {
      await (await ready()).deleteKv(key);
    },

    async saveSnapshot(key, data, options = {}) {
      const store = await ready();
      const at = now();
      const implied = snapshotKeyParts(key);
      await store.saveSnapshot(key, data, {
        updatedAt: at,
        scope: options.scope ?? implied.scope,
        resourceKey: options.resourceKey ?? implied.resourceKey,
        etag: options.etag ?? null,
        versionTs: options.versionTs ?? at,
        lastSyncedAt: options.lastSyncedAt ?? at,
      });
      return at;
    },
    async touchSnapshotSynced(key, time, etag) {
      const store = await ready();
      await store.touchSnapshotSynced(key, time ?? now(), etag ?? null);
    },
    async getSnapshot(key) {
      const raw = await (await ready()).getSnapshot(key);
      if (raw === null) return null;
      const at = now();
      return {
        data: raw.data,
        updatedAt: firstTime(at, raw.updatedAt),
        scope: raw.scope,
        resourceKey: raw.resourceKey,
        etag: raw.etag,
        versionTs: firstTime(at, raw.versionTs, raw.updatedAt),
        lastSyncedAt: firstTime(at, raw.lastSyncedAt, raw.updatedAt),
      };
    },
    async listSnapshotsForScope(prefix) {
      return (await ready()).listSnapshotsForScope(prefix);
    },

    async upsertEntities(scope, collection, items) {
      const store = await ready();
      if (items.length === 0) return;
      const at = now();
      await store.upsertEntities(
        items.map((item) => ({
          entityKey: `${scope}:${collection}:${item.id}`,
          scope,
          collection,
          entityId: item.id,
          payload: item.payload,
          updatedAt: item.updatedAt ?? at,
          isDeleted: item.isDeleted ?? false,
        })),
      );
    },
    async listEntities(scope, collection) {
      return (await ready()).listEntities(scope, collection);
    },

    async saveBlob(blob) {
      const store = await ready();
      const at = now();
      await store.saveBlob({
        ...blob,
        pinned: blob.pinned ?? false,
        createdAt: blob.createdAt ?? at,
        lastAccessedAt: blob.lastAccessedAt ?? at,
      });
    },
    async getBlob(blobId) {
      const store = await ready();
      return store.getBlob(blobId, now());
    },
    async saveBlobBytes(blob, bytes) {
      const store = await ready();
      const at = now();
      await store.saveBlobBytes(
        {
          ...blob,
          pinned: blob.pinned ?? false,
          createdAt: blob.createdAt ?? at,
          lastAccessedAt: blob.lastAccessedAt ?? at,
        },
        bytes,
      );
    },
    async getBlobBytes(blobId) {
      const store = await ready();
      return store.getBlobBytes(blobId, now());
    },
    async getBlobInfo(blobId) {
      return (await ready()).getBlobInfo(blobId);
    },
    async hasBlob(blobId) {
      return (await ready()).hasBlob(blobId);
    },
    async listCachedBlobIds(scope) {
      return (await ready()).listCachedBlobIds(scope ?? null);
    },
    async setBlobPinned(blobId, pinned) {
      const store = await ready();
      await store.setBlobPinned(blobId, pinned, now());
    },
    async deleteBlob(blobId) {
      await (await ready()).deleteBlob(blobId);
    },
    async pruneCachedBlobs(
      maxBytes = DEFAULT_PRUNE_MAX_BYTES,
      maxAgeMs = DEFAULT_PRUNE_MAX_AGE_MS,
    ) {
      const store = await ready();
      return store.pruneCachedBlobs(now() - maxAgeMs, maxBytes);
    },

    async saveCursor(cursor) {
      await (
        await ready()
      ).saveCursor({
        ...cursor,
        etag: cursor.etag ?? null,
        digest: cursor.digest ?? null,
      });
    },
    async getCursor(cursorKey) {
      return (await ready()).getCursor(cursorKey);
    },

    async enqueueMutation(mutation) {
      // A change without a payload is kept as null in both backends.
      await (
        await ready()
      ).enqueueMutation({ ...mutation, payload: mutation.payload ?? null });
    },
    async listMutations(userId) {
      return (await ready()).listMutations(userId ?? null);
    },
    async updateMutationStatus(
      mutationId,
      status,
      error = null,
      countAttempt = false,
    ) {
      const store = await ready();
      await store.updateMutationStatus(
        mutationId,
        status,
        error,
        countAttempt,
        now(),
      );
    },
    async removeMutation(mutationId) {
      await (await ready()).removeMutation(mutationId);
    },
    async updateMutationsStatus(
      mutationIds,
      status,
      error = null,
      countAttempt = false,
    ) {
      const store = await ready();
      await store.updateMutationsStatus(
        mutationIds,
        status,
        error,
        countAttempt,
        now(),
      );
    },
    async removeMutations(mutationIds) {
      await (await ready()).removeMutations(mutationIds);
    },

    async wipeUserScopedLocalData(userId) {
      await init();
      const id = userId.trim();
      if (id === "") return;
      if (database !== undefined) await wipeUserRows(database, id);
      web.wipeUser(id);
    },
    async wipeAllLocalData() {
      await init();
      if (database !== undefined) await wipeAllRows(database);
      web.wipeAll();
    },
  };
}

let shared: PortalStore | undefined;

/** The application's one store, created on first use. */
function sharedStore(): PortalStore {
  shared ??= createPortalStore();
  return shared;
}

export const portalStore: PortalStore = {
  init: () => sharedStore().init(),
  get mode() {
    return sharedStore().mode;
  },
  setKv: (key, value) => sharedStore().setKv(key, value),
  getKv: (key) => sharedStore().getKv(key),
  deleteKv: (key) => sharedStore().deleteKv(key),
  saveSnapshot: (key, data, options) =>
    sharedStore().saveSnapshot(key, data, options),
  touchSnapshotSynced: (key, time, etag) =>
    sharedStore().touchSnapshotSynced(key, time, etag),
  getSnapshot: (key) => sharedStore().getSnapshot(key),
  listSnapshotsForScope: (prefix) =>
    sharedStore().listSnapshotsForScope(prefix),
  upsertEntities: (scope, collection, items) =>
    sharedStore().upsertEntities(scope, collection, items),
  listEntities: (scope, collection) =>
    sharedStore().listEntities(scope, collection),
  saveBlob: (blob) => sharedStore().saveBlob(blob),
  getBlob: (blobId) => sharedStore().getBlob(blobId),
  saveBlobBytes: (blob, bytes) => sharedStore().saveBlobBytes(blob, bytes),
  getBlobBytes: (blobId) => sharedStore().getBlobBytes(blobId),
  getBlobInfo: (blobId) => sharedStore().getBlobInfo(blobId),
  hasBlob: (blobId) => sharedStore().hasBlob(blobId),
  listCachedBlobIds: (scope) => sharedStore().listCachedBlobIds(scope),
  setBlobPinned: (blobId, pinned) =>
    sharedStore().setBlobPinned(blobId, pinned),
  deleteBlob: (blobId) => sharedStore().deleteBlob(blobId),
  pruneCachedBlobs: (maxBytes, maxAgeMs) =>
    sharedStore().pruneCachedBlobs(maxBytes, maxAgeMs),
  saveCursor: (cursor) => sharedStore().saveCursor(cursor),
  getCursor: (cursorKey) => sharedStore().getCursor(cursorKey),
  enqueueMutation: (mutation) => sharedStore().enqueueMutation(mutation),
  listMutations: (userId) => sharedStore().listMutations(userId),
  updateMutationStatus: (mutationId, status, error, countAttempt) =>
    sharedStore().updateMutationStatus(mutationId, status, error, countAttempt),
  removeMutation: (mutationId) => sharedStore().removeMutation(mutationId),
  updateMutationsStatus: (mutationIds, status, error, countAttempt) =>
    sharedStore().updateMutationsStatus(
      mutationIds,
      status,
      error,
      countAttempt,
    ),
  removeMutations: (mutationIds) => sharedStore().removeMutations(mutationIds),
  wipeUserScopedLocalData: (userId) =>
    sharedStore().wipeUserScopedLocalData(userId),
  wipeAllLocalData: () => sharedStore().wipeAllLocalData(),
};
