import { describe, expect, it } from "vitest";

import {
  canCarryScript,
  fileExtension,
  openableType,
  previewKind,
  typeText,
  type PreviewKind,
} from "./documentKinds";
import {
  canvasPixelRatio,
  INITIAL_ZOOM,
  pageCountText,
  pdfPageScale,
  pdfPageWidth,
  preparingPreviewText,
  savedText,
  saveFileName,
  saveType,
  unsupportedText,
  zoomIn,
  zoomOut,
  zoomText,
} from "./viewerRules";

describe("preview kind", () => {
  it.each<[string, string | undefined, string | undefined, PreviewKind]>([
    // name, given type, content's own type, kind
    ["report.PDF?x=1", undefined, undefined, "pdf"],
    ["report", "application/pdf", undefined, "pdf"],
    ["report", undefined, "application/x-pdf", "pdf"],
    ["scan.bin", "APPLICATION/PDF", undefined, "pdf"],
    ["crest.svg", undefined, undefined, "image"],
    ["photo.JPEG", undefined, undefined, "image"],
    ["photo", "image/heic", undefined, "image"],
    ["anthem.m4a", undefined, undefined, "audio"],
    ["anthem", undefined, "audio/mpeg", "audio"],
    ["drill.mov", undefined, undefined, "video"],
    ["drill", "video/x-matroska", undefined, "video"],
    ["notes.docx", undefined, undefined, "word"],
    ["notes.doc", "application/msword", undefined, "word"],
    ["notes.doc", undefined, undefined, "unsupported"],
    [
      "notes",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      undefined,
      "word",
    ],
    ["scores.xlsx", undefined, undefined, "spreadsheet"],
    ["scores.ods", undefined, undefined, "spreadsheet"],
    ["scores", "application/vnd.ms-excel", undefined, "spreadsheet"],
    ["scores.txt", "text/csv", undefined, "spreadsheet"],
    ["roster.csv", undefined, "text/plain", "spreadsheet"],
    ["readme.md", undefined, undefined, "text"],
    ["circular.html", undefined, undefined, "text"],
    ["data", "application/json", undefined, "text"],
    ["data", undefined, "text/xml", "text"],
    ["bundle.zip", undefined, undefined, "unsupported"],
    ["bundle", "application/zip", undefined, "unsupported"],
    ["", undefined, undefined, "unsupported"],
    // The given type wins over the content's own; the first kind that matches wins.
    ["file", "application/zip", "application/pdf", "unsupported"],
    ["handout.pdf", "image/png", undefined, "pdf"],
  ])("%s (%s, %s) is %s", (name, type, own, kind) => {
    expect(previewKind(name, type, own)).toBe(kind);
  });

  it.each([
    ["report.PDF?x=1", "pdf"],
    ["  Report.Final.DOCX  ", "docx"],
    ["archive.tar.gz?download=1&v=2", "gz"],
    ["README", ""],
    ["folder.v2/file", "v2/file"],
    ["", ""],
  ])("the extension of %j is %j", (name, extension) => {
    expect(fileExtension(name)).toBe(extension);
  });

  it("takes the given type before the content's own, lower-cased", () => {
    expect(typeText(" Text/HTML ", "application/pdf")).toBe("text/html");
    expect(typeText(undefined, "Image/PNG")).toBe("image/png");
    expect(typeText("", "")).toBe("");
  });
});

describe("documents that can carry script", () => {
  it.each<[string, string | undefined, string | undefined, boolean]>([
    ["circular.html", undefined, undefined, true],
    ["circular.HTM", undefined, undefined, true],
    ["crest.svg", undefined, undefined, true],
    ["feed.xml", undefined, undefined, true],
    ["page", "application/xhtml+xml", undefined, true],
    ["picture.png", "image/svg+xml", undefined, true],
    ["notes.txt", undefined, "text/html; charset=utf-8", true],
    ["report.pdf", "application/pdf", undefined, false],
    ["notes.docx", undefined, undefined, false],
    ["photo.png", "image/png", undefined, false],
  ])("%s (%s, %s): %s", (name, type, own, scriptable) => {
    expect(canCarryScript(name, type, own)).toBe(scriptable);
  });

  it.each([
    // Script-capable documents open as plain text, never as themselves.
    ["circular.html", "text/html", "text/plain;charset=utf-8"],
    ["crest.svg", "image/svg+xml", "text/plain;charset=utf-8"],
    ["crest.svg", undefined, "text/plain;charset=utf-8"],
    ["report.pdf", undefined, "application/pdf"],
    ["photo.jpg", undefined, "image/jpeg"],
    ["photo", "image/webp", "image/webp"],
    ["anthem.mp3", undefined, "audio/mpeg"],
    ["notes.md", undefined, "text/plain;charset=utf-8"],
    // Everything else is offered as a download, never sniffed.
    ["notes.docx", undefined, "application/octet-stream"],
    ["bundle", undefined, "application/octet-stream"],
  ])("%s (%s) opens as %s", (name, type, expected) => {
    expect(openableType(name, type)).toBe(expected);
  });
});

