// The viewer as a person meets it, with its real service, converters and
// file cache (web storage in memory, as in a plain browser). PDF pages need
// a real browser and are covered by the end-to-end suites.
import { resolveObjectURL } from "node:buffer";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { bytesFromBase64 } from "../data/base64";
import { createFileCache } from "../data/fileCache";
import { createPortalStore } from "../data/portalStore";
import { installHostDouble } from "../platform/testing/hostDouble";
import { DocumentViewerHost } from "./DocumentViewerHost";
import {
  createDocumentViewer,
  type DocumentRequest,
  type DocumentViewer,
} from "./documentViewerService";
import {
  buildDocx,
  buildLongText,
  buildPng,
  buildWorkbook,
  buildZip,
  SCRIPTED_HTML,
  SCRIPTED_SVG,
} from "./testing/fixtures.mjs";

declare global {
  var __viewerScriptRan: boolean | undefined;
}

const DOCX =
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

let viewer: DocumentViewer;

function show(request: DocumentRequest, fetcher?: () => Promise<Blob>) {
  act(() => {
    viewer.open(request, fetcher);
  });
}

beforeEach(() => {
  const cache = createFileCache(createPortalStore());
  viewer = createDocumentViewer({ fileCache: cache });
  render(<DocumentViewerHost viewer={viewer} />);
});

afterEach(() => {
  act(() => {
    viewer.close();
  });
  globalThis.__viewerScriptRan = undefined;
});

