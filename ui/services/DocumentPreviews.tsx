// The previews of the document viewer, one per kind of file. The PDF
// renderer, the Word converter and the workbook reader are loaded when a
// file of their kind is first shown.
import {
  useEffect,
  useRef,
  useState,
  type DependencyList,
  type MouseEvent,
} from "react";

import { Spinner } from "../kit";
import { followDocumentLink } from "./documentHtml";
import type { PdfDocument } from "./pdfRenderer";
import type { SheetRows } from "./sheetReader";
import { DocumentIcon, MinusIcon, PlusIcon, SaveIcon } from "./icons";
import {
  INITIAL_ZOOM,
  MAX_ZOOM,
  MIN_ZOOM,
  pageCountText,
  TEXT_CHARACTER_LIMIT,
  TEXTS,
  zoomIn,
  zoomOut,
  zoomText,
} from "./viewerRules";

interface SaveProps {
  /** Absent when there is nothing to save. */
  onSave: (() => void) | undefined;
  saving: boolean;
}

async function bytesOf(content: Blob, bytes: Uint8Array | null) {
  return bytes ?? new Uint8Array(await content.arrayBuffer());
}

// ---------------------------------------------------------------- card

export interface UnsupportedCardProps extends SaveProps {
  filename: string;
  text: string;
  saveLabel?: string;
}

/** The file name, why there is no preview, and saving the file instead. */
export function UnsupportedCard({
  filename,
  text,
  onSave,
  saving,
  saveLabel = TEXTS.saveToDevice,
}: UnsupportedCardProps) {
  return (
    <section className="kv-viewer__card" aria-label={filename}>
      <span className="kv-viewer__card-icon">
        <DocumentIcon />
      </span>
      <p className="kv-viewer__card-name">{filename}</p>
      <p className="kv-viewer__card-text">{text}</p>
      {onSave !== undefined && (
        <button
          type="button"
          className="kv-tool-button kv-viewer__button kv-viewer__button--primary"
          onClick={onSave}
          disabled={saving}
        >
          <SaveIcon />
          {saving ? TEXTS.savingToDevice : saveLabel}
        </button>
      )}
    </section>
  );
}

export function Preparing({ text }: { text: string }) {
  return (
    <div className="kv-viewer__preparing" role="status">
      <Spinner label={text} size={36} />
      <p>{text}</p>
    </div>
  );
}

// ---------------------------------------------------------------- PDF

export interface PdfPreviewProps extends SaveProps {
  content: Blob;
  bytes: Uint8Array | null;
  filename: string;
  autoSaving: boolean;
}

type Loaded<T> = { value: T } | { failure: string };

/**
 * Runs a conversion of the content once per change of `deps`; a failure is
 * logged and becomes its fixed text. A conversion finished after the content
 * changed is dropped.
 */
function useConversion<T>(
  convert: () => Promise<T>,
  deps: DependencyList,
  what: string,
  failure: string,
): Loaded<T> | null {
  const [result, setResult] = useState<Loaded<T> | null>(null);
  useEffect(() => {
    let alive = true;
    convert().then(
      (value) => {
        if (alive) setResult({ value });
      },
      (error: unknown) => {
        console.warn(`[viewer] ${what}:`, error);
        if (alive) setResult({ failure });
      },
    );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names what the conversion reads
  }, deps);
  return result;
}

/** What shows until a conversion has a value: the spinner, or the card with its failure. */
function Unconverted({
  result,
  filename,
  onSave,
  saving,
}: {
  result: { failure: string } | null;
  filename: string;
} & SaveProps) {
  if (result === null) return <Preparing text={TEXTS.preparingViewer} />;
  return (
    <UnsupportedCard
      filename={filename}
      text={result.failure}
      onSave={onSave}
      saving={saving}
    />
  );
}

function failureText(error: unknown): string {
  return error instanceof Error && error.message !== ""
    ? error.message
    : String(error);
}

