// @vitest-environment jsdom
// Word files converted and cleaned the way the viewer shows them (the
// sanitiser needs a DOM).
import { describe, expect, it } from "vitest";

import { sanitizeDocumentHtml } from "./documentHtml";
import { buildDocx } from "./testing/fixtures.mjs";
import { wordToHtml } from "./wordConverter";

const bufferOf = (bytes: Uint8Array) =>
  bytes.buffer.slice(
    bytes.byteOffset,
    bytes.byteOffset + bytes.byteLength,
  ) as ArrayBuffer;

function parse(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
}

describe("Word documents", () => {
  it("become clean HTML with the heading, table, picture and safe links", async () => {
    const root = parse(await wordToHtml(bufferOf(buildDocx())));
    expect(root.querySelector("h1")?.textContent).toBe(
      "Lesson note: Photosynthesis",
    );
    const cells = [...root.querySelectorAll("table tr")].map((tr) =>
      [...tr.querySelectorAll("td")].map((td) => td.textContent),
    );
    expect(cells).toEqual([
      ["Student", "Test", "Exam", "Total"],
      ["Adaeze Obi", "28", "61", "89"],
      ["Tunde Bakare", "25", "54", "79"],
    ]);
    const img = root.querySelector("img");
    expect(img?.getAttribute("alt")).toBe("Leaf diagram");
    expect(img?.getAttribute("src")).toMatch(/^data:image\/png;base64,iVBOR/);

    const links = [...root.querySelectorAll("a")];
    expect(links.map((a) => a.textContent)).toEqual([
      "Read the handout",
      "Do not follow",
      "Jump to the summary",
      "",
    ]);
    expect(links[0]?.getAttribute("href")).toBe("http://127.0.0.1:9/handout");
    expect(links[0]?.getAttribute("target")).toBe("_blank");
    expect(links[0]?.getAttribute("rel")).toBe("noopener noreferrer");
    // The "javascript:" link keeps its text and loses its address.
    expect(links[1]?.hasAttribute("href")).toBe(false);
    // A link to a bookmark stays; the bookmark's id gets the document prefix.
    expect(links[2]?.getAttribute("href")).toBe("#summary");
    expect(links[2]?.hasAttribute("target")).toBe(false);
    expect(links[3]?.id).toBe("user-content-summary");
    expect(root.innerHTML).not.toMatch(/javascript:|<script|\son\w+=/i);
  });

  it("gives empty text for a document without content", async () => {
    expect(await wordToHtml(bufferOf(buildDocx({ empty: true })))).toBe("");
  });

  it("fails on a file that is no Word document", async () => {
    await expect(
      wordToHtml(bufferOf(new TextEncoder().encode("plain text, not a zip"))),
    ).rejects.toThrow();
  });
});

describe("the document sanitiser", () => {
  it.each([
    ["<p>Hi</p><script>window.x = 1</script>", "<p>Hi</p>"],
    ['<img src="x" onerror="window.x = 1">', '<img src="x">'],
    ['<a href="javascript:alert(1)">go</a>', "<a>go</a>"],
    ['<a href="data:text/html,<b>1</b>">go</a>', "<a>go</a>"],
    ['<a href="/index.html">home</a>', "<a>home</a>"],
    [
      '<a href="mailto:office@school.test">mail</a>',
      '<a href="mailto:office@school.test" target="_blank" rel="noopener noreferrer">mail</a>',
    ],
    ['<a href="#sec-2">see</a>', '<a href="#sec-2">see</a>'],
    [
      '<a href="https://x.test" target="_top">x</a>',
      '<a href="https://x.test" target="_blank" rel="noopener noreferrer">x</a>',
    ],
    ["<style>body{display:none}</style><p>t</p>", "<p>t</p>"],
    ['<p style="position:fixed;inset:0">t</p>', "<p>t</p>"],
    ['<iframe src="https://x.test"></iframe><object data="x"></object>', ""],
    [
      '<form action="https://x.test"><input name="p"><button>Send</button></form>',
      "Send",
    ],
    ["<svg><script>window.x = 1</script></svg><math><mi>x</mi></math>", ""],
    ['<p id="title">t</p>', '<p id="user-content-title">t</p>'],
    [
      '<base href="https://x.test/"><meta http-equiv="refresh" content="0">',
      "",
    ],
  ])("%s becomes %s", (dirty, clean) => {
    expect(sanitizeDocumentHtml(dirty)).toBe(clean);
  });
});
