// PDF pages drawn into canvases. Loaded on the first PDF preview; the
// renderer's worker script is one of the application's own files.
import {
  getDocument,
  GlobalWorkerOptions,
  PDFWorker,
  type PDFDocumentProxy,
  type RenderTask,
} from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

import {
  canvasPixelRatio,
  PDF_PAGE_LIMIT,
  pdfPageScale,
  pdfPageWidth,
} from "./viewerRules";

GlobalWorkerOptions.workerSrc = workerUrl;

// One worker for every document, started with the first: starting it reads
// the worker script again, which costs more than opening most files.
let sharedWorker: PDFWorker | undefined;

function worker(): PDFWorker {
  if (sharedWorker === undefined || sharedWorker.destroyed)
    sharedWorker = new PDFWorker();
  return sharedWorker;
}

export interface PdfDocument {
  readonly pageCount: number;
  /**
   * Draws pages 1 to min(page count, 60) into fresh canvases inside
   * `target`, replacing what it held, one page after the other. Stops when
   * `signal` is aborted.
   */
  renderPages(target: HTMLElement, options: RenderOptions): Promise<void>;
  destroy(): Promise<void>;
}

export interface RenderOptions {
  zoom: number;
  signal: AbortSignal;
  /** Called after each page is drawn, with its number. */
  onPage?: (pageNumber: number) => void;
}

/** Opens a PDF from its bytes (a copy goes to the worker). */
export async function openPdf(bytes: Uint8Array): Promise<PdfDocument> {
  const task = getDocument({
    // The worker takes the buffer it is given; the caller keeps its own.
    data: bytes.slice(),
    worker: worker(),
    // Nothing is compiled at run time: the page's policy allows no eval or
    // WebAssembly compilation, and the renderer works without either.
    useWasm: false,
    isOffscreenCanvasSupported: true,
    stopAtErrors: false,
  });
  try {
    return wrap(await task.promise, () => task.destroy());
  } catch (error) {
    void task.destroy();
    throw error;
  }
}

function wrap(
  pdf: PDFDocumentProxy,
  destroy: () => Promise<void>,
): PdfDocument {
  return {
    pageCount: pdf.numPages,
    async renderPages(target, { zoom, signal, onPage }) {
      const pageWidth = pdfPageWidth(target.clientWidth);
      const ratio = canvasPixelRatio(window.devicePixelRatio);
      const last = Math.min(pdf.numPages, PDF_PAGE_LIMIT);
      const stopped = () => signal.aborted;
      target.replaceChildren();
      for (let number = 1; number <= last; number += 1) {
        if (stopped()) return;
        const page = await pdf.getPage(number);
        if (stopped()) return;
        const natural = page.getViewport({ scale: 1 });
        const scale = pdfPageScale(pageWidth, natural.width, zoom);
        const viewport = page.getViewport({ scale });
        const canvas = document.createElement("canvas");
        canvas.className = "kv-viewer__pdf-page";
        canvas.width = Math.floor(viewport.width * ratio);
        canvas.height = Math.floor(viewport.height * ratio);
        canvas.style.width = `${String(Math.floor(viewport.width))}px`;
        canvas.style.height = `${String(Math.floor(viewport.height))}px`;
        canvas.dataset.page = String(number);
        canvas.setAttribute("role", "img");
        canvas.setAttribute("aria-label", `Page ${String(number)}`);
        target.append(canvas);
        const task: RenderTask = page.render({
          canvas,
          canvasContext: canvas.getContext("2d") as CanvasRenderingContext2D,
          viewport,
          ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
        });
        const cancel = () => {
          task.cancel();
        };
        signal.addEventListener("abort", cancel);
        try {
          await task.promise;
        } catch (error) {
          if (stopped()) return;
          throw error;
        } finally {
          signal.removeEventListener("abort", cancel);
          page.cleanup();
        }
        canvas.dataset.rendered = "true";
        onPage?.(number);
      }
    },
    destroy,
  };
}
