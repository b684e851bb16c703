import { readFile } from "node:fs/promises";

import type { Page } from "@playwright/test";

import type { ViewerAutomation } from "../../services/automation";
import {
  buildDocx,
  buildPdf,
  buildWav,
  buildWorkbook,
  SCRIPTED_HTML,
} from "../../services/testing/fixtures.mjs";
import { expect, test } from "./fixtures";

// The document viewer in a plain browser: PDF pages drawn by the bundled
// renderer and its worker under the page's policy, the converters loaded on
// first use, saving as a browser download, and documents that can carry
// script shown only as text. The viewer is reached through the automation
// surface and mounted on its own, as the application root will mount it.

declare global {
  var __viewerE2E: ViewerAutomation | undefined;
  var __viewerScriptRan: boolean | undefined;
  var __cspViolations: string[] | undefined;
}

interface FileSpec {
  title: string;
  filename: string;
  mimeType?: string;
  base64: string;
}

const base64 = (bytes: Uint8Array | string) =>
  Buffer.from(typeof bytes === "string" ? Buffer.from(bytes) : bytes).toString(
    "base64",
  );

async function mountViewer(page: Page): Promise<void> {
  await page.goto("./");
  await page.waitForFunction(
    () => globalThis.__KORVANE_AUTOMATION__ !== undefined,
  );
  await page.evaluate(() => {
    const surface = globalThis.__KORVANE_AUTOMATION__ as unknown as {
      viewer: ViewerAutomation;
    };
    globalThis.__viewerE2E = surface.viewer;
  });
}

async function openFile(
  page: Page,
  spec: FileSpec,
  { autoSave = false } = {},
): Promise<void> {
  await page.evaluate(
    ({ spec, autoSave }) => {
      const viewer = globalThis.__viewerE2E;
      if (viewer === undefined) throw new Error("viewer not mounted");
      const binary = atob(spec.base64);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1)
        bytes[i] = binary.charCodeAt(i);
      if (autoSave) viewer.documentViewer.armAutoSave();
      viewer.documentViewer.open({
        title: spec.title,
        filename: spec.filename,
        blob: new Blob([bytes], { type: spec.mimeType ?? "" }),
        ...(spec.mimeType !== undefined ? { mimeType: spec.mimeType } : {}),
      });
    },
    { spec, autoSave },
  );
}

const chunkRequested = (requests: string[], name: string) =>
  requests.some((url) => new RegExp(`/assets/${name}-[\\w-]+\\.js$`).test(url));

