// The word processor's HTML, cleaned before it is reported, stored or shown:
// its own list of tags and attributes, no data attributes, nothing that runs.
// Addresses are kept only where they can do no harm: links to web pages and
// mail, pictures from the web or embedded as data URLs. Inline styles keep
// their declarations except those that load something or run script.
import DOMPurify, { type Config } from "dompurify";

const ALLOWED_TAGS = [
  "p",
  "br",
  "div",
  "span",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "b",
  "strong",
  "i",
  "em",
  "u",
  "s",
  "strike",
  "del",
  "sub",
  "sup",
  "blockquote",
  "pre",
  "code",
  "ul",
  "ol",
  "li",
  "table",
  "thead",
  "tbody",
  "tfoot",
  "tr",
  "th",
  "td",
  "a",
  "img",
  "hr",
  "font",
];

const ALLOWED_ATTR = [
  "style",
  "class",
  "href",
  "target",
  "rel",
  "src",
  "alt",
  "width",
  "height",
  "border",
  "cellpadding",
  "cellspacing",
  "colspan",
  "rowspan",
  "color",
  "size",
  "face",
  "align",
  "valign",
];

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  FORBID_TAGS: [
    "script",
    "iframe",
    "object",
    "embed",
    "form",
    "input",
    "textarea",
    "select",
    "button",
  ],
  FORBID_ATTR: [
    "onerror",
    "onclick",
    "onload",
    "onmouseover",
    "onfocus",
    "onblur",
  ],
};

// What a browser ignores inside an address before it reads the scheme.
const IGNORED_IN_ADDRESS = /[\s\p{Cc}\p{Cf}]/gu;
const LINK_ADDRESS = /^(https?:|mailto:)/i;
const PICTURE_ADDRESS = /^(https?:|data:image\/[a-z0-9.+-]+[;,])/i;

/** A link address the editor keeps and opens: web pages and mail only. */
export function isKeptLinkAddress(href: string): boolean {
  return LINK_ADDRESS.test(href.replace(IGNORED_IN_ADDRESS, ""));
}

/** A picture address the editor keeps: the web, or a picture embedded as a data URL. */
export function isKeptPictureAddress(src: string): boolean {
  return PICTURE_ADDRESS.test(src.replace(IGNORED_IN_ADDRESS, ""));
}

// A declaration that fetches something (url(), image-set(), @import), runs
// script (expression(), javascript:, behaviours and bindings), or hides its
// words behind escapes or comments, is dropped.
const UNSAFE_VALUE =
  /url\(|image(-set)?\(|cross-fade\(|element\(|paint\(|expression\(|javascript:|vbscript:|@import|\\|\/\*/i;
const UNSAFE_PROPERTY = /^(behavior|-moz-binding)$/i;
const PROPERTY_NAME = /^-{0,2}[a-z][a-z0-9-]*$/i;

/** Splits a style attribute at the semicolons outside quotes and brackets. */
function declarations(style: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote: string | null = null;
  let start = 0;
  for (let i = 0; i < style.length; i++) {
    const ch = style.charAt(i);
    if (quote !== null) {
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === "(") depth++;
    else if (ch === ")") depth = Math.max(0, depth - 1);
    else if (ch === ";" && depth === 0) {
      parts.push(style.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(style.slice(start));
  return parts.filter((part) => part.trim() !== "");
}

function isSafeDeclaration(declaration: string): boolean {
  const colon = declaration.indexOf(":");
  if (colon <= 0) return false;
  const property = declaration.slice(0, colon).trim();
  const value = declaration.slice(colon + 1).replace(IGNORED_IN_ADDRESS, "");
  return (
    PROPERTY_NAME.test(property) &&
    !UNSAFE_PROPERTY.test(property) &&
    !UNSAFE_VALUE.test(value)
  );
}

/**
 * The style text with its unsafe declarations left out: unchanged when all
 * are safe, null when none is left.
 */
export function cleanStyle(style: string): string | null {
  const all = declarations(style);
  const kept = all.filter(isSafeDeclaration);
  if (kept.length === 0) return null;
  if (kept.length === all.length) return style;
  return kept.map((part) => part.trim()).join("; ");
}

let purifier: ReturnType<typeof DOMPurify> | undefined;

function wordPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier !== undefined) return purifier;
  // An instance of its own, so these hooks touch the word processor's HTML only.
  const instance = DOMPurify(window);
  instance.addHook("afterSanitizeAttributes", (node) => {
    if (!(node instanceof Element)) return;
    const href = node.getAttribute("href");
    if (href !== null && (node.nodeName !== "A" || !isKeptLinkAddress(href))) {
      node.removeAttribute("href");
    }
    const src = node.getAttribute("src");
    if (
      src !== null &&
      (node.nodeName !== "IMG" || !isKeptPictureAddress(src))
    ) {
      node.removeAttribute("src");
    }
    const style = node.getAttribute("style");
    if (style !== null) {
      const clean = cleanStyle(style);
      if (clean === null) node.removeAttribute("style");
      else if (clean !== style) node.setAttribute("style", clean);
    }
  });
  purifier = instance;
  return instance;
}

/** Word-processor HTML with nothing executable and no unsafe address left in it. */
export function sanitizeWordHtml(html: string | null | undefined): string {
  if (html === null || html === undefined || html === "") return "";
  return wordPurifier().sanitize(html, CONFIG);
}