export function PdfPreview({
  content,
  bytes,
  filename,
  autoSaving,
  onSave,
  saving,
}: PdfPreviewProps) {
  const [loaded, setLoaded] = useState<Loaded<PdfDocument> | null>(null);
  const [zoom, setZoom] = useState(INITIAL_ZOOM);
  // The zoom of the pages on screen; rendering while it differs.
  const [renderedZoom, setRenderedZoom] = useState<number | null>(null);
  const [renderFailure, setRenderFailure] = useState<string | null>(null);
  const pagesRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const alive = { current: true };
    let opened: PdfDocument | undefined;
    void (async () => {
      const { openPdf } = await import("./pdfRenderer");
      const pdf = await openPdf(await bytesOf(content, bytes));
      if (!alive.current) {
        void pdf.destroy();
        return;
      }
      opened = pdf;
      setLoaded({ value: pdf });
    })().catch((error: unknown) => {
      console.warn("[viewer] the PDF could not be opened:", error);
      if (alive.current) setLoaded({ failure: failureText(error) });
    });
    return () => {
      alive.current = false;
      void opened?.destroy();
    };
  }, [content, bytes]);

  const pdf = loaded !== null && "value" in loaded ? loaded.value : null;
  useEffect(() => {
    const target = pagesRef.current;
    if (pdf === null || target === null) return;
    const controller = new AbortController();
    pdf.renderPages(target, { zoom, signal: controller.signal }).then(
      () => {
        if (!controller.signal.aborted) setRenderedZoom(zoom);
      },
      (error: unknown) => {
        console.warn("[viewer] the PDF could not be drawn:", error);
        if (!controller.signal.aborted) setRenderFailure(failureText(error));
      },
    );
    return () => {
      controller.abort();
    };
  }, [pdf, zoom]);

  const failure =
    renderFailure ??
    (loaded !== null && "failure" in loaded ? loaded.failure : null);
  if (failure !== null) {
    // The renderer could not draw this file: offer it to save instead.
    return (
      <UnsupportedCard
        filename={filename}
        text={failure}
        onSave={onSave}
        saving={saving}
        saveLabel={TEXTS.savePdfToDevice}
      />
    );
  }

  const rendering = renderedZoom !== zoom;
  return (
    <div className="kv-viewer__pdf">
      <div className="kv-viewer__toolbar" role="toolbar" aria-label="PDF">
        <span className="kv-viewer__toolbar-text tabular-nums">
          {pageCountText(pdf?.pageCount ?? null)}
        </span>
        {rendering && (
          <span className="kv-viewer__toolbar-status" role="status">
            <Spinner label={TEXTS.renderingPages} size={14} />
            {TEXTS.renderingPages}
          </span>
        )}
        {autoSaving && (
          <span className="kv-viewer__toolbar-status" role="status">
            {TEXTS.autoSaving}
          </span>
        )}
        <span className="kv-viewer__zoom">
          <button
            type="button"
            className="kv-viewer__icon-button"
            aria-label={TEXTS.zoomOut}
            title={TEXTS.zoomOut}
            disabled={zoom <= MIN_ZOOM}
            onClick={() => {
              setZoom(zoomOut);
            }}
          >
            <MinusIcon />
          </button>
          <span className="kv-viewer__zoom-value tabular-nums">
            {zoomText(zoom)}
          </span>
          <button
            type="button"
            className="kv-viewer__icon-button"
            aria-label={TEXTS.zoomIn}
            title={TEXTS.zoomIn}
            disabled={zoom >= MAX_ZOOM}
            onClick={() => {
              setZoom(zoomIn);
            }}
          >
            <PlusIcon />
          </button>
        </span>
      </div>
      <div
        className="kv-viewer__pdf-pages"
        ref={pagesRef}
        data-rendering={rendering ? "true" : "false"}
      />
    </div>
  );
}

// ---------------------------------------------------------------- Word

export interface ContentPreviewProps extends SaveProps {
  content: Blob;
  bytes: Uint8Array | null;
  filename: string;
}

export function WordPreview({
  content,
  bytes,
  filename,
  onSave,
  saving,
}: ContentPreviewProps) {
  const result = useConversion(
    async () => {
      const { wordToHtml } = await import("./wordConverter");
      const data = await bytesOf(content, bytes);
      return wordToHtml(
        data.buffer.slice(
          data.byteOffset,
          data.byteOffset + data.byteLength,
        ) as ArrayBuffer,
      );
    },
    [content, bytes],
    "the Word document could not be converted",
    TEXTS.wordFailed,
  );
  if (result === null || "failure" in result) {
    return (
      <Unconverted
        result={result}
        filename={filename}
        onSave={onSave}
        saving={saving}
      />
    );
  }
  if (result.value === "") {
    return <p className="kv-viewer__empty">{TEXTS.emptyDocument}</p>;
  }
  return (
    <article
      className="kv-viewer__word"
      // Cleaned by the document sanitiser before it gets here.
      dangerouslySetInnerHTML={{ __html: result.value }}
      onClick={(event: MouseEvent<HTMLElement>) => {
        followDocumentLink(event.nativeEvent, event.currentTarget);
      }}
    />
  );
}

