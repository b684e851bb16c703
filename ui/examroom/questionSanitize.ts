// Question and option HTML is cleaned before it reaches the page, and its
// formulas are drawn afterwards. Stored HTML keeps a formula as an empty
// span with class "ql-formula" and the LaTeX source in data-value; the
// renderer fills the span only once the HTML is clean, and never with
// commands that could add links, classes, styles or pictures of their own.
import DOMPurify, { type Config } from "dompurify";
import katex from "katex";

/** The class of a formula span in stored HTML. */
export const FORMULA_CLASS = "ql-formula";
/** Added to a formula span once its formula has been drawn into it. */
export const FORMULA_RENDERED_CLASS = "ql-formula-rendered";

const ALLOWED_TAGS = [
  "p",
  "br",
  "div",
  "span",
  "strong",
  "b",
  "em",
  "i",
  "u",
  "s",
  "strike",
  "del",
  "ins",
  "mark",
  "small",
  "sub",
  "sup",
  "code",
  "pre",
  "blockquote",
  "hr",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "ul",
  "ol",
  "li",
  "a",
  "img",
  "table",
  "caption",
  "colgroup",
  "col",
  "thead",
  "tbody",
  "tfoot",
  "tr",
  "th",
  "td",
];

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR: [
    "href",
    "rel",
    "src",
    "alt",
    "title",
    "width",
    "height",
    "colspan",
    "rowspan",
    "start",
    "class",
    "data-value",
  ],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
};

const LINK_TARGET = /^(https?:|mailto:|tel:)/i;
const IMAGE_SOURCE =
  /^(https?:|data:image\/(png|jpe?g|gif|webp|bmp|svg\+xml)[;,]|blob:)/i;
const RELATIVE = /^(?![a-z][a-z0-9+.-]*:)(?!\/\/)/i;

let purifier: ReturnType<typeof DOMPurify> | undefined;

function questionPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier !== undefined) return purifier;
  // An instance of its own, so these hooks touch question HTML only.
  const instance = DOMPurify(window);
  instance.addHook("afterSanitizeAttributes", (node) => {
    if (!(node instanceof Element)) return;
    // Classes are the editor's own ("ql-" names) or nothing, so stored HTML
    // cannot borrow the application's styles. The rendered marker is never
    // trusted from storage: every formula is drawn again from its source.
    const classes = [...node.classList].filter(
      (name) => name.startsWith("ql-") && name !== FORMULA_RENDERED_CLASS,
    );
    if (classes.length > 0) node.setAttribute("class", classes.join(" "));
    else node.removeAttribute("class");

    if (
      node.hasAttribute("data-value") &&
      !node.classList.contains(FORMULA_CLASS)
    ) {
      node.removeAttribute("data-value");
    }
    if (node.classList.contains(FORMULA_CLASS)) {
      if (node.nodeName === "SPAN") node.textContent = "";
      else node.classList.remove(FORMULA_CLASS);
    }

    if (node.nodeName === "A") {
      const href = node.getAttribute("href")?.trim() ?? "";
      if (LINK_TARGET.test(href))
        node.setAttribute("rel", "noopener noreferrer");
      else {
        node.removeAttribute("href");
        node.removeAttribute("rel");
      }
    } else if (node.nodeName === "IMG") {
      const src = node.getAttribute("src")?.trim() ?? "";
      if (!IMAGE_SOURCE.test(src) && !(RELATIVE.test(src) && src !== "")) {
        node.removeAttribute("src");
      }
    }
  });
  purifier = instance;
  return instance;
}

/** Question or option HTML with nothing executable left in it. */
export function sanitizeQuestionHtml(html: string | null | undefined): string {
  if (html === null || html === undefined || html === "") return "";
  return questionPurifier().sanitize(html, CONFIG);
}

const KATEX_OPTIONS = {
  throwOnError: false,
  trust: false,
  strict: "ignore",
  output: "htmlAndMathml",
} as const;

/**
 * A formula drawn as HTML; a LaTeX error is drawn as the renderer's error
 * text rather than thrown.
 */
export function formulaToHtml(latex: string, displayMode = false): string {
  return katex.renderToString(latex, { ...KATEX_OPTIONS, displayMode });
}

/**
 * Draws every formula span under root that has a source and is not drawn
 * yet, and marks it drawn. A span whose drawing fails is left as it is.
 */
export function renderFormulas(root: ParentNode): void {
  for (const span of root.querySelectorAll<HTMLElement>(`.${FORMULA_CLASS}`)) {
    if (span.classList.contains(FORMULA_RENDERED_CLASS)) continue;
    const latex = span.getAttribute("data-value");
    if (latex === null || latex.trim() === "") continue;
    try {
      katex.render(latex, span, { ...KATEX_OPTIONS, displayMode: false });
      span.classList.add(FORMULA_RENDERED_CLASS);
    } catch (error) {
      console.warn("[CBT] Formula could not be drawn:", error);
    }
  }
}

/** Puts clean HTML into an element and draws its formulas. */
export function showQuestionHtml(
  element: HTMLElement,
  html: string | null | undefined,
): void {
  element.innerHTML = sanitizeQuestionHtml(html);
  renderFormulas(element);
}

/**
 * The HTML a print preview lays out: cleaned, with every formula drawn in
 * place. When the HTML cannot be parsed, its clean form is used as it is.
 */
export function printableQuestionHtml(html: string | null | undefined): string {
  const clean = sanitizeQuestionHtml(html);
  try {
    const doc = new DOMParser().parseFromString(
      `<body>${clean}</body>`,
      "text/html",
    );
    renderFormulas(doc.body);
    return doc.body.innerHTML;
  } catch {
    return clean;
  }
}
