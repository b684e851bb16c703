// The word processor of the practical workspace in its plain form: one
// editable page whose HTML is reported on every change. It takes a new value
// only when it differs from what it last reported, so a parent echoing the
// text back leaves the cursor where it is.
import { useLayoutEffect, useRef } from "react";

export interface PartEditorProps {
  /** The part's current text (HTML for the word processor). */
  value: string;
  readOnly: boolean;
  /** Every change, with the part's new text. */
  onChange: (text: string) => void;
}

export function WordProcessor({ value, readOnly, onChange }: PartEditorProps) {
  const page = useRef<HTMLDivElement>(null);
  const reported = useRef<string | null>(null);

  useLayoutEffect(() => {
    const element = page.current;
    if (element === null || value === reported.current) return;
    if (element.innerHTML !== value) element.innerHTML = value;
  }, [value]);

  return (
    <div
      ref={page}
      className="kv-word-page"
      role="textbox"
      aria-multiline="true"
      aria-label="Document"
      aria-readonly={readOnly}
      contentEditable={!readOnly}
      suppressContentEditableWarning
      onInput={(event) => {
        const html = event.currentTarget.innerHTML;
        reported.current = html;
        onChange(html);
      }}
    />
  );
}
