// The document viewer service with its real neighbours: the offline file
// cache on real SQLite behind the host's SQL facility, files saved by a
// save_download_file that writes into a temporary folder the way the host
// does, and addresses served by an HTTP server of our own on 127.0.0.1.
import { resolveObjectURL } from "node:buffer";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { bytesFromBase64 } from "../data/base64";
import { createFileCache, type FileCache } from "../data/fileCache";
import { createPortalStore, type PortalStore } from "../data/portalStore";
import {
  installHostDouble,
  type HostArgs,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  createDocumentViewer,
  type DocumentViewer,
  type DocumentViewerState,
} from "./documentViewerService";
import { buildPdf } from "./testing/fixtures.mjs";

const PDF = "application/pdf";

function until(
  viewer: DocumentViewer,
  test: (state: DocumentViewerState) => boolean,
  what = "the viewer's state",
): Promise<DocumentViewerState> {
  return new Promise((resolve, reject) => {
    const check = () => {
      const state = viewer.getSnapshot();
      if (!test(state)) return false;
      stop();
      clearTimeout(timer);
      resolve(state);
      return true;
    };
    const stop = viewer.subscribe(check);
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`timed out waiting for ${what}`));
    }, 5000);
    check();
  });
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const isLive = (url: string | null) =>
  url !== null && resolveObjectURL(url) !== undefined;

