import type { Page } from "@playwright/test";

import type {
  MountedQuestionEditor,
  QuestionEditorAutomation,
} from "../../examroom/automation";
import { expect, test } from "./fixtures";
import { screenshots } from "./screenshots";

// The question editor in a plain browser under the page's policy: typing
// with the keyboard, the toolbar, an equation drawn by the bundled renderer
// with its fonts, and the question shown as students will see it, in both
// themes. It is reached through the automation surface and mounted on its
// own, as the authoring screens will mount it.

declare global {
  var __questionEditor: MountedQuestionEditor | undefined;
  var __cspViolations: string[] | undefined;
}

const QUESTION = [
  "<p>The table shows the <strong>distance</strong> a car travels over time.</p>",
  "<table><tbody><tr><td><p>Time (s)</p></td><td><p>0</p></td><td><p>2</p></td><td><p>4</p></td></tr>",
  "<tr><td><p>Distance (m)</p></td><td><p>0</p></td><td><p>18</p></td><td><p>36</p></td></tr></tbody></table>",
  '<p>Using <span class="ql-formula" data-value="v = \\frac{d}{t}"></span>, find the speed:</p>',
  "<ol><li><p>in m/s<sub>1</sub></p></li><li><p>in km/h</p></li></ol>",
].join("");

async function mountEditor(page: Page, value: string): Promise<void> {
  await page.goto("./");
  await page.waitForFunction(
    () => globalThis.__KORVANE_AUTOMATION__ !== undefined,
  );
  await page.evaluate((initial) => {
    const surface = globalThis.__KORVANE_AUTOMATION__ as unknown as {
      questionEditor: QuestionEditorAutomation;
    };
    // A page of its own above the application, laid out like an authoring screen.
    const stage = document.createElement("main");
    stage.style.cssText =
      "position:fixed;inset:0;z-index:900;overflow:auto;padding:32px;display:grid;" +
      "grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:24px;align-content:start;" +
      "background:var(--surface-page);color:var(--text-normal)";
    document.body.append(stage);
    globalThis.__questionEditor = surface.questionEditor.mountQuestionEditor(
      { value: initial },
      stage,
    );
  }, value);
}

const html = (page: Page) =>
  page.evaluate(() => globalThis.__questionEditor?.html() ?? "");

