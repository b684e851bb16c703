// Keeping keyboard focus inside a dialog: Tab from its last control goes to
// its first, Shift+Tab from its first (or from the dialog itself) to its last.

const FOCUSABLE =
  'a[href], button:not([disabled]), input, select, textarea, audio[controls], video[controls], [tabindex]:not([tabindex="-1"])';

/** The controls inside `root` that Tab reaches, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => !element.hasAttribute("inert"),
  );
}

/** Handles a Tab key press inside `dialog`; other keys are left alone. */
export function keepTabInside(
  event: { key: string; shiftKey: boolean; preventDefault(): void },
  dialog: HTMLElement,
): void {
  if (event.key !== "Tab") return;
  const items = focusableIn(dialog);
  const first = items[0];
  const last = items[items.length - 1];
  if (first === undefined || last === undefined) return;
  const active = document.activeElement;
  if (event.shiftKey && (active === first || active === dialog)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * Key handling of a modal dialog: Escape closes it (and goes no further),
 * Tab stays inside it.
 */
export function handleDialogKeys(
  event: {
    key: string;
    shiftKey: boolean;
    preventDefault(): void;
    stopPropagation(): void;
  },
  dialog: HTMLElement | null,
  onClose: () => void,
): void {
  if (event.key === "Escape") {
    event.stopPropagation();
    event.preventDefault();
    onClose();
    return;
  }
  if (dialog !== null) keepTabInside(event, dialog);
}
