// Typing into a rich-text editor under jsdom, for component tests. The
// editor reads what changed in its page, as it does when a browser types:
// the characters are put into the page at the caret, then the editor is
// given a moment to notice.
import { act } from "@testing-library/react";

/**
 * jsdom lays nothing out, and the editor asks for rectangles when it scrolls
 * the caret into view: every range and element answers with none.
 */
export function stubEditorLayout(): void {
  const noRects = () => ({
    length: 0,
    item: () => null,
    [Symbol.iterator]: [][Symbol.iterator],
  });
  Object.assign(Range.prototype, {
    getClientRects: noRects,
    getBoundingClientRect: () => new DOMRect(0, 0, 0, 0),
  });
  Object.assign(Element.prototype, { getClientRects: noRects });
  document.elementFromPoint = () => null;
}

/** Makes the end of the last text in `surface` the caret. */
export function caretToEnd(surface: HTMLElement): void {
  const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
  let last: Text | null = null;
  while (walker.nextNode() !== null) last = walker.currentNode as Text;
  const selection = window.getSelection();
  if (last === null)
    selection?.collapse(surface.querySelector("p") ?? surface, 0);
  else selection?.collapse(last, last.length);
  document.dispatchEvent(new Event("selectionchange"));
}

/** Makes the caret the point just after the first `text` in `surface`. */
export function caretAfter(surface: HTMLElement, text: string): void {
  const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
  while (walker.nextNode() !== null) {
    const node = walker.currentNode as Text;
    const at = node.data.indexOf(text);
    if (at >= 0) {
      window.getSelection()?.collapse(node, at + text.length);
      document.dispatchEvent(new Event("selectionchange"));
      return;
    }
  }
  throw new Error(`no text "${text}" in the editor`);
}

/**
 * Types `text` at the caret in `surface` (at the end of its text when the
 * caret is elsewhere) and waits for the editor to take it in.
 */
export async function typeText(
  surface: HTMLElement,
  text: string,
): Promise<void> {
  putText(surface, text);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
}

/**
 * Puts `text` into the page at the caret, as typing does; the editor takes
 * it in once its mutation observer has run (a microtask later).
 */
export function putText(surface: HTMLElement, text: string): void {
  const selection = window.getSelection();
  let node = selection?.focusNode ?? null;
  let offset = selection?.focusOffset ?? 0;
  if (node === null || !surface.contains(node)) {
    caretToEnd(surface);
    node = selection?.focusNode ?? null;
    offset = selection?.focusOffset ?? 0;
  }
  if (node instanceof Text) {
    node.insertData(offset, text);
    selection?.collapse(node, offset + text.length);
  } else if (node instanceof Element) {
    const added = document.createTextNode(text);
    node.insertBefore(added, node.childNodes[offset] ?? null);
    node.querySelector("br.ProseMirror-trailingBreak")?.remove();
    selection?.collapse(added, text.length);
  } else throw new Error("no caret in the editor");
}
