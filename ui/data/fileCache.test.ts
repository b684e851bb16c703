// The offline file cache against both portal-store backends (real SQLite
// behind the host's SQL facility, and the in-memory fallback), and presigned
// uploads against the demo portal and a storage service of our own on
// 127.0.0.1, through Node's fetch (web mode) and through the host's HTTP
// facility.
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import { openDatabase } from "../platform";
import { createHttpHost } from "../platform/testing/httpHost";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import { requestJson } from "./apiClient";
import { endpoints } from "./endpoints";
import {
  createFileCache,
  friendlyUploadMessage,
  GENERIC_UPLOAD_MESSAGE,
  LARGE_UPLOAD_BYTES,
  LARGE_UPLOAD_MESSAGE,
  MAX_CACHED_FILE_BYTES,
  newStagedBlobId,
  pinToggleMessage,
  slotTakesToken,
  type FileCache,
  type UploadSlot,
} from "./fileCache";
import {
  createPortalStore,
  DEFAULT_PRUNE_MAX_AGE_MS,
  type PortalStore,
} from "./portalStore";
import { setDeploymentSettings } from "./settings";
import { startDemoPortal, type DemoPortal } from "./testing/devportal";

const KIB = 1024;
const MIB = 1024 * KIB;
const T0 = Date.UTC(2025, 8, 1, 8, 0);

const ENOTE_MESSAGE =
  "Unable to upload this E-Note right now. Please try again in a few moments.";
const ANNOUNCEMENT_MESSAGE =
  "Unable to attach this file right now. You can publish without the attachment or try again shortly.";
const CBT_MESSAGE =
  "Unable to upload your practical attachment right now. Please retry.";

/** Bytes that differ from file to file, so a mix-up cannot go unseen. */
function patterned(size: number, seed = 7): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

async function sameBytes(file: Blob, expected: Uint8Array): Promise<boolean> {
  return Buffer.from(await file.arrayBuffer()).equals(Buffer.from(expected));
}

const refuse = (message: string) => () => Promise.reject(new Error(message));

// ---------------------------------------------------------------- the cache

interface Backend {
  name: "database" | "fallback";
  setUp(): void;
  tearDown(): void;
}

let sqliteDouble: HostDouble | undefined;
let sqlite: SqliteHost | undefined;
let sqliteFolder: string | undefined;

const databaseBackend: Backend = {
  name: "database",
  setUp() {
    sqliteFolder = mkdtempSync(join(tmpdir(), "korvane-file-cache-"));
    sqlite = createSqliteHost({ folder: sqliteFolder });
    sqliteDouble = installHostDouble(sqlite.handlers);
  },
  tearDown() {
    sqliteDouble?.uninstall();
    sqlite?.closeAll();
    if (sqliteFolder !== undefined)
      rmSync(sqliteFolder, { recursive: true, force: true });
    sqliteDouble = undefined;
    sqlite = undefined;
    sqliteFolder = undefined;
  },
};

const fallbackBackend: Backend = {
  name: "fallback",
  setUp() {
    // Outside the host: no bridge, files kept in memory.
  },
  tearDown() {
    // Nothing to remove.
  },
};

