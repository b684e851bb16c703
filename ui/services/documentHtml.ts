// HTML from documents (converted Word files, previews) is cleaned before it
// is shown: no script, no event handlers, no styles that could restyle the
// application, no forms; links keep only web, mail and phone addresses or a
// place inside the document, and open outside the application.
import DOMPurify, { type Config } from "dompurify";

import { openInSystemBrowser } from "./portalPages";

/** Ids inside cleaned HTML get this prefix, so they never clash with the application's. */
export const DOCUMENT_ID_PREFIX = "user-content-";

const CONFIG: Config = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: [
    "style",
    "link",
    "meta",
    "base",
    "form",
    "input",
    "button",
    "textarea",
    "select",
    "option",
    "iframe",
    "object",
    "embed",
  ],
  FORBID_ATTR: ["style", "srcset", "formaction", "target"],
  ALLOW_DATA_ATTR: false,
  SANITIZE_NAMED_PROPS: true,
};

const OUTSIDE_LINK = /^(https?:|mailto:|tel:)/i;

let purifier: ReturnType<typeof DOMPurify> | undefined;

function documentPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier !== undefined) return purifier;
  // An instance of its own: the hooks below apply to document HTML only.
  const instance = DOMPurify(window);
  instance.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName !== "A") return;
    const href = node.getAttribute("href")?.trim() ?? "";
    if (OUTSIDE_LINK.test(href)) {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noopener noreferrer");
    } else if (!href.startsWith("#")) {
      node.removeAttribute("href");
    }
  });
  purifier = instance;
  return instance;
}

export function sanitizeDocumentHtml(html: string): string {
  return documentPurifier().sanitize(html, CONFIG);
}

/**
 * Follows a click inside cleaned document HTML: outside links open in the
 * system browser, links to a place in the document scroll to it, and
 * nothing ever navigates the application's window.
 */
export function followDocumentLink(event: MouseEvent, root: HTMLElement): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const link = target.closest("a");
  if (link === null || !root.contains(link)) return;
  event.preventDefault();
  const href = link.getAttribute("href")?.trim() ?? "";
  if (OUTSIDE_LINK.test(href)) {
    void openInSystemBrowser(href);
    return;
  }
  if (href.startsWith("#") && href.length > 1) {
    let id = href.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // Not percent-encoded text: look the id up as written.
    }
    const place =
      root.querySelector(`[id="${CSS.escape(DOCUMENT_ID_PREFIX + id)}"]`) ??
      root.querySelector(`[id="${CSS.escape(id)}"]`);
    place?.scrollIntoView({ block: "start" });
  }
}
