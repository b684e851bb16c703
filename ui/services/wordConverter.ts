// Word (.docx) files as cleaned HTML. Loaded on the first Word preview.
import mammoth from "mammoth";

import { sanitizeDocumentHtml } from "./documentHtml";

/** The document as cleaned HTML; empty text when it has no content. */
export async function wordToHtml(bytes: ArrayBuffer): Promise<string> {
  // The browser build of the converter reads `arrayBuffer`; its Node build
  // (the unit tests) reads `buffer`. Both take the same bytes.
  const input: { arrayBuffer: ArrayBuffer } = {
    arrayBuffer: bytes,
    ...{ buffer: bytes },
  };
  const result = await mammoth.convertToHtml(input);
  const html = sanitizeDocumentHtml(result.value);
  return html.trim();
}
