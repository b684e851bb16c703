// A parent for a practical editor's tests that keeps the reported text and
// hands it back as the next value, as the workspace does.
import { useState, type ComponentType } from "react";

import type { PartEditorProps } from "../WordProcessor";

export interface EchoingParentProps {
  initial?: string;
  readOnly?: boolean;
  onChange?: (text: string) => void;
}

/** The editor mounted under a parent that echoes every change back. */
export function echoingParent(Editor: ComponentType<PartEditorProps>) {
  return function EchoingParent({
    initial = "",
    readOnly = false,
    onChange,
  }: EchoingParentProps) {
    const [value, setValue] = useState(initial);
    return (
      <Editor
        value={value}
        readOnly={readOnly}
        onChange={(text) => {
          setValue(text);
          onChange?.(text);
        }}
      />
    );
  };
}