describe.each([databaseBackend, fallbackBackend])(
  "file cache ($name)",
  (backend) => {
    let clock = T0;
    let store: PortalStore;
    let cache: FileCache;

    beforeEach(async () => {
      clock = T0;
      backend.setUp();
      store = createPortalStore({ now: () => clock });
      await store.init();
      expect(store.mode).toBe(backend.name);
      cache = createFileCache(store);
    });

    afterEach(() => {
      backend.tearDown();
    });

    it.each([
      { size: 1, cached: true },
      { size: 3 * MIB, cached: true },
      { size: MAX_CACHED_FILE_BYTES, cached: true },
      { size: MAX_CACHED_FILE_BYTES + 1, cached: false },
      { size: 30 * MIB, cached: false },
    ])(
      "a download of $size bytes is returned, and kept offline: $cached",
      async ({ size, cached }) => {
        const bytes = patterned(size);
        const first = await cache.open({
          blobId: "enote:big",
          scope: "teacher:u1:c1",
          fileName: "handout.pdf",
          mimeType: "application/pdf",
          fetcher: () =>
            Promise.resolve(new Blob([bytes], { type: "application/pdf" })),
        });
        expect(first.fromCache).toBe(false);
        expect(first.file.size).toBe(size);
        expect(await sameBytes(first.file, bytes)).toBe(true);

        const offline = refuse("Unable to reach the VarnelPortal server.");
        if (cached) {
          expect(await store.getBlobInfo("enote:big")).toMatchObject({
            kind: "CACHED_FILE",
            byteSize: size,
          });
          const again = await cache.open({
            blobId: "enote:big",
            scope: "teacher:u1:c1",
            fileName: "handout.pdf",
            fetcher: offline,
          });
          expect(again.fromCache).toBe(true);
          expect(await sameBytes(again.file, bytes)).toBe(true);
        } else {
          expect(await store.getBlobInfo("enote:big")).toBeNull();
          await expect(
            cache.open({
              blobId: "enote:big",
              scope: "teacher:u1:c1",
              fileName: "handout.pdf",
              fetcher: offline,
            }),
          ).rejects.toThrow("Unable to reach the VarnelPortal server.");
        }
      },
    );

    it.each([
      {
        replyType: "application/pdf",
        asked: "text/plain",
        stored: "application/pdf",
      },
      { replyType: "", asked: "image/png", stored: "image/png" },
      { replyType: "", asked: undefined, stored: "application/octet-stream" },
    ])(
      "keeps a small download as a cached file typed $stored (reply $replyType, asked $asked)",
      async ({ replyType, asked, stored }) => {
        const bytes = patterned(3 * KIB);
        const fetcher = vi.fn(() =>
          Promise.resolve(new Blob([bytes], { type: replyType })),
        );
        const options = {
          blobId: "notif_att:a1",
          scope: "notif:u1",
          fileName: "circular.bin",
          fetcher,
          ...(asked === undefined ? {} : { mimeType: asked }),
        };

        const first = await cache.open(options);
        expect(first.fromCache).toBe(false);
        expect(first.file.type).toBe(stored);
        expect(first.file.name).toBe("circular.bin");
        expect(await store.getBlobInfo("notif_att:a1")).toMatchObject({
          blobId: "notif_att:a1",
          scope: "notif:u1",
          kind: "CACHED_FILE",
          mimeType: stored,
          fileName: "circular.bin",
          byteSize: bytes.length,
          pinned: false,
        });

        const second = await cache.open(options);
        expect(fetcher).toHaveBeenCalledTimes(1);
        expect(second.fromCache).toBe(true);
        expect(second.file.type).toBe(stored);
        expect(second.file.name).toBe("circular.bin");
        expect(await sameBytes(second.file, bytes)).toBe(true);
        expect(await cache.listCached("notif:u1")).toEqual([
          {
            blobId: "notif_att:a1",
            pinned: false,
            byteSize: bytes.length,
            fileName: "circular.bin",
          },
        ]);
        expect(await cache.listCached("notif:someone-else")).toEqual([]);
      },
    );

    it("downloads again when the offline copy is damaged, and hands out the bytes", async () => {
      await store.saveBlob({
        blobId: "enote:damaged",
        scope: "teacher:u1:c1",
        kind: "CACHED_FILE",
        mimeType: "application/pdf",
        fileName: "old.pdf",
        byteSize: 9,
        dataBase64: "not base64!",
      });
      const bytes = patterned(4096);
      const opened = await cache.open({
        blobId: "enote:damaged",
        scope: "teacher:u1:c1",
        fileName: "handout.pdf",
        fetcher: () =>
          Promise.resolve(new Blob([bytes], { type: "application/pdf" })),
      });
      expect(opened.fromCache).toBe(false);
      expect(opened.bytes).toEqual(bytes);
      expect(await sameBytes(opened.file, bytes)).toBe(true);
      // The fresh download replaced the damaged copy.
      const again = await cache.open({
        blobId: "enote:damaged",
        scope: "teacher:u1:c1",
        fileName: "handout.pdf",
        fetcher: refuse("offline"),
      });
      expect(again.fromCache).toBe(true);
      expect(again.bytes).toEqual(bytes);
    });

    it("does not keep an empty download", async () => {
      const opened = await cache.open({
        blobId: "enote:empty",
        scope: "shared",
        fileName: "empty.txt",
        fetcher: () => Promise.resolve(new Blob([])),
      });
      expect(opened).toMatchObject({ fromCache: false });
      expect(opened.file.size).toBe(0);
      expect(await store.getBlobInfo("enote:empty")).toBeNull();
      expect(await cache.pinState("enote:empty")).toBe("none");
    });

    it("pin state follows opening, pinning and unpinning", async () => {
      const open = (pinned?: boolean) =>
        cache.open({
          blobId: "enote:n1",
          scope: "shared",
          fileName: "n1.pdf",
          fetcher: () => Promise.resolve(new Blob([patterned(64)])),
          ...(pinned === undefined ? {} : { pinned }),
        });

      expect(await cache.pinState("enote:n1")).toBe("none");
      await open();
      expect(await cache.pinState("enote:n1")).toBe("cached");
      // Opening the cached copy asked "pinned" pins it...
      expect((await open(true)).fromCache).toBe(true);
      expect(await cache.pinState("enote:n1")).toBe("pinned");
      // ...and opening it again without asking leaves it pinned.
      await open();
      expect(await cache.pinState("enote:n1")).toBe("pinned");
      await cache.setPinned("enote:n1", false);
      expect(await cache.pinState("enote:n1")).toBe("cached");
      await cache.setPinned("enote:n1", true);
      expect(await cache.listCached()).toEqual([
        expect.objectContaining({ blobId: "enote:n1", pinned: true }),
      ]);
    });

    it("keeps a first download asked pinned as pinned", async () => {
      await cache.open({
        blobId: "enote:p",
        scope: "shared",
        fileName: "p.pdf",
        pinned: true,
        fetcher: () => Promise.resolve(new Blob([patterned(10)])),
      });
      expect(await cache.pinState("enote:p")).toBe("pinned");
    });

    it("cleans up expired cached files after a download, sparing pinned and staged ones", async () => {
      const old = T0 - DEFAULT_PRUNE_MAX_AGE_MS - 1;
      const aged = { createdAt: old, lastAccessedAt: old, byteSize: 3 };
      await store.saveBlobBytes(
        {
          ...aged,
          blobId: "enote:stale",
          scope: "shared",
          kind: "CACHED_FILE",
          mimeType: "application/pdf",
          fileName: "stale.pdf",
        },
        patterned(3),
      );
      await store.saveBlobBytes(
        {
          ...aged,
          blobId: "enote:kept",
          scope: "shared",
          kind: "CACHED_FILE",
          mimeType: "application/pdf",
          fileName: "kept.pdf",
          pinned: true,
        },
        patterned(3),
      );
      await store.saveBlobBytes(
        {
          ...aged,
          blobId: "blob_staged",
          scope: "teacher:u1:c1",
          kind: "OUTBOX_UPLOAD",
          mimeType: "image/png",
          fileName: "photo.png",
        },
        patterned(3),
      );

      await cache.open({
        blobId: "enote:fresh",
        scope: "shared",
        fileName: "fresh.pdf",
        fetcher: () => Promise.resolve(new Blob([patterned(5)])),
      });

      await vi.waitFor(async () => {
        expect(await store.getBlobInfo("enote:stale")).toBeNull();
      });
      expect(await cache.pinState("enote:fresh")).toBe("cached");
      expect(await cache.pinState("enote:kept")).toBe("pinned");
      expect(await store.hasBlob("blob_staged")).toBe(true);
    });

    it.each([
      {
        what: "a Blob gets the default name and type",
        file: new Blob([patterned(40)]),
        options: {},
        expected: {
          fileName: "attachment",
          mimeType: "application/octet-stream",
          kind: "OUTBOX_UPLOAD",
          pinned: false,
        },
      },
      {
        what: "a File keeps its own name and type",
        file: new File([patterned(40)], "scheme-week-3.docx", {
          type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        }),
        options: {},
        expected: {
          fileName: "scheme-week-3.docx",
          mimeType:
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
          kind: "OUTBOX_UPLOAD",
          pinned: false,
        },
      },
      {
        what: "the caller's id, name, type, kind and pin win",
        file: new File([patterned(40)], "ignored.txt", { type: "text/plain" }),
        options: {
          blobId: "enote:given",
          fileName: "Week 3 handout.pdf",
          mimeType: "application/pdf",
          kind: "CACHED_FILE" as const,
          pinned: true,
        },
        expected: {
          blobId: "enote:given",
          fileName: "Week 3 handout.pdf",
          mimeType: "application/pdf",
          kind: "CACHED_FILE",
          pinned: true,
        },
      },
    ])("staging: $what", async ({ file, options, expected }) => {
      const staged = await cache.stage(file, {
        scope: "teacher:u1:c1",
        ...options,
      });
      expect(staged).toEqual({
        blobId:
          expected.blobId ??
          (expect.stringMatching(/^blob_\d+_[0-9a-z]{7}$/) as unknown),
        fileName: expected.fileName,
        mimeType: expected.mimeType,
        byteSize: 40,
      });
      const kept = await store.getBlobBytes(staged.blobId);
      expect(kept?.blob).toMatchObject({
        ...expected,
        blobId: staged.blobId,
        scope: "teacher:u1:c1",
        byteSize: 40,
      });
      expect(Buffer.from(kept?.bytes ?? []).equals(patterned(40))).toBe(true);
      // Only cached downloads are listed for the E-Notes library.
      const listed = (await cache.listCached("teacher:u1:c1")).map(
        (entry) => entry.blobId,
      );
      expect(listed.includes(staged.blobId)).toBe(
        expected.kind === "CACHED_FILE",
      );
    });
  },
);

