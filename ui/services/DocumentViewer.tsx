// The full-screen document viewer: a header with the document's title, its
// pin, save, open and close actions, the success and error lines, and the
// preview of the file's kind.
import { useId, useRef, type KeyboardEvent } from "react";

import {
  isWebAddress,
  type DocumentViewer as DocumentViewerService,
  type DocumentViewerState,
} from "./documentViewerService";
import {
  MediaPreview,
  PdfPreview,
  Preparing,
  SheetPreview,
  TextPreview,
  UnsupportedCard,
  WordPreview,
} from "./DocumentPreviews";
import { handleDialogKeys, useDialogFocus } from "../kit";
import { CloseIcon, OpenIcon, PinIcon, SaveIcon } from "./icons";
import { openInSystemBrowser } from "./portalPages";
import { TEXTS, unsupportedText } from "./viewerRules";

import "./DocumentViewer.css";

export interface DocumentViewerProps {
  state: DocumentViewerState;
  viewer: Pick<DocumentViewerService, "close" | "save" | "togglePin">;
}

export function DocumentViewer({ state, viewer }: DocumentViewerProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const subtitleId = useId();
  const { request } = state;

  // Focus moves into the viewer when it opens and back where it was when it closes.
  useDialogFocus(dialogRef);

  if (request === null) return null;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, dialogRef.current, () => {
      viewer.close();
    });
  };

  const save = state.canSave
    ? () => {
        void viewer.save();
      }
    : undefined;
  const pinned = state.pinState === "pinned";
  const showPin =
    (request.offlineBlobId ?? "") !== "" && state.pinState !== "none";
  const openAddress = state.openAddress;

  return (
    <div
      className="kv-viewer"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      aria-describedby={request.subtitle !== undefined ? subtitleId : undefined}
      ref={dialogRef}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <header className="kv-viewer__header">
        <div className="kv-viewer__titles">
          <h2 className="kv-viewer__title" id={titleId}>
            {request.title}
          </h2>
          {request.subtitle !== undefined && (
            <p className="kv-viewer__subtitle" id={subtitleId}>
              {request.subtitle}
            </p>
          )}
        </div>
        <div className="kv-viewer__actions">
          {showPin && (
            <button
              type="button"
              className={`kv-tool-button kv-viewer__button${pinned ? " kv-viewer__button--pinned" : ""}`}
              title={pinned ? TEXTS.pinnedHint : TEXTS.pinHint}
              aria-pressed={pinned}
              onClick={() => {
                void viewer.togglePin();
              }}
            >
              <PinIcon filled={pinned} />
              {pinned ? TEXTS.pinned : TEXTS.pin}
            </button>
          )}
          <button
            type="button"
            className="kv-tool-button kv-viewer__button kv-viewer__button--primary"
            onClick={save}
            disabled={save === undefined || state.saving}
          >
            <SaveIcon />
            {TEXTS.savePdfOrFile}
          </button>
          {openAddress !== null && (
            <a
              className="kv-tool-button kv-viewer__button"
              href={openAddress}
              target="_blank"
              rel="noopener noreferrer"
              onClick={(event) => {
                // Web pages go to the system browser inside the host.
                if (isWebAddress(openAddress)) {
                  event.preventDefault();
                  void openInSystemBrowser(openAddress);
                }
              }}
            >
              <OpenIcon />
              {TEXTS.open}
            </a>
          )}
          <button
            type="button"
            className="kv-viewer__icon-button kv-viewer__close"
            aria-label={TEXTS.closePreview}
            title={TEXTS.closePreview}
            onClick={() => {
              viewer.close();
            }}
          >
            <CloseIcon />
          </button>
        </div>
      </header>
      {(state.message !== null || state.error !== null) && (
        <div className="kv-viewer__notices">
          {state.message !== null && (
            <p
              className="kv-viewer__notice kv-viewer__notice--success"
              role="status"
            >
              {state.message}
            </p>
          )}
          {state.error !== null && (
            <p
              className="kv-viewer__notice kv-viewer__notice--error"
              role="alert"
            >
              {state.error}
            </p>
          )}
        </div>
      )}
      <div className="kv-viewer__body">
        <Preview key={state.generation} state={state} onSave={save} />
      </div>
    </div>
  );
}

function Preview({
  state,
  onSave,
}: {
  state: DocumentViewerState;
  onSave: (() => void) | undefined;
}) {
  const { request, content, bytes, kind, saving } = state;
  if (request === null) return null;
  const filename = request.filename;
  if (state.status === "loading" && state.loadingText !== null) {
    return <Preparing text={state.loadingText} />;
  }
  if (content === null) {
    const address = state.address ?? "";
    const shownDirectly =
      (kind === "image" || kind === "audio" || kind === "video") &&
      (isWebAddress(address) || address.startsWith("blob:"));
    if (shownDirectly) {
      return <MediaPreview kind={kind} address={address} filename={filename} />;
    }
    return <p className="kv-viewer__empty">{TEXTS.noPreview}</p>;
  }
  const common = { content, bytes, filename, onSave, saving };
  switch (kind) {
    case "pdf":
      return <PdfPreview {...common} autoSaving={state.autoSaving} />;
    case "word":
      return <WordPreview {...common} />;
    case "spreadsheet":
      return (
        <SheetPreview
          {...common}
          csv={state.extension === "csv" || state.typeText.includes("csv")}
        />
      );
    case "text":
      return <TextPreview {...common} />;
    case "image":
    case "audio":
    case "video":
      return state.address === null ? null : (
        <MediaPreview kind={kind} address={state.address} filename={filename} />
      );
    case "unsupported":
      return (
        <UnsupportedCard
          filename={filename}
          text={unsupportedText(state.extension, state.typeText)}
          onSave={onSave}
          saving={saving}
        />
      );
  }
}