describe("document viewer inside the host", () => {
  let folder: string;
  let downloads: string;
  let sqlite: SqliteHost;
  let host: HostDouble;
  let store: PortalStore;
  let cache: FileCache;
  let viewer: DocumentViewer;

  // The host's save_download_file writes the decoded bytes under the given
  // name into the downloads folder and answers with the full path.
  const saveDownload = (args: HostArgs) => {
    const { filename, base64Data } = args;
    if (typeof filename !== "string" || typeof base64Data !== "string")
      throw "invalid args";
    if (/[\\/:*?"<>|]/.test(filename)) throw `unsafe name ${filename}`;
    const path = join(downloads, filename);
    writeFileSync(path, bytesFromBase64(base64Data));
    return path;
  };

  beforeEach(async () => {
    folder = mkdtempSync(join(tmpdir(), "korvane-viewer-"));
    downloads = mkdtempSync(join(folder, "downloads-"));
    sqlite = createSqliteHost({ folder });
    host = installHostDouble({
      ...sqlite.handlers,
      save_download_file: saveDownload,
    });
    store = createPortalStore();
    await store.init();
    expect(store.mode).toBe("database");
    cache = createFileCache(store);
    viewer = createDocumentViewer({ fileCache: cache });
  });

  afterEach(() => {
    viewer.close();
    vi.useRealTimers();
    host.uninstall();
    sqlite.closeAll();
    rmSync(folder, { recursive: true, force: true });
  });

  it("shows a file in memory at once and releases its address on close", () => {
    const blob = new Blob([buildPdf({ pages: 2 })], { type: PDF });
    viewer.open({ title: "Report card", filename: "report.pdf", blob });
    const shown = viewer.getSnapshot();
    expect(shown).toMatchObject({
      status: "ready",
      kind: "pdf",
      content: blob,
      canSave: true,
      pinState: "none",
      // New tabs of the host's window open web pages only.
      openAddress: null,
    });
    expect(shown.address).toMatch(/^blob:/);
    expect(isLive(shown.address)).toBe(true);

    viewer.close();
    expect(viewer.getSnapshot()).toMatchObject({
      request: null,
      status: "closed",
      content: null,
    });
    expect(isLive(shown.address)).toBe(false);
  });

  it("releases the previous document's address when another opens", () => {
    viewer.open({
      title: "A",
      filename: "a.txt",
      blob: new Blob(["a"], { type: "text/plain" }),
    });
    const first = viewer.getSnapshot().address;
    viewer.open({
      title: "B",
      filename: "b.txt",
      blob: new Blob(["b"], { type: "text/plain" }),
    });
    expect(isLive(first)).toBe(false);
    expect(isLive(viewer.getSnapshot().address)).toBe(true);
  });

  it("opens an offline file through the cache, then pins and unpins it", async () => {
    const bytes = buildPdf({ pages: 1 });
    const fetcher = vi.fn(() =>
      Promise.resolve(new Blob([bytes], { type: PDF })),
    );
    const request = {
      title: "Circular",
      filename: "circular.pdf",
      offlineBlobId: "notif_att:ann_1",
      offlineScope: "notif:u_1",
    };
    viewer.open(request, fetcher);
    expect(viewer.getSnapshot()).toMatchObject({
      status: "loading",
      loadingText: "Preparing document viewer...",
    });
    let state = await until(viewer, (s) => s.status === "ready");
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(state.pinState).toBe("cached");
    expect(state.bytes).toEqual(bytes);
    expect(await store.getBlobInfo("notif_att:ann_1")).toMatchObject({
      scope: "notif:u_1",
      kind: "CACHED_FILE",
      pinned: false,
    });

    await viewer.togglePin();
    state = viewer.getSnapshot();
    expect(state.pinState).toBe("pinned");
    expect(state.message).toBe(
      "Pinned permanently for offline reading in Korvane.",
    );
    expect(await cache.pinState("notif_att:ann_1")).toBe("pinned");

    // Opened again offline: from the cache, still pinned.
    viewer.open(request, () => Promise.reject(new Error("offline")));
    state = await until(viewer, (s) => s.status === "ready");
    expect(state.pinState).toBe("pinned");
    expect(state.message).toBeNull();
    expect(new Uint8Array((await state.content?.arrayBuffer()) ?? [])).toEqual(
      bytes,
    );

    await viewer.togglePin();
    expect(viewer.getSnapshot()).toMatchObject({
      pinState: "cached",
      message: "Unpinned (still cached in SQLite until storage cleanup).",
    });
    expect(await cache.pinState("notif_att:ann_1")).toBe("cached");
  });

  it("keeps the scope 'shared' when the caller names none, and offers no pin for files it could not keep", async () => {
    viewer.open(
      { title: "Note", filename: "note.txt", offlineBlobId: "n1" },
      () => Promise.resolve(new Blob(["hello"], { type: "text/plain" })),
    );
    await until(viewer, (s) => s.status === "ready");
    expect(await store.getBlobInfo("n1")).toMatchObject({ scope: "shared" });

    // An empty download is shown but not cached: there is nothing to pin.
    viewer.open(
      { title: "Empty", filename: "e.txt", offlineBlobId: "n2" },
      () => Promise.resolve(new Blob([], { type: "text/plain" })),
    );
    const state = await until(viewer, (s) => s.status === "ready");
    expect(state.pinState).toBe("none");
    await viewer.togglePin();
    expect(await cache.pinState("n2")).toBe("none");
  });

  it.each([
    [
      new Error("Unable to reach the VarnelPortal server."),
      "Unable to reach the VarnelPortal server.",
    ],
    [new Error(""), "Failed to load document preview"],
    [undefined, "Failed to load document preview"],
  ])("a failed load shows its message (%s)", async (reason, shown) => {
    viewer.open(
      { title: "Handout", filename: "handout.pdf", offlineBlobId: "enote:9" },
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- fetchers may fail with anything
      () => Promise.reject(reason),
    );
    const state = await until(viewer, (s) => s.status === "failed");
    expect(state.error).toBe(shown);
    expect(state.request?.title).toBe("Handout");
  });

  it("drops a load that finishes after another document was opened", async () => {
    const slow = deferred<Blob>();
    const made = vi.spyOn(URL, "createObjectURL");
    viewer.open({ title: "Slow", filename: "slow.pdf" }, () => slow.promise);
    viewer.open({
      title: "Quick",
      filename: "quick.txt",
      blob: new Blob(["quick"], { type: "text/plain" }),
    });
    slow.resolve(new Blob([buildPdf({ pages: 1 })], { type: PDF }));
    await slow.promise;
    await new Promise((resolve) => setTimeout(resolve, 20));
    const state = viewer.getSnapshot();
    expect(state.request?.title).toBe("Quick");
    expect(state.kind).toBe("text");
    expect(await state.content?.text()).toBe("quick");
    // No address was made for the abandoned file.
    expect(made).toHaveBeenCalledTimes(1);
  });

  it("saves through the host: names cleaned, blank names as document.pdf", async () => {
    const bytes = buildPdf({ pages: 1 });
    for (const [name, saved] of [
      ['Term 1: "Final"/report?.pdf', "Term 1_ _Final__report_.pdf"],
      ["   ", "document.pdf"],
    ] as const) {
      viewer.open({ title: "Report", filename: name, blob: new Blob([bytes]) });
      await viewer.save();
      const path = join(downloads, saved);
      expect(viewer.getSnapshot().message).toBe(`Saved to ${path}`);
      expect(new Uint8Array(readFileSync(path))).toEqual(bytes);
    }
    expect(host.callsTo("save_download_file").map((a) => a.filename)).toEqual([
      "Term 1_ _Final__report_.pdf",
      "document.pdf",
    ]);
  });

  it("reports a save the host answered without a path, and the host's error", async () => {
    viewer.open({
      title: "Scores",
      filename: "scores.csv",
      blob: new Blob(["a,b\n1,2\n"], { type: "text/csv" }),
    });
    host.handle("save_download_file", () => "");
    await viewer.save();
    expect(viewer.getSnapshot().message).toBe(
      "Downloaded to your device Downloads folder",
    );
    host.handle("save_download_file", () => {
      throw "Failed to write file: No space left on device";
    });
    await viewer.save();
    expect(viewer.getSnapshot()).toMatchObject({
      message: null,
      error: "Failed to write file: No space left on device",
      saving: false,
    });
    host.handle("save_download_file", () => {
      throw "";
    });
    await viewer.save();
    expect(viewer.getSnapshot().error).toBe("Could not save document");
  });

  it("saves through the fetch function when the content did not load", async () => {
    const bytes = new TextEncoder().encode("second try");
    const fetcher = vi
      .fn<() => Promise<Blob>>()
      .mockRejectedValueOnce(new Error("Network down"))
      .mockResolvedValueOnce(new Blob([bytes], { type: "text/plain" }));
    viewer.open({ title: "Notes", filename: "notes.txt" }, fetcher);
    await until(viewer, (s) => s.status === "failed");
    await viewer.save();
    expect(viewer.getSnapshot().message).toBe(
      `Saved to ${join(downloads, "notes.txt")}`,
    );
    expect(readFileSync(join(downloads, "notes.txt"), "utf8")).toBe(
      "second try",
    );
  });

  it("has nothing to save when the request holds no content", async () => {
    viewer.open({ title: "Nothing", filename: "nothing.pdf" });
    expect(viewer.getSnapshot()).toMatchObject({
      status: "ready",
      canSave: false,
      content: null,
    });
    await viewer.save();
    expect(viewer.getSnapshot().error).toBe(
      "Document content is not ready to save yet",
    );
    expect(host.callsTo("save_download_file")).toEqual([]);
  });

  describe("automatic saving", () => {
    const exportFile = () => ({
      title: "Broadsheet export",
      filename: "broadsheet.pdf",
      blob: new Blob([buildPdf({ pages: 1 })], { type: PDF }),
    });
    const saves = () => host.callsTo("save_download_file").length;

    beforeEach(() => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    });

    it("saves the next document once, 120 ms after it is ready; the one after is only shown", async () => {
      viewer.armAutoSave();
      expect(viewer.isAutoSaveArmed()).toBe(true);
      viewer.open(exportFile());
      expect(viewer.getSnapshot()).toMatchObject({
        status: "ready",
        autoSaving: true,
      });
      expect(viewer.isAutoSaveArmed()).toBe(false);
      await vi.advanceTimersByTimeAsync(119);
      expect(saves()).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      await until(viewer, (s) => s.message !== null);
      expect(saves()).toBe(1);
      expect(viewer.getSnapshot()).toMatchObject({
        autoSaving: false,
        message: `Saved to ${join(downloads, "broadsheet.pdf")}`,
      });

      await vi.advanceTimersByTimeAsync(1000);
      viewer.open({ ...exportFile(), filename: "attachment.pdf" });
      await vi.advanceTimersByTimeAsync(1000);
      expect(saves()).toBe(1);
      expect(viewer.getSnapshot().autoSaving).toBe(false);
    });

    it("waits for a document that loads, and does not save twice after a manual save", async () => {
      const later = deferred<Blob>();
      viewer.armAutoSave();
      viewer.open(
        { title: "Export", filename: "export.pdf" },
        () => later.promise,
      );
      await vi.advanceTimersByTimeAsync(500);
      expect(saves()).toBe(0);
      later.resolve(new Blob([buildPdf({ pages: 1 })], { type: PDF }));
      await until(viewer, (s) => s.status === "ready");
      await viewer.save();
      expect(saves()).toBe(1);
      await vi.advanceTimersByTimeAsync(500);
      expect(saves()).toBe(1);
    });

    it("is not carried to another document when the armed one never loaded", async () => {
      viewer.armAutoSave();
      viewer.open({ title: "Export", filename: "export.pdf" }, () =>
        Promise.reject(new Error("Export failed")),
      );
      await until(viewer, (s) => s.status === "failed");
      viewer.close();
      viewer.open(exportFile());
      await vi.advanceTimersByTimeAsync(1000);
      expect(saves()).toBe(0);
      expect(viewer.isAutoSaveArmed()).toBe(false);
    });

    it("is dropped with its document when the viewer closes before the save", async () => {
      viewer.armAutoSave();
      viewer.open(exportFile());
      await vi.advanceTimersByTimeAsync(60);
      viewer.close();
      await vi.advanceTimersByTimeAsync(1000);
      expect(saves()).toBe(0);
    });
  });
});

describe("document viewer in a browser", () => {
  let server: Server;
  let base: string;
  const served = new Map<string, { type: string; body: Uint8Array }>();

  beforeEach(async () => {
    server = createServer((req, res) => {
      const file = served.get(req.url ?? "");
      if (file === undefined) {
        res.writeHead(404, { "Content-Type": "text/plain" }).end("missing");
        return;
      }
      res.writeHead(200, { "Content-Type": file.type }).end(file.body);
    });
    await new Promise<void>((resolve) =>
      server.listen(0, "127.0.0.1", resolve),
    );
    base = `http://127.0.0.1:${String((server.address() as AddressInfo).port)}`;
  });

  afterEach(async () => {
    served.clear();
    await new Promise((resolve) => server.close(resolve));
  });

  it("fetches an address into memory before it previews it", async () => {
    const bytes = buildPdf({ pages: 2 });
    served.set("/files/report", { type: PDF, body: bytes });
    const viewer = createDocumentViewer();
    const url = `${base}/files/report`;
    viewer.open({ title: "Report", filename: "report", url });
    expect(viewer.getSnapshot()).toMatchObject({
      status: "loading",
      loadingText: "Preparing in-app preview for report...",
      address: url,
      openAddress: url,
    });
    const state = await until(viewer, (s) => s.status === "ready");
    // Known to be a PDF only from the reply's type.
    expect(state.kind).toBe("pdf");
    expect(state.address).toMatch(/^blob:/);
    expect(state.openAddress).toBe(url);
    expect(new Uint8Array((await state.content?.arrayBuffer()) ?? [])).toEqual(
      bytes,
    );
    viewer.close();
  });

  it("shows a picture from its address when it cannot be fetched, and fails other kinds", async () => {
    const viewer = createDocumentViewer();
    viewer.open({
      title: "Crest",
      filename: "crest.png",
      url: `${base}/gone.png`,
    });
    let state = await until(viewer, (s) => s.status !== "loading");
    expect(state).toMatchObject({
      status: "ready",
      content: null,
      address: `${base}/gone.png`,
      error: null,
    });
    viewer.open({
      title: "Notes",
      filename: "notes.docx",
      url: `${base}/gone.docx`,
    });
    state = await until(viewer, (s) => s.status !== "loading");
    expect(state.status).toBe("failed");
    expect(state.error).toBe("Download failed (HTTP 404)");
    viewer.close();
  });

  it("opens script-carrying content in a tab only as plain text", async () => {
    const viewer = createDocumentViewer();
    const html = "<script>alert(1)</script><p>Circular</p>";
    viewer.open({
      title: "Circular",
      filename: "circular.html",
      blob: new Blob([html], { type: "text/html" }),
    });
    const state = viewer.getSnapshot();
    expect(state.kind).toBe("text");
    expect(state.openAddress).not.toBe(state.address);
    const opened = resolveObjectURL(state.openAddress ?? "");
    expect(opened?.type).toBe("text/plain;charset=utf-8");
    expect(await opened?.text()).toBe(html);

    viewer.open({
      title: "Report",
      filename: "report.pdf",
      blob: new Blob(["%PDF-1.4"], { type: PDF }),
    });
    const pdf = viewer.getSnapshot();
    expect(pdf.openAddress).toBe(pdf.address);
    viewer.close();
    expect(isLive(state.openAddress)).toBe(false);
  });
});