describe("staged file ids", () => {
  it("are blob_, the milliseconds, _ and seven base-36 characters", async () => {
    expect(newStagedBlobId(1757404800123)).toMatch(
      /^blob_1757404800123_[0-9a-z]{7}$/,
    );
    const ids = new Set(
      Array.from({ length: 50 }, () => newStagedBlobId(1757404800123)),
    );
    expect(ids.size).toBe(50);

    const before = Date.now();
    const { blobId } = await createFileCache(createPortalStore()).stage(
      new Blob(["x"]),
      { scope: "student:u9" },
    );
    const match = /^blob_(\d+)_[0-9a-z]{7}$/.exec(blobId);
    expect(match).not.toBeNull();
    const ms = Number(match?.[1]);
    expect(ms).toBeGreaterThanOrEqual(before);
    expect(ms).toBeLessThanOrEqual(Date.now());
  });
});

describe("file cache with a store that refuses writes (database)", () => {
  beforeEach(() => {
    databaseBackend.setUp();
  });
  afterEach(() => {
    databaseBackend.tearDown();
  });

  it("still returns the download, and keeps nothing", async () => {
    const store = createPortalStore();
    await store.init();
    expect(store.mode).toBe("database");
    await openDatabase("sqlite:korvane_portal.db").execute(
      `CREATE TRIGGER refuse_blobs BEFORE INSERT ON offline_blobs
       BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END`,
    );
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const cache = createFileCache(store);
    const bytes = patterned(2 * KIB);
    const opened = await cache.open({
      blobId: "enote:n2",
      scope: "shared",
      fileName: "n2.pdf",
      fetcher: () =>
        Promise.resolve(new Blob([bytes], { type: "application/pdf" })),
    });
    expect(opened.fromCache).toBe(false);
    expect(opened.file.type).toBe("application/pdf");
    expect(await sameBytes(opened.file, bytes)).toBe(true);
    expect(await cache.pinState("enote:n2")).toBe("none");
  });
});