test.describe("document viewer in web mode", () => {
  test("draws PDF pages with the bundled renderer, zooms, and keeps to the page's policy", async ({
    page,
    problems,
    server,
  }) => {
    await mountViewer(page);
    // Nothing of the renderer is loaded before the first PDF.
    expect(chunkRequested(problems.requests, "pdfRenderer")).toBe(false);
    await openFile(page, {
      title: "Term report",
      filename: "report.PDF?x=1",
      base64: base64(buildPdf({ pages: 3 })),
    });

    const dialog = page.getByRole("dialog", { name: "Term report" });
    await expect(dialog.locator(".kv-viewer__toolbar-text")).toHaveText(
      "3 pages",
    );
    const pages = dialog.locator("canvas.kv-viewer__pdf-page");
    await expect(pages).toHaveCount(3);
    await expect(dialog.locator('canvas[data-rendered="true"]')).toHaveCount(3);
    await expect(
      dialog.getByText("Rendering PDF pages inside app..."),
    ).toHaveCount(0);
    await expect(dialog.locator(".kv-viewer__zoom-value")).toHaveText("125%");

    // 1280 px wide viewer: pages 860 px at 1.15, so 935 px at 1.25.
    const first = pages.first();
    const width = await first.evaluate((c) => c.getBoundingClientRect().width);
    expect(width).toBeCloseTo(Math.floor(860 * (1.25 / 1.15)), -1);
    // The page is really drawn: its pixels are not all blank.
    const inked = await first.evaluate((c) => {
      const canvas = c as HTMLCanvasElement;
      const data = canvas
        .getContext("2d")
        ?.getImageData(0, 0, canvas.width, Math.floor(canvas.height / 4)).data;
      let dark = 0;
      for (let i = 0; data !== undefined && i < data.length; i += 4)
        if ((data[i] ?? 255) < 100) dark += 1;
      return dark;
    });
    expect(inked).toBeGreaterThan(1000);

    await dialog.getByRole("button", { name: "Zoom In" }).click();
    await expect(dialog.locator(".kv-viewer__zoom-value")).toHaveText("140%");
    await expect(dialog.locator('canvas[data-rendered="true"]')).toHaveCount(3);
    const wider = await first.evaluate((c) => c.getBoundingClientRect().width);
    expect(wider).toBeGreaterThan(width);
    // At the largest zoom the pages are wider than the viewer: they start at
    // its left edge and scroll, nothing is cut off on the left.
    for (let i = 0; i < 6; i += 1)
      await dialog.getByRole("button", { name: "Zoom In" }).click();
    await expect(dialog.locator(".kv-viewer__zoom-value")).toHaveText("220%");
    await expect(
      dialog.getByRole("button", { name: "Zoom In" }),
    ).toBeDisabled();
    await expect(dialog.locator('canvas[data-rendered="true"]')).toHaveCount(3);
    const edges = await first.evaluate((c) => ({
      page: c.getBoundingClientRect().left,
      body: c.closest(".kv-viewer__body")?.getBoundingClientRect().left ?? -1,
      width: c.getBoundingClientRect().width,
    }));
    expect(edges.width).toBeGreaterThan(1280);
    expect(edges.page).toBeGreaterThanOrEqual(edges.body);
    for (let i = 0; i < 10; i += 1)
      await dialog.getByRole("button", { name: "Zoom Out" }).click();
    await expect(dialog.locator(".kv-viewer__zoom-value")).toHaveText("75%");
    await expect(
      dialog.getByRole("button", { name: "Zoom Out" }),
    ).toBeDisabled();

    // Renderer and worker came from the application itself, nothing from elsewhere.
    expect(chunkRequested(problems.requests, "pdfRenderer")).toBe(true);
    expect(
      problems.requests.some((url) =>
        /\/assets\/pdf\.worker\.min-[\w-]+\.mjs$/.test(url),
      ),
    ).toBe(true);
    // The renderer ran in its worker: the worker script, loaded on the page
    // itself, would have published itself on the window.
    expect(await page.evaluate(() => "pdfjsWorker" in globalThis)).toBe(false);
    expect(
      problems.requests.filter(
        (url) => !url.startsWith(server.url) && !url.startsWith("blob:"),
      ),
    ).toEqual([]);
    expect(await page.evaluate(() => globalThis.__cspViolations)).toEqual([]);
    expect(problems.pageErrors).toEqual([]);
    expect(problems.consoleErrors).toEqual([]);
  });

  test("shows the first 60 pages of a 75-page PDF", async ({
    page,
    problems,
  }) => {
    await mountViewer(page);
    await openFile(page, {
      title: "Handbook",
      filename: "handbook.pdf",
      mimeType: "application/pdf",
      base64: base64(buildPdf({ pages: 75, title: "Staff handbook" })),
    });
    const dialog = page.getByRole("dialog", { name: "Handbook" });
    await expect(dialog.locator(".kv-viewer__toolbar-text")).toHaveText(
      "75 pages",
    );
    await expect(dialog.locator('canvas[data-rendered="true"]')).toHaveCount(
      60,
      { timeout: 20_000 },
    );
    await expect(
      dialog.locator("canvas.kv-viewer__pdf-page").last(),
    ).toHaveAttribute("data-page", "60");
    expect(problems.pageErrors).toEqual([]);
  });

  test("offers a PDF the renderer cannot read for saving", async ({ page }) => {
    await mountViewer(page);
    await openFile(page, {
      title: "Broken",
      filename: "broken.pdf",
      base64: base64("%PDF-1.4\nthis is not a PDF body\n"),
    });
    const card = page.getByRole("region", { name: "broken.pdf" });
    await expect(
      card.getByRole("button", { name: "Save PDF to Device" }),
    ).toBeVisible();
    expect(await page.locator("iframe, object, embed").count()).toBe(0);
  });

  test("saves as a browser download under a cleaned name, document.pdf when blank", async ({
    page,
  }) => {
    await mountViewer(page);
    const bytes = buildPdf({ pages: 1 });
    for (const [filename, saved] of [
      ['Term 1: "Final"/report?.pdf', "Term 1_ _Final__report_.pdf"],
      ["  ", "document.pdf"],
    ] as const) {
      await openFile(page, {
        title: "Report",
        filename,
        base64: base64(bytes),
      });
      const downloading = page.waitForEvent("download");
      await page.getByRole("button", { name: "Save PDF / File" }).click();
      const download = await downloading;
      expect(download.suggestedFilename()).toBe(saved);
      expect(new Uint8Array(await readFile(await download.path()))).toEqual(
        bytes,
      );
      await expect(page.locator(".kv-viewer__notice--success")).toHaveText(
        `Saved to ${saved}`,
      );
    }
  });

  test("saves an armed export once, and the next file is only shown", async ({
    page,
  }) => {
    await mountViewer(page);
    const downloads: string[] = [];
    page.on("download", (d) => downloads.push(d.suggestedFilename()));
    await openFile(
      page,
      {
        title: "Broadsheet",
        filename: "broadsheet.csv",
        mimeType: "text/csv",
        base64: base64("Name,Total\nAda,89\n"),
      },
      { autoSave: true },
    );
    await expect(page.locator(".kv-viewer__notice--success")).toHaveText(
      "Saved to broadsheet.csv",
    );
    await openFile(page, {
      title: "Attachment",
      filename: "attachment.txt",
      mimeType: "text/plain",
      base64: base64("Read me"),
    });
    await expect(page.locator("pre.kv-viewer__text")).toHaveText("Read me");
    await page.waitForTimeout(500);
    expect(downloads).toEqual(["broadsheet.csv"]);
  });

  test("shows HTML as text, and opens it in a tab only as text", async ({
    page,
    context,
  }) => {
    await mountViewer(page);
    await openFile(page, {
      title: "Circular",
      filename: "circular.html",
      mimeType: "text/html",
      base64: base64(SCRIPTED_HTML),
    });
    await expect(page.locator("pre.kv-viewer__text")).toHaveText(SCRIPTED_HTML);
    expect(
      await page.locator(".kv-viewer iframe, .kv-viewer object").count(),
    ).toBe(0);

    const opening = context.waitForEvent("page");
    await page.getByRole("link", { name: "Open" }).click();
    const tab = await opening;
    await tab.waitForLoadState();
    expect(await tab.evaluate(() => document.contentType)).toBe("text/plain");
    expect(await tab.evaluate(() => document.body.innerText)).toContain(
      "<script>window.__viewerScriptRan = true;</script>",
    );
    expect(
      await tab.evaluate(() => globalThis.__viewerScriptRan),
    ).toBeUndefined();
    expect(
      await page.evaluate(() => globalThis.__viewerScriptRan),
    ).toBeUndefined();
  });

  test("plays audio from the file in memory under the page's policy", async ({
    page,
    problems,
  }) => {
    await mountViewer(page);
    await openFile(page, {
      title: "Morning assembly",
      filename: "anthem.wav",
      base64: base64(buildWav({ seconds: 2 })),
    });
    const audio = page
      .getByRole("dialog", { name: "Morning assembly" })
      .locator("audio");
    await expect(audio).toHaveAttribute("controls", "");
    // The browser read the file: it knows how long it is.
    await expect
      .poll(() => audio.evaluate((el) => (el as HTMLAudioElement).duration))
      .toBeCloseTo(2, 1);
    expect(await page.evaluate(() => globalThis.__cspViolations ?? [])).toEqual(
      [],
    );
    expect(problems.pageErrors).toEqual([]);
  });

  test("shows a Word file and a workbook, loading each converter on first use", async ({
    page,
    context,
    problems,
  }) => {
    await mountViewer(page);
    expect(chunkRequested(problems.requests, "wordConverter")).toBe(false);
    expect(chunkRequested(problems.requests, "sheetReader")).toBe(false);
    await openFile(page, {
      title: "Lesson note",
      filename: "photosynthesis.docx",
      base64: base64(buildDocx()),
    });
    const article = page.locator("article.kv-viewer__word");
    await expect(article.getByRole("heading", { level: 1 })).toHaveText(
      "Lesson note: Photosynthesis",
    );
    await expect(
      article.getByRole("img", { name: "Leaf diagram" }),
    ).toBeVisible();
    expect(chunkRequested(problems.requests, "wordConverter")).toBe(true);
    expect(chunkRequested(problems.requests, "sheetReader")).toBe(false);

    // A link in the document opens a tab of its own; the application stays.
    await context.route("http://127.0.0.1:9/**", (route) =>
      route.fulfill({ contentType: "text/plain", body: "handout" }),
    );
    const before = page.url();
    const opening = context.waitForEvent("page");
    await article.getByText("Read the handout").click();
    const tab = await opening;
    await tab.waitForLoadState();
    expect(tab.url()).toBe("http://127.0.0.1:9/handout");
    await article.getByText("Do not follow").click();
    expect(page.url()).toBe(before);
    expect(
      await page.evaluate(() => globalThis.__viewerScriptRan),
    ).toBeUndefined();

    await openFile(page, {
      title: "Scores",
      filename: "scores.xlsx",
      base64: base64(buildWorkbook({ rows: 350 })),
    });
    await expect(page.getByRole("tab")).toHaveText(["Scores", "Summary"]);
    await expect(page.locator(".kv-viewer__table tbody tr")).toHaveCount(299);
    await page.getByRole("tab", { name: "Summary" }).click();
    await expect(page.locator(".kv-viewer__table th").first()).toHaveText(
      "Class",
    );
    expect(chunkRequested(problems.requests, "sheetReader")).toBe(true);
    expect(await page.evaluate(() => globalThis.__cspViolations)).toEqual([]);
    expect(problems.pageErrors).toEqual([]);
  });
});
