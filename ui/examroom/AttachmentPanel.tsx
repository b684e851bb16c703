// The attachment tab of a task whose examiner demands a file: one file per
// task, read whole as a data URL, at most 10 MiB. Choosing another file
// replaces the one attached.
import { useId, useRef, useState } from "react";

import { LineIcon } from "../kit";
import { hostCommands, isHost } from "../platform";
import type { WorkAttachment } from "./playerWork";
import {
  ATTACHMENT_ACCEPT,
  ATTACHMENT_READ_FAILED_TEXT,
  ATTACHMENT_TOO_LARGE_TEXT,
  fileSizeText,
  MAX_ATTACHMENT_BYTES,
} from "./workspaceRules";
import { WorkspaceAlert } from "./WorkspaceReview";

export interface AttachmentPanelProps {
  attachment: WorkAttachment | null;
  readOnly: boolean;
  onAttach: (attachment: WorkAttachment) => void;
  onRemove: () => void;
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === "string") resolve(reader.result);
      else reject(new Error(ATTACHMENT_READ_FAILED_TEXT));
    };
    reader.onerror = () => {
      reject(reader.error ?? new Error(ATTACHMENT_READ_FAILED_TEXT));
    };
    reader.readAsDataURL(file);
  });
}

const errorText = (error: unknown) =>
  error instanceof Error ? error.message : String(error);

export function AttachmentPanel({
  attachment,
  readOnly,
  onAttach,
  onRemove,
}: AttachmentPanelProps) {
  const input = useRef<HTMLInputElement>(null);
  const inputId = useId();
  const [loading, setLoading] = useState(false);
  const [alertText, setAlertText] = useState<string | null>(null);

  const choose = async (file: File) => {
    if (file.size > MAX_ATTACHMENT_BYTES) {
      setAlertText(ATTACHMENT_TOO_LARGE_TEXT);
      return;
    }
    setLoading(true);
    try {
      const dataUrl = await readAsDataUrl(file);
      onAttach({
        name: file.name,
        dataUrl,
        size: file.size,
        type: file.type,
        uploadedAt: new Date().toISOString(),
      });
    } catch (error) {
      console.warn("[ExamPlayer] Attachment not read:", error);
      setAlertText(ATTACHMENT_READ_FAILED_TEXT);
    } finally {
      setLoading(false);
    }
  };

  // Inside the host a link never leaves the page: the file goes to Downloads.
  const download = (event: { preventDefault: () => void }) => {
    if (attachment === null || !isHost()) return;
    event.preventDefault();
    const comma = attachment.dataUrl.indexOf(",");
    const base64 = comma < 0 ? "" : attachment.dataUrl.slice(comma + 1);
    hostCommands
      .saveDownloadFile(attachment.name, base64)
      .catch((error: unknown) => {
        setAlertText(errorText(error));
      });
  };

  return (
    <section className="kv-attach" aria-label="Task File Attachment">
      <h3 className="kv-attach__title">Task File Attachment</h3>
      <p className="kv-attach__hint">
        Attach your practical work file (PDF, Word, Excel, Slide, Image, or Zip
        — max 10MB)
      </p>
      <input
        ref={input}
        id={inputId}
        className="kv-attach__input"
        type="file"
        accept={ATTACHMENT_ACCEPT}
        disabled={readOnly || loading}
        aria-label="Choose file"
        onChange={(event) => {
          const file = event.target.files?.[0];
          // The same file may be chosen again after a removal.
          event.target.value = "";
          if (file !== undefined) void choose(file);
        }}
      />
      {loading ? (
        <p className="kv-attach__loading" role="status">
          Loading file...
        </p>
      ) : attachment === null ? (
        <label
          htmlFor={inputId}
          className={`kv-attach__drop${readOnly ? " is-disabled" : ""}`}
        >
          <LineIcon className="kv-attach__icon" size={32}>
            <path d="M10 13V4M6.5 7.5L10 4l3.5 3.5M4 13v2.5h12V13" />
          </LineIcon>
          <span className="kv-attach__drop-title">
            Click to select file to upload
          </span>
          <span className="kv-attach__drop-hint">
            Supports DOCX, XLSX, PPTX, PDF, CSV, PNG, JPG (10MB max)
          </span>
        </label>
      ) : (
        <div className="kv-attach__file" data-testid="attached-file">
          <LineIcon className="kv-attach__icon" size={28}>
            <path d="M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15" />
          </LineIcon>
          <div className="kv-attach__file-text">
            <span className="kv-attach__name">{attachment.name}</span>
            <a
              className="kv-link kv-attach__download"
              href={attachment.dataUrl}
              download={attachment.name}
              rel="noopener"
              onClick={download}
            >
              Download
            </a>
            <span className="kv-attach__size">
              {fileSizeText(attachment.size)} · Attached
            </span>
          </div>
          {readOnly ? null : (
            <button
              type="button"
              className="kv-button kv-button--ghost kv-attach__remove"
              aria-label="Remove file"
              title="Remove file"
              onClick={onRemove}
            >
              <LineIcon>
                <path d="M4 6h12M8 6V4h4v2M6 6l1 10h6l1-10" />
              </LineIcon>
            </button>
          )}
        </div>
      )}
      {alertText === null ? null : (
        <WorkspaceAlert
          text={alertText}
          onClose={() => {
            setAlertText(null);
            input.current?.focus();
          }}
        />
      )}
    </section>
  );
}