// ---------------------------------------------------------------- sheets

export function SheetPreview({
  content,
  bytes,
  filename,
  csv,
  onSave,
  saving,
}: ContentPreviewProps & { csv: boolean }) {
  const [active, setActive] = useState(0);
  const result = useConversion(
    async () => {
      const { readSheets } = await import("./sheetReader");
      const sheets = readSheets(await bytesOf(content, bytes), csv);
      if (sheets.length === 0) throw new Error("the workbook has no sheets");
      return sheets;
    },
    [content, bytes, csv],
    "the workbook could not be read",
    TEXTS.sheetFailed,
  );
  if (result === null || "failure" in result) {
    return (
      <Unconverted
        result={result}
        filename={filename}
        onSave={onSave}
        saving={saving}
      />
    );
  }
  const sheets = result.value;
  const sheet = sheets[Math.min(active, sheets.length - 1)];
  return (
    <div className="kv-viewer__sheets">
      {sheets.length > 1 && (
        <div className="kv-viewer__tabs" role="tablist" aria-label="Sheets">
          {sheets.map((s, index) => (
            <button
              key={s.name}
              type="button"
              role="tab"
              id={`kv-viewer-sheet-tab-${String(index)}`}
              aria-selected={index === active}
              aria-controls="kv-viewer-sheet"
              className="kv-viewer__tab"
              onClick={() => {
                setActive(index);
              }}
            >
              {s.name}
            </button>
          ))}
        </div>
      )}
      {sheet !== undefined && (
        <SheetTable
          sheet={sheet}
          labelledBy={
            sheets.length > 1
              ? `kv-viewer-sheet-tab-${String(active)}`
              : undefined
          }
        />
      )}
    </div>
  );
}

function SheetTable({
  sheet,
  labelledBy,
}: {
  sheet: SheetRows;
  labelledBy: string | undefined;
}) {
  const [head, ...body] = sheet.rows;
  if (head === undefined) {
    return <p className="kv-viewer__empty">{TEXTS.noPreview}</p>;
  }
  const columns = Math.max(...sheet.rows.map((row) => row.length), 1);
  const cells = (row: string[]) =>
    Array.from({ length: columns }, (_, i) => row[i] ?? "");
  return (
    <div
      className="kv-viewer__table-frame"
      id="kv-viewer-sheet"
      role={labelledBy !== undefined ? "tabpanel" : undefined}
      aria-labelledby={labelledBy}
    >
      <table className="kv-viewer__table tabular-nums">
        <thead>
          <tr>
            {cells(head).map((cell, i) => (
              <th key={i} scope="col">
                {cell}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {body.map((row, r) => (
            <tr key={r}>
              {cells(row).map((cell, i) => (
                <td key={i}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// ---------------------------------------------------------------- text

// Enough bytes for the shown characters in any UTF-8 text.
const TEXT_BYTE_LIMIT = TEXT_CHARACTER_LIMIT * 4;

export function TextPreview({
  content,
  filename,
  onSave,
  saving,
}: Omit<ContentPreviewProps, "bytes">) {
  const result = useConversion(
    async () => {
      const buffer = await content.slice(0, TEXT_BYTE_LIMIT).arrayBuffer();
      const text = new TextDecoder("utf-8", { fatal: false }).decode(buffer);
      return text.slice(0, TEXT_CHARACTER_LIMIT);
    },
    [content],
    "the text could not be read",
    TEXTS.textFailed,
  );
  if (result === null || "failure" in result) {
    return (
      <Unconverted
        result={result}
        filename={filename}
        onSave={onSave}
        saving={saving}
      />
    );
  }
  return <pre className="kv-viewer__text">{result.value}</pre>;
}

// ---------------------------------------------------------------- media

export function MediaPreview({
  kind,
  address,
  filename,
}: {
  kind: "image" | "audio" | "video";
  address: string;
  filename: string;
}) {
  switch (kind) {
    case "image":
      return (
        <div className="kv-viewer__media">
          <img className="kv-viewer__image" src={address} alt={filename} />
        </div>
      );
    case "audio":
      return (
        <div className="kv-viewer__media">
          <audio controls src={address} aria-label={filename} />
        </div>
      );
    case "video":
      return (
        <div className="kv-viewer__media">
          <video
            className="kv-viewer__video"
            controls
            src={address}
            aria-label={filename}
          />
        </div>
      );
  }
}