describe("PDF page width and scale", () => {
  it.each([
    [null, 696],
    [undefined, 696],
    [0, 696],
    [Number.NaN, 696],
    [1280, 860],
    [884, 860],
    [700, 676],
    [324, 300],
    [200, 300],
  ])("a container %s wide gives pages %s wide", (container, width) => {
    expect(pdfPageWidth(container)).toBe(width);
  });

  it.each([
    // page width, natural width, zoom, scale
    [860, 612, 1.15, 860 / 612],
    [696, 612, 1.25, (696 / 612) * (1.25 / 1.15)],
    [300, 612, 0.75, 0.6], // clamped at the bottom
    [860, 200, 2.2, 2.6], // clamped at the top
    [860, 0, 1.25, 1], // a page without a width is drawn as it is
  ])("page %s, natural %s, zoom %s: scale %s", (page, natural, zoom, scale) => {
    expect(pdfPageScale(page, natural, zoom)).toBeCloseTo(scale, 10);
  });

  it.each([
    [undefined, 1],
    [0, 1],
    [1, 1],
    [1.5, 1.5],
    [2, 2],
    [3, 2],
  ])("a display pixel ratio of %s draws at %s", (ratio, drawn) => {
    expect(canvasPixelRatio(ratio)).toBe(drawn);
  });
});

describe("zoom", () => {
  it("steps by 0.15 from 1.25 up to 2.2 and down to 0.75, in two decimals", () => {
    const up = [INITIAL_ZOOM];
    while (up.length < 10) up.push(zoomIn(up[up.length - 1] ?? 0));
    expect(up).toEqual([1.25, 1.4, 1.55, 1.7, 1.85, 2, 2.15, 2.2, 2.2, 2.2]);
    const down = [INITIAL_ZOOM];
    while (down.length < 7) down.push(zoomOut(down[down.length - 1] ?? 0));
    expect(down).toEqual([1.25, 1.1, 0.95, 0.8, 0.75, 0.75, 0.75]);
    expect(zoomOut(2.2)).toBe(2.05);
  });

  it.each([
    [1.25, "125%"],
    [0.75, "75%"],
    [2.2, "220%"],
    [1.155, "116%"],
  ])("%s shows as %s", (zoom, text) => {
    expect(zoomText(zoom)).toBe(text);
  });
});

describe("texts", () => {
  it("counts pages, with the renderer's text before the count is known", () => {
    expect(pageCountText(null)).toBe("Rendering PDF...");
    expect(pageCountText(1)).toBe("1 page");
    expect(pageCountText(0)).toBe("0 pages");
    expect(pageCountText(75)).toBe("75 pages");
  });

  it("names the unsupported extension, else the type", () => {
    expect(unsupportedText("doc", "")).toBe(
      "Inline preview is not supported for .doc files. Save the file directly to your device to open it.",
    );
    expect(unsupportedText("", "application/zip")).toBe(
      "Inline preview is not supported for .application/zip files. Save the file directly to your device to open it.",
    );
  });

  it("reports where a file was saved", () => {
    expect(savedText("/home/ada/Downloads/Varnel Korvane/a.pdf")).toBe(
      "Saved to /home/ada/Downloads/Varnel Korvane/a.pdf",
    );
    expect(savedText("")).toBe("Downloaded to your device Downloads folder");
    expect(preparingPreviewText("scores.xlsx")).toBe(
      "Preparing in-app preview for scores.xlsx...",
    );
  });
});

describe("saving names and types", () => {
  it.each([
    ["Term 1 report.pdf", "Term 1 report.pdf"],
    ['a\\b/c:d*e?f"g<h>i|j.pdf', "a_b_c_d_e_f_g_h_i_j.pdf"],
    ["../../etc/passwd", ".._.._etc_passwd"],
    ["", "document.pdf"],
    ["   ", "document.pdf"],
    [undefined, "document.pdf"],
    ["  scores.xlsx ", "scores.xlsx"],
  ])("%j is saved as %j", (name, saved) => {
    expect(saveFileName(name)).toBe(saved);
  });

  it("takes the given type, else the content's, else PDF", () => {
    expect(saveType("text/csv", "application/pdf")).toBe("text/csv");
    expect(saveType(undefined, "image/png")).toBe("image/png");
    expect(saveType("", "")).toBe("application/pdf");
    expect(saveType(undefined, undefined)).toBe("application/pdf");
  });
});