test("writes a question with the keyboard and an equation, in both themes", async ({
  page,
  problems,
}, info) => {
  await mountEditor(page, QUESTION);
  const editor = page.getByRole("textbox", { name: "Question content" });
  await expect(editor).toBeVisible();

  // The stored equation is drawn, in the editor and in the shown question,
  // with the renderer's own fonts.
  await expect(editor.locator(".kv-qe-formula .katex .mfrac")).toBeVisible();
  const shown = page.locator(".kv-question-html");
  await expect(
    shown.locator(".ql-formula.ql-formula-rendered .katex"),
  ).toHaveCount(1);
  await page.evaluate(() => document.fonts.ready);
  const loaded = await page.evaluate(() =>
    [...document.fonts]
      .filter(
        (face) => face.status === "loaded" && face.family.includes("KaTeX"),
      )
      .map((face) => face.family.replace(/"/g, "")),
  );
  expect(loaded).toContain("KaTeX_Main");
  expect(loaded).toContain("KaTeX_Math");
  // From the application's own files, never fetched from elsewhere.
  const origin = new URL(page.url()).origin;
  const fontRequests = problems.requests.filter((url) =>
    /KaTeX_.*\.woff2?$/.test(url),
  );
  expect(fontRequests.length).toBeGreaterThan(0);
  expect(fontRequests.filter((url) => new URL(url).origin !== origin)).toEqual(
    [],
  );

  // Typing at the end of the question, with a bold word from the keyboard.
  await editor.click();
  // The end of the question is the empty line the editor keeps after a list.
  await page.keyboard.press("Control+End");
  await page.keyboard.type("Show your ");
  await page.keyboard.press("Control+b");
  await page.keyboard.type("working");
  await page.keyboard.press("Control+b");
  await page.keyboard.type(".");
  await expect
    .poll(() => html(page))
    .toContain("<p>Show your <strong>working</strong>.</p>");

  // An equation from the workspace, reached from the toolbar by keyboard.
  await page.getByRole("button", { name: "Insert Equation" }).click();
  const dialog = page.getByRole("dialog", { name: "Equation Workspace" });
  await expect(dialog).toBeVisible();
  await dialog.getByRole("button", { name: "Square Root" }).click();
  const source = dialog.getByRole("textbox", { name: "LaTeX Expression" });
  await expect(source).toBeFocused();
  await source.press("End");
  await source.pressSequentially(" + \\pi r^2");
  await expect(
    dialog.locator(".kv-qe-equation__preview .katex-display"),
  ).toBeVisible();
  await screenshots(page, info, "question-editor-equation");
  await dialog.getByRole("button", { name: "Insert Equation" }).click();
  await expect(dialog).toBeHidden();
  await expect(editor).toBeFocused();
  await expect
    .poll(() => html(page))
    .toContain(
      '<span class="ql-formula" data-value="\\sqrt{x} + \\pi r^2"></span>',
    );
  await expect(shown.locator(".katex")).toHaveCount(2);

  // A selected equation opens for editing on Enter and is replaced in place.
  await editor.locator(".kv-qe-formula").first().click();
  await page.keyboard.press("Enter");
  await expect(dialog).toBeVisible();
  await expect(source).toHaveValue("v = \\frac{d}{t}");
  await source.fill("v = \\frac{\\Delta d}{\\Delta t}");
  await dialog.getByRole("button", { name: "Insert Equation" }).click();
  await expect
    .poll(() => html(page))
    .toContain(
      '<p>Using <span class="ql-formula" data-value="v = \\frac{\\Delta d}{\\Delta t}"></span>, find the speed:</p>',
    );
  await expect(shown.locator(".katex")).toHaveCount(2);
  await page.keyboard.press("Control+End");

  // The toolbar is one Tab stop; arrows move along it and Enter presses.
  await editor.focus();
  await page.keyboard.press("Shift+Tab");
  await expect(page.getByRole("button", { name: "Bold" })).toBeFocused();
  await page.keyboard.press("End");
  await expect(
    page.getByRole("button", { name: "Clear Formatting" }),
  ).toBeFocused();
  await page.keyboard.press("ArrowLeft");
  await expect(
    page.getByRole("button", { name: "Insert Special Symbol" }),
  ).toBeFocused();
  await page.keyboard.press("Enter");
  const symbols = page.getByRole("dialog", { name: "Insert Symbol" });
  await expect(symbols).toBeVisible();
  await expect(symbols.getByRole("button", { name: "Insert ±" })).toBeFocused();
  await screenshots(page, info, "question-editor-symbols");
  await page.keyboard.press("Escape");
  await expect(symbols).toBeHidden();
  await expect(editor).toBeFocused();

  // A table sized with the arrow keys in the picker.
  await page.keyboard.press("Shift+Tab");
  await expect(
    page.getByRole("button", { name: "Insert Special Symbol" }),
  ).toBeFocused();
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await expect(
    page.getByRole("button", { name: "Insert Table" }),
  ).toBeFocused();
  await page.keyboard.press("Enter");
  for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowDown"]) {
    await page.keyboard.press(key);
  }
  await expect(page.getByText("2 × 3 Table")).toBeVisible();
  await screenshots(page, info, "question-editor-table-picker");
  await page.keyboard.press("Enter");
  await expect(page.getByText("2 × 3 Table")).toBeHidden();
  await expect.poll(() => html(page)).toMatch(/<table>.*<\/table>$/);
  const lastTable = await page.evaluate(() => {
    const doc = new DOMParser().parseFromString(
      globalThis.__questionEditor?.html() ?? "",
      "text/html",
    );
    const table = [...doc.querySelectorAll("table")].at(-1);
    return [...(table?.querySelectorAll("tr") ?? [])].map(
      (tr) => tr.children.length,
    );
  });
  expect(lastTable).toEqual([3, 3]);
  await page.keyboard.type("Speed");
  await expect.poll(() => html(page)).toContain("<td><p>Speed</p></td>");

  await screenshots(page, info, "question-editor");
  expect(problems.pageErrors).toEqual([]);
  expect(problems.consoleErrors).toEqual([]);
  expect(await page.evaluate(() => globalThis.__cspViolations ?? [])).toEqual(
    [],
  );
});