describe("the viewer frame", () => {
  it("is a labelled dialog with the title, subtitle and actions", () => {
    show({
      title: "Term 1 report card",
      subtitle: "Device Download",
      filename: "report.txt",
      blob: new Blob(["Ada: 89"], { type: "text/plain" }),
    });
    const dialog = screen.getByRole("dialog", { name: "Term 1 report card" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveAccessibleDescription("Device Download");
    expect(
      within(dialog).getByRole("button", { name: "Save PDF / File" }),
    ).toBeEnabled();
    // Focus is inside the viewer, on the dialog itself, so Escape and Tab work at once.
    expect(dialog).toHaveFocus();
    // The file is in memory: "Open" leads to a copy of it.
    const open = within(dialog).getByRole("link", { name: "Open" });
    expect(open).toHaveAttribute("target", "_blank");
    expect(open.getAttribute("href")).toMatch(/^blob:/);
    expect(
      within(dialog).queryByRole("button", { name: /Pin Offline/ }),
    ).toBeNull();
  });

  it("closes on Escape and on its close button, and gives focus back", () => {
    const opener = document.createElement("button");
    opener.textContent = "View report";
    document.body.append(opener);
    opener.focus();
    const request = {
      title: "Report",
      filename: "report.txt",
      blob: new Blob(["x"], { type: "text/plain" }),
    };
    show(request);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(viewer.getSnapshot().request).toBeNull();
    expect(opener).toHaveFocus();

    show(request);
    fireEvent.click(screen.getByRole("button", { name: "Close preview" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
    opener.remove();
  });

  it("keeps Tab inside the viewer", () => {
    show({
      title: "Report",
      filename: "report.txt",
      blob: new Blob(["x"], { type: "text/plain" }),
    });
    const dialog = screen.getByRole("dialog");
    const save = screen.getByRole("button", { name: "Save PDF / File" });
    const close = screen.getByRole("button", { name: "Close preview" });
    fireEvent.keyDown(dialog, { key: "Tab", shiftKey: true });
    expect(close).toHaveFocus();
    fireEvent.keyDown(dialog, { key: "Tab" });
    expect(save).toHaveFocus();
    fireEvent.keyDown(dialog, { key: "Tab", shiftKey: true });
    expect(close).toHaveFocus();
  });

  it("says so when there is nothing to preview", () => {
    show({ title: "Empty", filename: "nothing.pdf" });
    expect(screen.getByText("No preview available.")).toBeInTheDocument();
    expect(
      screen.getByRole("button", { name: "Save PDF / File" }),
    ).toBeDisabled();
  });

  it("shows the loading text until the content arrives", async () => {
    let deliver: (blob: Blob) => void = () => undefined;
    show(
      { title: "Notes", filename: "notes.txt" },
      () =>
        new Promise<Blob>((resolve) => {
          deliver = resolve;
        }),
    );
    expect(screen.getByRole("status")).toHaveTextContent(
      "Preparing document viewer...",
    );
    act(() => {
      deliver(new Blob(["Week 3: fractions"], { type: "text/plain" }));
    });
    expect(await screen.findByText("Week 3: fractions")).toBeInTheDocument();
  });

  it("pins and unpins a file from the offline cache with its messages", async () => {
    show(
      {
        title: "Circular",
        filename: "circular.txt",
        offlineBlobId: "notif_att:ann_7",
      },
      () => Promise.resolve(new Blob(["Resumption"], { type: "text/plain" })),
    );
    const pin = await screen.findByRole("button", { name: "Pin Offline" });
    expect(pin).toHaveAttribute(
      "title",
      "Pin so offline copy won't auto-expire",
    );
    expect(pin).toHaveAttribute("aria-pressed", "false");
    fireEvent.click(pin);
    const pinned = await screen.findByRole("button", {
      name: "Offline Pinned",
    });
    expect(pinned).toHaveAttribute("title", "Saved permanently offline");
    expect(screen.getByRole("status")).toHaveTextContent(
      "Pinned permanently for offline reading in Korvane.",
    );
    fireEvent.click(pinned);
    expect(
      await screen.findByText(
        "Unpinned (still cached in SQLite until storage cleanup).",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Pin Offline" })).toBeVisible();
  });
});

describe("previews", () => {
  it("shows the first 200 000 characters of a text file", async () => {
    const text = buildLongText(250_000);
    show({
      title: "Register",
      filename: "register.log",
      blob: new Blob([text], { type: "text/plain" }),
    });
    const pre = await waitFor(() => {
      const found = document.querySelector("pre.kv-viewer__text");
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    expect(pre.textContent).toHaveLength(200_000);
    expect(pre.textContent).toBe(text.slice(0, 200_000));
    expect(pre.textContent).not.toContain("END-OF-FILE-MARKER");
  });

  it("shows HTML as text: nothing of it runs or is framed", async () => {
    show({
      title: "Circular",
      filename: "circular.html",
      blob: new Blob([SCRIPTED_HTML], { type: "text/html" }),
    });
    const pre = await waitFor(() => {
      const found = document.querySelector("pre.kv-viewer__text");
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    expect(pre.textContent).toBe(SCRIPTED_HTML);
    expect(document.querySelector("script, iframe, object, embed")).toBeNull();
    expect(globalThis.__viewerScriptRan).toBeUndefined();
    // Opened in a tab, it is plain text too.
    const href = screen
      .getByRole("link", { name: "Open" })
      .getAttribute("href");
    expect(resolveObjectURL(href ?? "")?.type).toBe("text/plain;charset=utf-8");
  });

  it("shows pictures, SVG included, only through an image element", () => {
    show({
      title: "Crest",
      filename: "crest.svg",
      blob: new Blob([SCRIPTED_SVG], { type: "image/svg+xml" }),
    });
    const img = screen.getByRole("img", { name: "crest.svg" });
    expect(img.tagName).toBe("IMG");
    expect(img.getAttribute("src")).toBe(viewer.getSnapshot().address);
    expect(
      document.querySelector("iframe, object, embed, svg script"),
    ).toBeNull();

    show({
      title: "Photo",
      filename: "photo.png",
      blob: new Blob([buildPng()], { type: "image/png" }),
    });
    expect(screen.getByRole("img", { name: "photo.png" })).toHaveAttribute(
      "src",
      viewer.getSnapshot().address,
    );
  });

  it("plays audio and video with controls", () => {
    show({
      title: "Anthem",
      filename: "anthem.mp3",
      blob: new Blob([new Uint8Array(16)], { type: "audio/mpeg" }),
    });
    const audio = document.querySelector("audio");
    expect(audio).toHaveAttribute("controls");
    expect(audio).toHaveAttribute("src", viewer.getSnapshot().address);
    show({
      title: "Drill",
      filename: "drill.mp4",
      blob: new Blob([new Uint8Array(16)], { type: "video/mp4" }),
    });
    expect(document.querySelector("video")).toHaveAttribute("controls");
  });

  it("shows a Word file as clean HTML whose links open outside", async () => {
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    show({
      title: "Lesson note",
      filename: "photosynthesis.docx",
      blob: new Blob([buildDocx()], { type: DOCX }),
    });
    const heading = await screen.findByRole(
      "heading",
      { name: "Lesson note: Photosynthesis" },
      { timeout: 4000 },
    );
    const article = heading.closest("article") as HTMLElement;
    expect(within(article).getByRole("table")).toBeInTheDocument();
    expect(
      within(article).getByRole("img", { name: "Leaf diagram" }),
    ).toBeVisible();
    expect(article.innerHTML).not.toMatch(/javascript:|<script/i);

    const before = window.location.href;
    fireEvent.click(within(article).getByText("Read the handout"));
    expect(opened).toHaveBeenCalledWith(
      "http://127.0.0.1:9/handout",
      "_blank",
      "noopener,noreferrer",
    );
    fireEvent.click(within(article).getByText("Do not follow"));
    expect(opened).toHaveBeenCalledTimes(1);

    // A link to a bookmark scrolls the document; the window keeps its address.
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      fireEvent.click(within(article).getByText("Jump to the summary"));
    } finally {
      Reflect.deleteProperty(Element.prototype, "scrollIntoView");
    }
    expect(scrolled.map((e) => e.id)).toEqual(["user-content-summary"]);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(window.location.href).toBe(before);
    expect(globalThis.__viewerScriptRan).toBeUndefined();
  });

  it("says when a Word file is empty", async () => {
    show({
      title: "Blank",
      filename: "blank.docx",
      blob: new Blob([buildDocx({ empty: true })]),
    });
    expect(
      await screen.findByText("Empty document.", {}, { timeout: 4000 }),
    ).toBeInTheDocument();
  });

  it("shows one sheet at a time with a tab per sheet and the first row as header", async () => {
    show({
      title: "Scores",
      filename: "scores.xlsx",
      blob: new Blob([buildWorkbook({ rows: 350 })]),
    });
    const tabs = await screen.findAllByRole("tab", {}, { timeout: 4000 });
    expect(tabs.map((t) => t.textContent)).toEqual(["Scores", "Summary"]);
    expect(tabs[0]).toHaveAttribute("aria-selected", "true");
    let table = screen.getByRole("table");
    expect(
      within(table)
        .getAllByRole("columnheader")
        .map((th) => th.textContent),
    ).toEqual(["Row", "Student", "Class", "Test", "Exam", "Remark"]);
    // 300 rows read: the header and 299 of data.
    expect(table.querySelectorAll("tbody tr")).toHaveLength(299);

    fireEvent.click(screen.getByRole("tab", { name: "Summary" }));
    const panel = screen.getByRole("tabpanel", { name: "Summary" });
    table = within(panel).getByRole("table");
    expect(within(table).getAllByRole("columnheader")[0]).toHaveTextContent(
      "Class",
    );
    expect(table.querySelectorAll("tbody tr")).toHaveLength(2);
  });

  it.each([
    {
      request: { filename: "minutes.doc" },
      text: "Inline preview is not supported for .doc files. Save the file directly to your device to open it.",
    },
    {
      request: { filename: "bundle", mimeType: "application/zip" },
      text: "Inline preview is not supported for .application/zip files. Save the file directly to your device to open it.",
    },
    {
      // Sent to the Word preview by its type; the converter reads only .docx.
      request: { filename: "minutes.doc", mimeType: "application/msword" },
      text: "Failed to preview Word document.",
    },
    {
      // A zip archive that holds no workbook.
      request: { filename: "broken.xlsx" },
      text: "Failed to preview spreadsheet.",
      bytes: buildZip([{ name: "notes.txt", data: "not a workbook" }]),
    },
  ])(
    "offers $request.filename to save: $text",
    async ({ request, text, bytes }) => {
      show({
        title: "Attachment",
        ...request,
        blob: new Blob([
          bytes ?? new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 1, 2, 3]),
        ]),
      });
      const card = await screen.findByRole(
        "region",
        { name: request.filename },
        { timeout: 4000 },
      );
      expect(card).toHaveTextContent(text);
      expect(
        within(card).getByRole("button", { name: "Save to Device" }),
      ).toBeEnabled();
    },
  );
});

describe("saving from the viewer", () => {
  let folder: string;

  beforeEach(() => {
    folder = mkdtempSync(join(tmpdir(), "korvane-viewer-save-"));
  });

  afterEach(() => {
    rmSync(folder, { recursive: true, force: true });
  });

  it("shows that it is saving, then where the file went (inside the host)", async () => {
    let finish: () => void = () => undefined;
    const host = installHostDouble({
      save_download_file: ({ filename, base64Data }) =>
        new Promise((resolve) => {
          finish = () => {
            const path = join(folder, String(filename));
            writeFileSync(path, bytesFromBase64(String(base64Data)));
            resolve(path);
          };
        }),
    });
    try {
      show({
        title: "Minutes",
        filename: "minutes.doc",
        blob: new Blob([new Uint8Array([1, 2, 3])]),
      });
      const card = screen.getByRole("region", { name: "minutes.doc" });
      fireEvent.click(
        within(card).getByRole("button", { name: "Save to Device" }),
      );
      expect(
        await within(card).findByRole("button", {
          name: "Saving to Device...",
        }),
      ).toBeDisabled();
      await waitFor(() => {
        expect(host.callsTo("save_download_file")).toHaveLength(1);
      });
      act(() => {
        finish();
      });
      expect(
        await screen.findByText(`Saved to ${join(folder, "minutes.doc")}`),
      ).toBeInTheDocument();
      expect(
        within(card).getByRole("button", { name: "Save to Device" }),
      ).toBeEnabled();
    } finally {
      host.uninstall();
    }
  });

  it("downloads through a temporary link in a browser and releases it after 2.5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const clicked: { href: string; download: string }[] = [];
    const onClick = (event: MouseEvent) => {
      const link = event.target;
      if (!(link instanceof HTMLAnchorElement) || !link.download) return;
      event.preventDefault();
      clicked.push({ href: link.href, download: link.download });
    };
    document.addEventListener("click", onClick, true);
    try {
      show({
        title: "Scores",
        filename: 'Scores: "2nd term".csv',
        blob: new Blob(["a,b\n1,2\n"], { type: "text/csv" }),
      });
      await act(() => viewer.save());
      expect(clicked).toHaveLength(1);
      const [download] = clicked;
      expect(download?.download).toBe("Scores_ _2nd term_.csv");
      const blob = resolveObjectURL(download?.href ?? "");
      // The bytes themselves are checked in the browser end-to-end suite.
      expect(blob?.type).toBe("text/csv");
      expect(screen.getByRole("status")).toHaveTextContent(
        "Saved to Scores_ _2nd term_.csv",
      );
      await act(() => vi.advanceTimersByTimeAsync(2499));
      expect(resolveObjectURL(download?.href ?? "")).toBeDefined();
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(resolveObjectURL(download?.href ?? "")).toBeUndefined();
      expect(document.querySelector("a[download]")).toBeNull();
    } finally {
      document.removeEventListener("click", onClick, true);
      vi.useRealTimers();
    }
  });
});
