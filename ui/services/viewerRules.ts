// The document viewer's arithmetic and its fixed texts: PDF page width,
// scale and zoom steps, the bounds of every preview, file names for saving.

/** Pages rendered of one PDF. */
export const PDF_PAGE_LIMIT = 60;
/** Rows read of each sheet of a workbook. */
export const SHEET_ROW_LIMIT = 300;
/** Characters shown of a text file. */
export const TEXT_CHARACTER_LIMIT = 200_000;
/** Delay between a preview becoming ready and its automatic save. */
export const AUTO_SAVE_DELAY_MS = 120;
/** How long a browser download's object address is kept. */
export const DOWNLOAD_URL_LIFETIME_MS = 2500;

export const INITIAL_ZOOM = 1.25;
export const ZOOM_STEP = 0.15;
export const MIN_ZOOM = 0.75;
export const MAX_ZOOM = 2.2;
const UNKNOWN_CONTAINER_WIDTH = 720;

export const DEFAULT_SAVE_NAME = "document.pdf";
export const DEFAULT_SAVE_TYPE = "application/pdf";
export const DEFAULT_PORTAL_TITLE = "Varnel Korvane Web Portal";

// ---------------------------------------------------------------- texts

export const TEXTS = {
  preparingViewer: "Preparing document viewer...",
  loadFailed: "Failed to load document preview",
  notReadyToSave: "Document content is not ready to save yet",
  savedToPrefix: "Saved to ",
  downloaded: "Downloaded to your device Downloads folder",
  saveFailed: "Could not save document",
  noPreview: "No preview available.",
  savePdfOrFile: "Save PDF / File",
  open: "Open",
  closePreview: "Close preview",
  pinned: "Offline Pinned",
  pin: "Pin Offline",
  pinnedHint: "Saved permanently offline",
  pinHint: "Pin so offline copy won't auto-expire",
  autoSaving: "Saving file to your device Downloads/Varnel Korvane folder...",
  renderingPdf: "Rendering PDF...",
  renderingPages: "Rendering PDF pages inside app...",
  zoomOut: "Zoom Out",
  zoomIn: "Zoom In",
  savePdfToDevice: "Save PDF to Device",
  emptyDocument: "Empty document.",
  wordFailed: "Failed to preview Word document.",
  sheetFailed: "Failed to preview spreadsheet.",
  textFailed: "Unable to read text content.",
  saveToDevice: "Save to Device",
  savingToDevice: "Saving to Device...",
} as const;

/** "Preparing in-app preview for " + file name + "...". */
export function preparingPreviewText(filename: string): string {
  return `Preparing in-app preview for ${filename}...`;
}

/** The unsupported card's text for an extension (else the type text). */
export function unsupportedText(extension: string, type: string): string {
  return `Inline preview is not supported for .${extension || type} files. Save the file directly to your device to open it.`;
}

/** The count of pages, "1 page" or "N pages"; "Rendering PDF..." before it is known. */
export function pageCountText(count: number | null): string {
  if (count === null) return TEXTS.renderingPdf;
  return `${String(count)} page${count === 1 ? "" : "s"}`;
}

export function savedText(path: string): string {
  return path === "" ? TEXTS.downloaded : `${TEXTS.savedToPrefix}${path}`;
}

// ---------------------------------------------------------------- PDF

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function roundTwo(value: number): number {
  return Math.round(value * 100) / 100;
}

/** max(300, min(860, container width − 24)); 720 stands for an unknown width. */
export function pdfPageWidth(
  containerWidth: number | null | undefined,
): number {
  const width =
    containerWidth !== null &&
    containerWidth !== undefined &&
    Number.isFinite(containerWidth) &&
    containerWidth > 0
      ? containerWidth
      : UNKNOWN_CONTAINER_WIDTH;
  return Math.max(300, Math.min(860, width - 24));
}

/** page width ÷ natural width × (zoom ÷ 1.15), clamped to 0.6 to 2.6. */
export function pdfPageScale(
  pageWidth: number,
  naturalWidth: number,
  zoom: number,
): number {
  if (!(naturalWidth > 0)) return 1;
  return clamp((pageWidth / naturalWidth) * (zoom / 1.15), 0.6, 2.6);
}

/** The display's pixel ratio, capped at 2 (1 when unknown). */
export function canvasPixelRatio(devicePixelRatio: number | undefined): number {
  const ratio =
    devicePixelRatio !== undefined &&
    Number.isFinite(devicePixelRatio) &&
    devicePixelRatio > 0
      ? devicePixelRatio
      : 1;
  return Math.min(ratio, 2);
}

export function zoomIn(zoom: number): number {
  return Math.min(MAX_ZOOM, roundTwo(zoom + ZOOM_STEP));
}

export function zoomOut(zoom: number): number {
  return Math.max(MIN_ZOOM, roundTwo(zoom - ZOOM_STEP));
}

/** The zoom as a whole percentage, e.g. "125%". */
export function zoomText(zoom: number): string {
  return `${String(Math.round(zoom * 100))}%`;
}

// ---------------------------------------------------------------- saving

const RESERVED_IN_NAMES = /[\\/:*?"<>|]/g;

/** The file name, or "document.pdf" when blank, with reserved characters as "_". */
export function saveFileName(filename: string | undefined): string {
  const name = filename?.trim() ?? "";
  return (name === "" ? DEFAULT_SAVE_NAME : name).replace(
    RESERVED_IN_NAMES,
    "_",
  );
}

/** The given type, else the content's own, else "application/pdf". */
export function saveType(
  mimeType: string | undefined,
  contentType: string | undefined,
): string {
  const given = mimeType?.trim() ?? "";
  if (given !== "") return given;
  const own = contentType?.trim() ?? "";
  return own === "" ? DEFAULT_SAVE_TYPE : own;
}
