// @vitest-environment jsdom
import { describe, expect, it } from "vitest";

import {
  FORMULA_RENDERED_CLASS,
  formulaToHtml,
  printableQuestionHtml,
  renderFormulas,
  sanitizeQuestionHtml,
  showQuestionHtml,
} from "./questionSanitize";

const PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";

// Payloads that have run script in one browser or another.
const ATTACKS = [
  "<script>alert(1)</script>",
  "<SCRIPT SRC=//127.0.0.1/x.js></SCRIPT>",
  '<img src=x onerror="alert(1)">',
  "<img src=x OnError=alert(1)>",
  '<p onclick="alert(1)" onmouseover=alert(1)>hover</p>',
  '<body onload="alert(1)">',
  '<a href="javascript:alert(1)">go</a>',
  '<a href="  JaVaScRiPt:alert(1)">go</a>',
  '<a href="java&#x09;script:alert(1)">tab</a>',
  '<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)">ent</a>',
  '<a href="vbscript:msgbox(1)">vb</a>',
  '<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">data</a>',
  '<img src="javascript:alert(1)">',
  '<img src="data:text/html,<script>alert(1)</script>">',
  '<svg onload="alert(1)"><circle r="5"/></svg>',
  "<svg><script>alert(1)</script></svg>",
  '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
  '<svg><animate onbegin="alert(1)" attributeName="x"/></svg>',
  "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
  '<iframe src="javascript:alert(1)"></iframe>',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<object data="javascript:alert(1)"></object>',
  '<embed src="javascript:alert(1)">',
  '<form action="javascript:alert(1)"><button>go</button></form>',
  '<input autofocus onfocus="alert(1)">',
  '<details open ontoggle="alert(1)">x</details>',
  '<video><source onerror="alert(1)"></video>',
  "<audio src=x onerror=alert(1)>",
  '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">',
  '<base href="javascript:alert(1)//">',
  '<link rel="stylesheet" href="javascript:alert(1)">',
  "<style>@import 'javascript:alert(1)';</style>",
  '<div style="background:url(javascript:alert(1))">styled</div>',
  '<table background="javascript:alert(1)"><tr><td>x</td></tr></table>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
  '<span class="ql-formula" data-value="x" onmouseover="alert(1)"><img src=x onerror=alert(1)></span>',
  '<span class="ql-formula" data-value="\\href{javascript:alert(1)}{click}"></span>',
  '<span class="ql-formula" data-value="\\url{javascript:alert(1)}"></span>',
  '<span class="ql-formula" data-value="\\htmlData{foo=bar}{x}\\htmlClass{admin}{y}\\htmlStyle{position:fixed}{z}"></span>',
  '<span class="ql-formula" data-value="\\includegraphics{javascript:alert(1)}"></span>',
  '<span class="ql-formula ql-formula-rendered" data-value="x">"><img src=x onerror=alert(1)></span>',
  "<template><img src=x onerror=alert(1)></template>",
  "<img src=`x` onerror=alert(1)>",
  '<a href="#" id="root" name="cookie">clobber</a>',
];

/** What could still run or steer the page once the HTML is in it. */
function executableParts(root: HTMLElement): string[] {
  const found: string[] = [];
  for (const el of root.querySelectorAll("*")) {
    const tag = el.tagName.toLowerCase();
    if (
      [
        "script",
        "iframe",
        "object",
        "embed",
        "form",
        "input",
        "button",
        "svg",
        "math",
        "style",
        "link",
        "meta",
        "base",
        "template",
        "video",
        "audio",
        "source",
        "details",
      ].includes(tag)
    ) {
      // KaTeX's MathML copy of a formula is inert markup of its own.
      if (tag === "math" && el.closest(".katex-mathml") !== null) continue;
      found.push(`<${tag}>`);
    }
    for (const attr of el.attributes) {
      const value = attr.value.replace(/[\s\p{Cc}]/gu, "").toLowerCase();
      if (attr.name.startsWith("on")) found.push(`${tag}[${attr.name}]`);
      if (
        [
          "id",
          "name",
          "srcdoc",
          "background",
          "xlink:href",
          "formaction",
        ].includes(attr.name)
      ) {
        found.push(`${tag}[${attr.name}]`);
      }
      if (
        ["href", "src", "action", "data"].includes(attr.name) &&
        /^(javascript|vbscript|data:text)/.test(value)
      ) {
        found.push(`${tag}[${attr.name}=${value}]`);
      }
      // KaTeX sets heights and margins on its own boxes; stored HTML has no styles.
      if (attr.name === "style" && el.closest(".katex") === null)
        found.push(`${tag}[style]`);
      if (attr.name === "class") {
        for (const name of el.classList) {
          if (
            !name.startsWith("ql-") &&
            el.closest(".katex") === null &&
            name !== "katex"
          ) {
            found.push(`${tag}.${name}`);
          }
        }
      }
    }
  }
  return found;
}

function shown(html: string): HTMLElement {
  const root = document.createElement("div");
  showQuestionHtml(root, html);
  return root;
}