describe("pin toggle message", () => {
  it.each([
    [true, "Pinned permanently for offline reading in Korvane."],
    [false, "Unpinned (still cached in SQLite until storage cleanup)."],
  ])("pinned %s: %s", (pinned, message) => {
    expect(pinToggleMessage(pinned)).toBe(message);
  });
});

// ---------------------------------------------------------------- messages

describe("friendly upload message", () => {
  it.each([
    // The section's own edge cases.
    [
      "The file name contains characters that are not allowed.",
      6 * MIB,
      "enote",
      "The file name contains characters that are not allowed.",
    ],
    ["HTTP 413", 6 * MIB, "enote", LARGE_UPLOAD_MESSAGE],
    [
      "Storage quota exceeded for this project",
      2 * MIB,
      "announcement",
      ANNOUNCEMENT_MESSAGE,
    ],
    // Above 4 MiB only, then by context.
    ["HTTP 500", LARGE_UPLOAD_BYTES + 1, "cbt", LARGE_UPLOAD_MESSAGE],
    ["HTTP 500", LARGE_UPLOAD_BYTES, "enote", ENOTE_MESSAGE],
    ["HTTP 500", 10, "announcement", ANNOUNCEMENT_MESSAGE],
    ["HTTP 500", 10, "cbt", CBT_MESSAGE],
    ["HTTP 500", 10, "admin-branding", GENERIC_UPLOAD_MESSAGE],
    ["HTTP 500", 10, "", GENERIC_UPLOAD_MESSAGE],
    // Raw text is trimmed; nothing at all reads "Upload failed".
    [
      "  Only PDF files are accepted.  ",
      10,
      "enote",
      "Only PDF files are accepted.",
    ],
    ["", 10, "enote", "Upload failed"],
    ["   ", 10, "cbt", CBT_MESSAGE],
    ["   ", 6 * MIB, "cbt", LARGE_UPLOAD_MESSAGE],
    // The generic markers.
    ["Failed to upload attachment", 10, "enote", ENOTE_MESSAGE],
    ["Upload rejected: http  502", 10, "enote", ENOTE_MESSAGE],
    ["http 50", 10, "enote", "http 50"],
  ])("%j, %d bytes, %j -> %j", (raw, size, context, expected) => {
    expect(friendlyUploadMessage(new Error(raw), size, context)).toBe(expected);
  });

  it("takes a plain text or anything else as the raw text", () => {
    expect(friendlyUploadMessage("bucket not found", 10, "cbt")).toBe(
      CBT_MESSAGE,
    );
    expect(friendlyUploadMessage("Name too long", 10, "cbt")).toBe(
      "Name too long",
    );
    expect(friendlyUploadMessage(undefined, 10, "cbt")).toBe("Upload failed");
    expect(friendlyUploadMessage({ status: 500 }, 10, "cbt")).toBe(
      "Upload failed",
    );
  });

  // Each provider wording hides the raw text; the near misses show it.
  it.each([
    ["exceed_egress_quota", true],
    ["EXCEED_STORAGE_SIZE_QUOTA", true],
    ["egress_quota reached", true],
    ["Quota", true],
    ["spend cap reached", true],
    ["spend  cap reached", true],
    ["spendcap", true],
    ["Spend caps apply", true],
    ["spend_cap", true],
    ["please upgrade   your plan", true],
    ["ask them to upgrade their\tplan", true],
    ["upgrade the plan", false],
    ["Service for this project is restricted", true],
    ["project  is restricted", true],
    ["Billing issue", true],
    ["Payment   Required", true],
    ["Error 402", true],
    ["402: nope", true],
    ["Code 4021", false],
    ["plan limit hit", true],
    ["bandwidth exceeded", true],
    ["over_quota", true],
    ["Supabase error", true],
    ["Invalid signed upload url", true],
    ["storage presign failed", true],
    ["vercel blob: store suspended", true],
    ["VercelBlob", true],
    ["vercel-blob", false],
    ["PrismaClientKnownRequestError", true],
    ["SQLITE_BUSY", true],
    ["database locked", true],
    ["ECONNRESET", true],
    ["ETIMEDOUT", true],
    ["Request timeout", true],
    ["NetworkError when attempting to fetch resource.", true],
    ["Failed to fetch", true],
    ["fetch failed", true],
    ["fetch  failed", false],
    ["Unexpected token < in JSON", true],
    ["<?xml version='1.0'?><Error/>", true],
    ["NoSuchBucket", true],
    ["signed url expired", true],
    ["signedURL expired", true],
    ["presigned link", true],
    ["Storage error", true],
    ["StorageError", true],
    ["Internal Server Error", true],
    ["internal  server error", false],
    ["The file is password protected.", false],
  ])("%j is a provider's wording: %s", (raw, hidden) => {
    expect(friendlyUploadMessage(new Error(raw), 10, "enote")).toBe(
      hidden ? ENOTE_MESSAGE : raw,
    );
  });
});

