// Focus for a modal dialog: into the dialog when it opens, and back to what
// had it before when it closes (if that is still on the page).
import { useEffect, type RefObject } from "react";

export function useDialogFocus(dialog: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const before =
      document.activeElement instanceof HTMLElement
        ? document.activeElement
        : null;
    dialog.current?.focus();
    return () => {
      if (before?.isConnected === true) before.focus();
    };
  }, [dialog]);
}