describe("question HTML sanitiser", () => {
  it.each(ATTACKS)("leaves nothing executable of %s", (attack) => {
    const root = shown(`<p>Before</p>${attack}<p>After</p>`);
    expect(executableParts(root)).toEqual([]);
    // The question's own text before the payload survives; an unclosed
    // payload may take what follows it along when it is removed.
    expect(root.textContent).toContain("Before");
  });

  it("keeps formatting, lists, links, tables, images and formulas", () => {
    const html = [
      "<h3>Section</h3>",
      "<p><strong>Bold</strong> <em>it</em> <u>u</u> <s>s</s> H<sub>2</sub>O x<sup>2</sup></p>",
      '<ol start="3"><li>three</li></ol><ul><li>dot</li></ul>',
      '<p><a href="https://example.org/a" target="_blank">read</a></p>',
      '<table><tbody><tr><th colspan="2">Head</th></tr><tr><td>1</td><td rowspan="1">2</td></tr></tbody></table>',
      `<p><img src="${PNG}" alt="dot"><img src="https://cdn.example.org/d.png"><img src="/media/q1.jpg"></p>`,
      '<p>Area <span class="ql-formula" data-value="\\pi r^2"></span> units</p>',
    ].join("");
    const root = document.createElement("div");
    root.innerHTML = sanitizeQuestionHtml(html);

    expect(root.querySelector("h3")?.textContent).toBe("Section");
    expect(
      [...root.querySelectorAll("p:first-of-type > *")].map((el) => el.tagName),
    ).toEqual(["STRONG", "EM", "U", "S", "SUB", "SUP"]);
    expect(root.querySelector("ol")?.getAttribute("start")).toBe("3");
    const link = root.querySelector("a");
    expect(link?.getAttribute("href")).toBe("https://example.org/a");
    expect(link?.getAttribute("rel")).toBe("noopener noreferrer");
    expect(link?.hasAttribute("target")).toBe(false);
    expect(root.querySelector("th")?.getAttribute("colspan")).toBe("2");
    expect(
      [...root.querySelectorAll("td")].map((td) => td.textContent),
    ).toEqual(["1", "2"]);
    expect(
      [...root.querySelectorAll("img")].map((img) => img.getAttribute("src")),
    ).toEqual([PNG, "https://cdn.example.org/d.png", "/media/q1.jpg"]);
    const formula = root.querySelector(".ql-formula");
    expect(formula?.getAttribute("data-value")).toBe("\\pi r^2");
    expect(formula?.innerHTML).toBe("");
  });

  it("drops data attributes other than a formula's source", () => {
    const root = document.createElement("div");
    root.innerHTML = sanitizeQuestionHtml(
      '<p data-value="x" data-id="1">t</p><span class="ql-formula" data-value="y" data-x="2"></span>',
    );
    expect(root.innerHTML).toBe(
      '<p>t</p><span class="ql-formula" data-value="y"></span>',
    );
  });

  it("returns empty text for nothing", () => {
    expect(sanitizeQuestionHtml(null)).toBe("");
    expect(sanitizeQuestionHtml(undefined)).toBe("");
    expect(sanitizeQuestionHtml("")).toBe("");
  });
});

describe("formula rendering", () => {
  it("draws each formula once, after cleaning", () => {
    const root = shown(
      '<p>Solve <span class="ql-formula" data-value="\\frac{1}{2}"></span>.</p>',
    );
    const span = root.querySelector<HTMLElement>(".ql-formula");
    expect(span?.classList.contains(FORMULA_RENDERED_CLASS)).toBe(true);
    expect(span?.querySelector(".katex .mfrac")).not.toBeNull();
    const once = root.innerHTML;
    renderFormulas(root);
    expect(root.innerHTML).toBe(once);
    expect(root.querySelectorAll(".katex").length).toBe(1);
  });

  it("draws a LaTeX error instead of throwing, and keeps the source", () => {
    const root = shown(
      '<span class="ql-formula" data-value="\\frac{1"></span>',
    );
    const span = root.querySelector(".ql-formula");
    expect(span?.getAttribute("data-value")).toBe("\\frac{1");
    expect(span?.querySelector(".katex-error")).not.toBeNull();
    expect(formulaToHtml("\\notacommand{")).toContain("katex-error");
  });

  it("skips spans without a source", () => {
    const root = shown(
      '<span class="ql-formula"></span><span class="ql-formula" data-value="  "></span>',
    );
    expect(root.querySelector(".katex")).toBeNull();
    expect(root.querySelector(`.${FORMULA_RENDERED_CLASS}`)).toBeNull();
  });

  it("refuses commands that would add links, classes or styles", () => {
    const root = shown(
      '<span class="ql-formula" data-value="\\href{https://example.org}{x}\\htmlClass{evil}{y}\\htmlStyle{color:red}{z}"></span>',
    );
    expect(root.querySelector(".katex a")).toBeNull();
    expect(root.querySelector(".evil")).toBeNull();
    const styles = [...root.querySelectorAll("[style]")].map((el) =>
      el.getAttribute("style"),
    );
    expect(styles.join(";")).not.toMatch(/red/);
  });

  it("gives a print preview the formulas drawn and the HTML clean", () => {
    const html = printableQuestionHtml(
      '<p onclick="x()">Find <span class="ql-formula" data-value="\\sqrt{2}"></span></p><script>x()</script>',
    );
    expect(html).toContain("katex");
    expect(html).toContain("ql-formula-rendered");
    expect(html).not.toMatch(/onclick|<script/);
  });
});