// ---------------------------------------------------------------- uploads

describe("which upload slots take the bearer token", () => {
  const portal = "http://127.0.0.1:8787";
  const storage = "http://127.0.0.1:9000";

  beforeAll(() => {
    setDeploymentSettings({
      portalBaseUrl: `${portal}/`,
      examServiceBaseUrl: portal,
      legacyPortalDomain: "varnelportal.net",
      currentPortalDomain: "varnelportal.com",
    });
  });

  it.each([
    ["/local-upload/a.pdf?sig=1", `${portal}/local-upload/a.pdf?sig=1`, true],
    ["/api/uploads/a.pdf", `${portal}/api/uploads/a.pdf`, true],
    [`${portal}/local-upload/a.pdf`, `${portal}/local-upload/a.pdf`, true],
    [`${portal}/api/uploads/a.pdf`, `${portal}/api/uploads/a.pdf`, false],
    [`${storage}/local-upload/a.pdf`, `${storage}/local-upload/a.pdf`, false],
    [`${storage}/object/a.pdf`, `${storage}/object/a.pdf`, false],
    [
      "https://127.0.0.1:8787/local-upload/a.pdf",
      "https://127.0.0.1:8787/local-upload/a.pdf",
      false,
    ],
  ])("%s -> %s: %s", (signedUrl, resolved, takes) => {
    expect(slotTakesToken(signedUrl, resolved)).toBe(takes);
  });
});

/** A storage service on another port: a foreign origin to the portal. */
interface SeenRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: Buffer;
}

interface StorageReply {
  status: number;
  body: string;
  type?: string;
}

interface StorageService {
  readonly origin: string;
  readonly seen: SeenRequest[];
  reply: StorageReply;
  close(): Promise<void>;
}

