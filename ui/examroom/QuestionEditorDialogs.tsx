// The question editor's dialogs: the link, symbol and equation dialogs and
// the table size picker. Each keeps Tab inside itself and closes on Escape.
import {
  useEffect,
  useId,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
  type SyntheticEvent,
} from "react";

import { CloseIcon, handleDialogKeys } from "../kit";
import {
  FORMULA_STRUCTURES,
  QUICK_SYMBOLS,
  SYMBOL_GROUPS,
  TABLE_GRID_SIZE,
  tablePickerHeading,
} from "./questionEditorTools";
import { formulaToHtml } from "./questionSanitize";

interface EditorDialogProps {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  /** Where the focus goes when the dialog opens; the dialog itself when absent. */
  initialFocus?: string;
}

function EditorDialog({
  title,
  subtitle,
  onClose,
  children,
  footer,
  wide = false,
  initialFocus,
}: EditorDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const ids = useId();

  useEffect(() => {
    const dialog = dialogRef.current;
    if (dialog === null) return;
    const first =
      initialFocus === undefined
        ? null
        : dialog.querySelector<HTMLElement>(initialFocus);
    (first ?? dialog).focus();
  }, [initialFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, dialogRef.current, onClose);
  };

  return (
    <div className="kv-qe-layer">
      <div
        className="kv-qe-layer__scrim"
        aria-hidden="true"
        onClick={onClose}
      />
      <div
        className={`kv-qe-dialog${wide ? " kv-qe-dialog--wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        {...(subtitle === undefined
          ? {}
          : { "aria-describedby": `${ids}-subtitle` })}
        ref={dialogRef}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-qe-dialog__header">
          <div>
            <h2 id={`${ids}-title`} className="kv-qe-dialog__title">
              {title}
            </h2>
            {subtitle === undefined ? null : (
              <p id={`${ids}-subtitle`} className="kv-qe-dialog__subtitle">
                {subtitle}
              </p>
            )}
          </div>
          <button
            type="button"
            className="kv-icon-button"
            aria-label="Close"
            title="Close"
            onClick={onClose}
          >
            <CloseIcon />
          </button>
        </header>
        <div className="kv-qe-dialog__body">{children}</div>
        {footer === undefined ? null : (
          <footer className="kv-qe-dialog__footer">{footer}</footer>
        )}
      </div>
    </div>
  );
}

export function LinkDialog({
  initialHref,
  error,
  onApply,
  onClose,
}: {
  initialHref: string;
  error: string | null;
  /** The typed address; empty text removes the link. */
  onApply: (typed: string) => void;
  onClose: () => void;
}) {
  const [href, setHref] = useState(initialHref);
  const fieldId = useId();
  const submit = (event: SyntheticEvent) => {
    event.preventDefault();
    onApply(href);
  };
  return (
    <EditorDialog title="Insert Link" onClose={onClose} initialFocus="input">
      <form className="kv-qe-link" onSubmit={submit}>
        <div className="kv-field">
          <label className="kv-field__label" htmlFor={fieldId}>
            URL
          </label>
          <input
            id={fieldId}
            type="text"
            inputMode="url"
            autoComplete="off"
            spellCheck={false}
            placeholder="https://example.com"
            value={href}
            aria-invalid={error === null ? undefined : true}
            onChange={(event) => {
              setHref(event.target.value);
            }}
          />
        </div>
        {error === null ? null : (
          <p className="kv-qe-dialog__error" role="alert">
            {error}
          </p>
        )}
        <div className="kv-qe-dialog__actions">
          <button
            type="button"
            className="kv-button kv-button--ghost"
            onClick={() => {
              onApply("");
            }}
          >
            Remove Link
          </button>
          <button type="submit" className="kv-button kv-button--primary">
            Apply
          </button>
        </div>
      </form>
    </EditorDialog>
  );
}

export function SymbolDialog({
  onPick,
  onClose,
}: {
  onPick: (symbol: string) => void;
  onClose: () => void;
}) {
  return (
    <EditorDialog
      title="Insert Symbol"
      onClose={onClose}
      wide
      initialFocus=".kv-qe-symbol"
    >
      {SYMBOL_GROUPS.map((group) => (
        <section
          key={group.name}
          className="kv-qe-symbols"
          aria-label={group.name}
        >
          <h3 className="kv-qe-symbols__title">{group.name}</h3>
          <div className="kv-qe-symbols__grid">
            {group.symbols.map((symbol) => (
              <button
                key={symbol}
                type="button"
                className="kv-qe-symbol"
                aria-label={`Insert ${symbol}`}
                title={symbol}
                onClick={() => {
                  onPick(symbol);
                }}
              >
                {symbol}
              </button>
            ))}
          </div>
        </section>
      ))}
    </EditorDialog>
  );
}

function FormulaPreview({ latex }: { latex: string }) {
  const html = useMemo(
    () => (latex.trim() === "" ? "" : formulaToHtml(latex, true)),
    [latex],
  );
  if (html === "") {
    return (
      <p className="kv-qe-equation__empty">
        Your equation renders here as you type...
      </p>
    );
  }
  // The renderer's own markup, drawn with untrusted commands refused.
  return (
    <div
      className="kv-qe-equation__preview"
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

export function EquationDialog({
  initialLatex,
  onInsert,
  onClose,
}: {
  initialLatex: string;
  onInsert: (latex: string) => void;
  onClose: () => void;
}) {
  const [latex, setLatex] = useState(initialLatex);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const fieldId = useId();
  const append = (piece: string) => {
    setLatex((current) => current + piece);
    fieldRef.current?.focus();
  };
  const blank = latex.trim() === "";
  return (
    <EditorDialog
      title="Equation Workspace"
      subtitle="Combine formula structures and Greek/math symbols with live preview."
      onClose={onClose}
      wide
      initialFocus="textarea"
      footer={
        <>
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            type="button"
            className="kv-button kv-button--primary"
            disabled={blank}
            onClick={() => {
              onInsert(latex.trim());
            }}
          >
            Insert Equation
          </button>
        </>
      }
    >
      <div className="kv-qe-equation">
        <section className="kv-qe-equation__part" aria-label="Quick Symbols">
          <h3 className="kv-qe-equation__heading">Quick Symbols</h3>
          <div className="kv-qe-equation__chips">
            {QUICK_SYMBOLS.map((symbol) => (
              <button
                key={symbol}
                type="button"
                className="kv-qe-chip kv-qe-chip--symbol"
                aria-label={`Add ${symbol}`}
                onClick={() => {
                  append(symbol);
                }}
              >
                {symbol}
              </button>
            ))}
          </div>
        </section>
        <section
          className="kv-qe-equation__part"
          aria-label="Formula Structures"
        >
          <h3 className="kv-qe-equation__heading">Formula Structures</h3>
          <div className="kv-qe-equation__chips">
            {FORMULA_STRUCTURES.map((structure) => (
              <button
                key={structure.label}
                type="button"
                className="kv-qe-chip"
                title={structure.latex}
                onClick={() => {
                  append(structure.latex);
                }}
              >
                {structure.label}
              </button>
            ))}
          </div>
        </section>
        <div className="kv-qe-equation__part">
          <label className="kv-qe-equation__heading" htmlFor={fieldId}>
            LaTeX Expression
          </label>
          <textarea
            id={fieldId}
            ref={fieldRef}
            className="kv-qe-equation__source"
            rows={3}
            spellCheck={false}
            placeholder="e.g. \frac{-b \pm \sqrt{b^2 - 4ac}}{2a}"
            value={latex}
            onChange={(event) => {
              setLatex(event.target.value);
            }}
            onKeyDown={(event) => {
              if (
                event.key === "Enter" &&
                (event.ctrlKey || event.metaKey) &&
                !blank
              ) {
                event.preventDefault();
                onInsert(latex.trim());
              }
            }}
          />
        </div>
        <section
          className="kv-qe-equation__part"
          aria-label="Live Preview"
          aria-live="polite"
        >
          <h3 className="kv-qe-equation__heading">Live Preview</h3>
          <div className="kv-qe-equation__stage">
            <FormulaPreview latex={latex} />
          </div>
        </section>
      </div>
    </EditorDialog>
  );
}

/** The table size picker: hover or arrow keys choose the size, click or Enter inserts. */
export function TablePicker({
  onPick,
  onClose,
}: {
  onPick: (rows: number, cols: number) => void;
  onClose: () => void;
}) {
  const [size, setSize] = useState<{ rows: number; cols: number } | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const ids = useId();

  useEffect(() => {
    gridRef.current?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const current = size ?? { rows: 1, cols: 1 };
    const clamp = (n: number) => Math.min(TABLE_GRID_SIZE, Math.max(1, n));
    const moves: Record<string, { rows: number; cols: number }> = {
      ArrowRight: { rows: current.rows, cols: clamp(current.cols + 1) },
      ArrowLeft: { rows: current.rows, cols: clamp(current.cols - 1) },
      ArrowDown: { rows: clamp(current.rows + 1), cols: current.cols },
      ArrowUp: { rows: clamp(current.rows - 1), cols: current.cols },
    };
    const move = moves[event.key];
    if (move !== undefined) {
      event.preventDefault();
      setSize(size === null ? current : move);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onPick(current.rows, current.cols);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "Tab") {
      onClose();
    }
  };

  const cells = [];
  for (let row = 1; row <= TABLE_GRID_SIZE; row++) {
    for (let col = 1; col <= TABLE_GRID_SIZE; col++) {
      const lit = size !== null && row <= size.rows && col <= size.cols;
      cells.push(
        <div
          key={`${row}-${col}`}
          className={`kv-qe-grid__cell${lit ? " kv-qe-grid__cell--lit" : ""}`}
          data-rows={row}
          data-cols={col}
          onMouseEnter={() => {
            setSize({ rows: row, cols: col });
          }}
          onClick={() => {
            onPick(row, col);
          }}
        />,
      );
    }
  }

  return (
    <div className="kv-qe-popover" role="presentation">
      <div
        className="kv-qe-popover__scrim"
        aria-hidden="true"
        onClick={onClose}
      />
      <div className="kv-qe-popover__panel">
        <p
          id={`${ids}-heading`}
          className="kv-qe-popover__heading"
          aria-live="polite"
        >
          {tablePickerHeading(size)}
        </p>
        <div
          ref={gridRef}
          className="kv-qe-grid"
          role="group"
          tabIndex={0}
          aria-labelledby={`${ids}-heading`}
          aria-describedby={`${ids}-hint`}
          onKeyDown={onKeyDown}
          onMouseLeave={() => {
            setSize(null);
          }}
        >
          {cells}
        </div>
        <p id={`${ids}-hint`} className="kv-qe-popover__hint">
          Hover to select grid size, click to insert.
        </p>
      </div>
    </div>
  );
}