async function startStorageService(): Promise<StorageService> {
  const seen: SeenRequest[] = [];
  const state = { reply: { status: 200, body: "" } as StorageReply };
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      seen.push({
        method: req.method ?? "",
        url: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks),
      });
      const { status, body, type } = state.reply;
      res.writeHead(status, { "Content-Type": type ?? "text/plain" });
      res.end(body);
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${String(port)}`,
    seen,
    get reply() {
      return state.reply;
    },
    set reply(next) {
      state.reply = next;
    },
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => {
          done();
        });
      }),
  };
}

interface LocalSlot extends UploadSlot {
  publicUrl?: string;
  fileUrl?: string;
}

interface StorageAlertRow {
  userId: string;
  campusId: string;
  route: string;
  provider: string;
  context: string;
  fileName: string;
  fileSizeBytes: number;
  statusCode: number;
  rawError: string;
}

interface Transport {
  name: "web" | "host";
  install(): HostDouble | undefined;
}

const transports: Transport[] = [
  { name: "web", install: () => undefined },
  { name: "host", install: () => installHostDouble(createHttpHost().handlers) },
];

describe.each(transports)("presigned uploads ($name)", (transport) => {
  let portal: DemoPortal;
  let storage: StorageService;
  let token: string;
  let teacherId: string;
  let campusId: string;
  let double: HostDouble | undefined;
  const cache = createFileCache(createPortalStore());

  beforeAll(async () => {
    portal = await startDemoPortal();
    storage = await startStorageService();
    setDeploymentSettings({
      portalBaseUrl: portal.baseUrl,
      examServiceBaseUrl: portal.baseUrl,
      legacyPortalDomain: "varnelportal.net",
      currentPortalDomain: "varnelportal.com",
    });
    token = await portal.signIn(
      "brookfield",
      "ngozi.okafor@brookfield.example",
      "Teacher@2026",
    );
    const { users } = (await portal.control(
      "GET",
      "/__control/users?subdomain=brookfield",
    )) as {
      users: { id: string; email: string | null; schoolId: string | null }[];
    };
    const teacher = users.find(
      (user) => user.email === "ngozi.okafor@brookfield.example",
    );
    teacherId = teacher?.id ?? "";
    campusId = teacher?.schoolId ?? "";
    expect(teacherId).not.toBe("");
    expect(campusId).not.toBe("");
  }, 30_000);

  afterAll(async () => {
    await storage.close();
    await portal.stop();
  });

  beforeEach(() => {
    double = transport.install();
    storage.seen.length = 0;
    storage.reply = { status: 200, body: "" };
  });

  afterEach(() => {
    double?.uninstall();
    double = undefined;
  });

  const slotFor = (fileName: string, fileSize: number) =>
    requestJson<LocalSlot>(endpoints().ENOTE_PRESIGNED(), {
      method: "POST",
      token,
      body: JSON.stringify({ fileName, fileSize, supportsBlobFailover: true }),
    });

  const alerts = async () =>
    (
      (await portal.control("GET", "/__control/storage-alerts")) as {
        alerts: StorageAlertRow[];
      }
    ).alerts;

  /** The host's http_fetch calls to one URL prefix (host transport only). */
  const hostCallsTo = (prefix: string) =>
    (double?.callsTo("http_fetch") ?? []).filter(
      (args) => typeof args.url === "string" && args.url.startsWith(prefix),
    );

  const headerOf = (args: Record<string, unknown>, name: string) =>
    (args.headers as [string, string][]).find(
      ([key]) => key.toLowerCase() === name.toLowerCase(),
    )?.[1];

  it.each([
    { signedUrl: "absolute" as const },
    { signedUrl: "relative" as const },
  ])(
    "a PUT to the portal's own storage ($signedUrl slot) stores the file, with the token",
    async ({ signedUrl }) => {
      const bytes = patterned(48 * KIB, signedUrl.length);
      const file = new File([bytes], "Fractions worksheet.pdf", {
        type: "application/pdf",
      });
      const slot = await slotFor(file.name, file.size);
      expect(slot.provider).toBe("local");
      const absolute = slot.signedUrl ?? "";
      expect(absolute.startsWith(`${portal.baseUrl}/local-upload/`)).toBe(true);
      const used: UploadSlot = {
        ...slot,
        signedUrl:
          signedUrl === "absolute"
            ? absolute
            : absolute.slice(portal.baseUrl.length),
      };

      const path = await cache.presignedUpload({
        provider: "local",
        slot: used,
        file,
        token,
        context: "enote",
        route: "/teacher/enotes",
      });
      expect(path).toBe(slot.storagePath);
      expect(slot.publicUrl).toBe(slot.fileUrl);

      const stored = await fetch(`${portal.baseUrl}${slot.publicUrl ?? ""}`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      expect(stored.status).toBe(200);
      expect(stored.headers.get("content-type")).toContain("application/pdf");
      expect(Buffer.from(await stored.arrayBuffer()).equals(bytes)).toBe(true);

      if (transport.name === "host") {
        const [put] = hostCallsTo(`${portal.baseUrl}/local-upload/`);
        expect(put?.method).toBe("PUT");
        expect(headerOf(put ?? {}, "Authorization")).toBe(`Bearer ${token}`);
        expect(headerOf(put ?? {}, "Content-Type")).toBe("application/pdf");
      }
    },
  );

  it("the token really reaches the portal: one of another school is refused", async () => {
    const otherSchool = await portal.signIn(
      "hillcrest",
      "esi.boateng@hillcrest.example",
      "Teacher@2026",
    );
    const file = new File([patterned(100)], "a.pdf", {
      type: "application/pdf",
    });
    const slot = await slotFor(file.name, file.size);
    await expect(
      cache.presignedUpload({
        slot,
        file,
        token: otherSchool,
        context: "enote",
        route: "/teacher/enotes",
      }),
    ).rejects.toThrow("Upload link is not valid.");
    // The same slot still takes the upload from its own school.
    await expect(
      cache.presignedUpload({
        slot,
        file,
        token,
        context: "enote",
        route: "/teacher/enotes",
      }),
    ).resolves.toBe(slot.storagePath);
  });

  it(
    "a refused PUT to a storage service reports one storage alert and never sends the token there",
    {
      timeout: 30_000,
    },
    async () => {
      const cases = [
        {
          route: `/teacher/enotes#quota-${transport.name}`,
          provider: "supabase",
          slotProvider: "supabase",
          reply: {
            status: 403,
            body: "The storage quota of this project was exceeded",
          },
          size: 2 * KIB,
          context: "enote",
          message: ENOTE_MESSAGE,
          alert: {
            provider: "supabase",
            statusCode: 403,
            rawError: "The storage quota of this project was exceeded",
          },
        },
        {
          route: `/admin/announcements#empty-${transport.name}`,
          provider: "supabase",
          slotProvider: "vercel_blob",
          reply: { status: 503, body: "" },
          size: 6 * MIB,
          context: "announcement",
          message: LARGE_UPLOAD_MESSAGE,
          alert: {
            provider: "vercel_blob",
            statusCode: 503,
            rawError: "PUT failed with HTTP 503",
          },
        },
        {
          route: `/student/cbt#noprovider-${transport.name}`,
          provider: undefined,
          slotProvider: undefined,
          reply: { status: 400, body: "Payload rejected by the edge" },
          size: 10,
          context: "cbt",
          message: "Payload rejected by the edge",
          alert: {
            provider: "supabase",
            statusCode: 400,
            rawError: "Payload rejected by the edge",
          },
        },
      ];

      for (const c of cases) {
        const before = (await alerts()).length;
        storage.seen.length = 0;
        storage.reply = c.reply;
        const bytes = patterned(c.size, 3);
        const file = new File([bytes], "handout.pdf", {
          type: "application/pdf",
        });
        await expect(
          cache.presignedUpload({
            ...(c.provider === undefined ? {} : { provider: c.provider }),
            slot: {
              ...(c.slotProvider === undefined
                ? {}
                : { provider: c.slotProvider }),
              storagePath: "enotes/c1/handout.pdf",
              signedUrl: `${storage.origin}/storage/v1/object/upload/sign/enotes/c1/handout.pdf?token=slot-secret`,
              signedHeaders: { "x-upsert": "true" },
            },
            file,
            token,
            campusId,
            context: c.context,
            route: c.route,
          }),
        ).rejects.toThrow(c.message);

        expect(storage.seen).toHaveLength(1);
        const [put] = storage.seen;
        expect(put?.method).toBe("PUT");
        expect(put?.url).toBe(
          "/storage/v1/object/upload/sign/enotes/c1/handout.pdf?token=slot-secret",
        );
        expect(put?.headers.authorization).toBeUndefined();
        expect(put?.headers["x-upsert"]).toBe("true");
        expect(put?.headers["content-type"]).toBe("application/pdf");
        expect(put?.body.equals(bytes)).toBe(true);

        await vi.waitFor(
          async () => {
            expect((await alerts()).length).toBe(before + 1);
          },
          { timeout: 5000, interval: 50 },
        );
        const added = (await alerts()).slice(before);
        expect(added).toEqual([
          expect.objectContaining({
            userId: teacherId,
            campusId,
            route: c.route,
            context: c.context,
            fileName: "handout.pdf",
            fileSizeBytes: c.size,
            ...c.alert,
          }),
        ]);

        if (transport.name === "host") {
          const sent = hostCallsTo(endpoints().STORAGE_ALERT());
          const last = sent.at(-1) ?? {};
          expect(last.method).toBe("POST");
          expect(headerOf(last, "Authorization")).toBe(`Bearer ${token}`);
          expect(headerOf(last, "X-Campus-Id")).toBe(campusId);
          expect(JSON.parse(String(last.body))).toEqual({
            route: c.route,
            provider: c.alert.provider,
            context: c.context,
            fileName: "handout.pdf",
            fileSizeBytes: c.size,
            statusCode: c.alert.statusCode,
            rawError: c.alert.rawError,
          });
        }
      }
    },
  );

  it("makes no storage alert for the portal's own storage, nor without a token", async () => {
    const before = (await alerts()).length;
    const file = new File([patterned(200)], "scan.png", { type: "image/png" });

    // A local slot whose signature was tampered with.
    const slot = await slotFor(file.name, file.size);
    const tampered = (slot.signedUrl ?? "").replace(
      /sig=[0-9a-f]/,
      (found) => `${found.slice(0, -1)}${found.endsWith("0") ? "1" : "0"}`,
    );
    expect(tampered).not.toBe(slot.signedUrl);
    await expect(
      cache.presignedUpload({
        provider: "local",
        slot: { ...slot, signedUrl: tampered },
        file,
        token,
        context: "enote",
        route: "/teacher/enotes#local",
      }),
    ).rejects.toThrow("Upload link is not valid.");

    // A storage service refusing an upload made without a session.
    storage.reply = { status: 403, body: "quota exceeded" };
    await expect(
      cache.presignedUpload({
        provider: "supabase",
        slot: {
          provider: "supabase",
          storagePath: "x/scan.png",
          signedUrl: `${storage.origin}/upload/x/scan.png`,
        },
        file,
        context: "cbt",
        route: "/student/cbt#no-token",
      }),
    ).rejects.toThrow(CBT_MESSAGE);

    // A refusal that does report, sent after the two above: once it has
    // arrived, anything the two above had sent would have arrived as well.
    storage.reply = { status: 403, body: "quota exceeded" };
    await expect(
      cache.presignedUpload({
        slot: {
          provider: "supabase",
          signedUrl: `${storage.origin}/upload/x/marker.png`,
        },
        file,
        token,
        context: "cbt",
        route: "/student/cbt#marker",
      }),
    ).rejects.toThrow(CBT_MESSAGE);
    await vi.waitFor(
      async () => {
        expect((await alerts()).length).toBeGreaterThan(before);
      },
      { timeout: 5000, interval: 50 },
    );
    expect((await alerts()).slice(before).map((alert) => alert.route)).toEqual([
      "/student/cbt#marker",
    ]);
  });

  it.each([
    {
      what: "the reply's storagePath",
      reply: { status: 200, body: '{"storagePath":"enotes/c1/final.pdf"}' },
      expected: "enotes/c1/final.pdf",
    },
    {
      what: "the reply's url",
      reply: {
        status: 201,
        body: '{"url":"https://files.example/enotes/final.pdf"}',
      },
      expected: "https://files.example/enotes/final.pdf",
    },
    {
      what: "the slot's path for a JSON reply without either",
      reply: { status: 200, body: '{"Key":"bucket/final.pdf"}' },
      expected: "enotes/c1/slot.pdf",
    },
    {
      what: "the slot's path for a reply that is not JSON, on a local-upload-like path",
      path: "/local-upload/slot.pdf?sig=abc",
      reply: { status: 200, body: "OK" },
      expected: "enotes/c1/slot.pdf",
    },
  ])("a successful PUT returns $what", async ({ reply, expected, path }) => {
    storage.reply = { ...reply, type: "application/json" };
    const file = new Blob([patterned(300)]);
    await expect(
      cache.presignedUpload({
        slot: {
          provider: "supabase",
          storagePath: "enotes/c1/slot.pdf",
          signedUrl: `${storage.origin}${path ?? "/put/slot.pdf?X-Amz-Signature=abc"}`,
        },
        file,
        token,
        context: "enote",
        route: "/teacher/enotes",
      }),
    ).resolves.toBe(expected);
    const [put] = storage.seen;
    expect(put?.headers.authorization).toBeUndefined();
    expect(put?.headers["content-type"]).toBe("application/octet-stream");
    expect(put?.body.equals(patterned(300))).toBe(true);
  });

  it("a PUT that cannot be sent fails with the friendly message", async () => {
    const closed = await startStorageService();
    await closed.close();
    // Inside the host the failed send is logged before the web view's retry.
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(
      cache.presignedUpload({
        slot: { provider: "supabase", signedUrl: `${closed.origin}/put/x` },
        file: new Blob([patterned(10)]),
        token,
        context: "cbt",
        route: "/student/cbt",
      }),
    ).rejects.toThrow(CBT_MESSAGE);
  });
});
