// The word processor's controls: the ribbon with its five tabs, the bar of
// table commands shown inside a table, and the small address prompt. Buttons
// never take the focus from the text when pressed with the mouse.
import type { Editor } from "@tiptap/react";
import { useEffect, useId, useRef, useState, type SyntheticEvent } from "react";

import { handleDialogKeys, LineIcon } from "../kit";
import {
  RibbonGroup as Group,
  RibbonSwatches as Swatches,
  RibbonTabs,
  RibbonTool as Tool,
} from "./RibbonParts";
import {
  FONT_FAMILIES,
  FONT_SIZES_PT,
  HIGHLIGHTS,
  MARGINS,
  PAGE_COLOURS,
  PARAGRAPH_STYLES,
  RIBBON_TABS,
  SYMBOLS,
  TABLE_COMMANDS,
  TABLE_SIZES,
  TEXT_COLOURS,
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_PRESETS,
  ZOOM_STEP,
  steppedZoom,
  type MarginName,
  type TableCommand,
} from "./wordTools";

// The formatting glyphs (bold B, italic I...) are the question editor's.
import "./QuestionEditor.css";

/** What the ribbon shows about the text at the cursor. */
export interface WordState {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  superscript: boolean;
  subscript: boolean;
  code: boolean;
  align: string;
  bulletList: boolean;
  orderedList: boolean;
  blockquote: boolean;
  codeBlock: boolean;
  link: boolean;
  headingLevel: number;
  fontFamily: string;
  fontSizePt: number;
  colour: string | null;
  highlight: string | null;
  inTable: boolean;
  /** The table commands that can run at the cursor. */
  tableCommands: readonly TableCommand[];
  canUndo: boolean;
  canRedo: boolean;
  canIndent: boolean;
  canOutdent: boolean;
  words: number;
  characters: number;
  paragraphs: number;
}

/** The page's look, which is not part of the document. */
export interface PageView {
  zoom: number;
  margin: MarginName;
  pageColour: string;
}

interface RibbonProps {
  editor: Editor;
  state: WordState;
  readOnly: boolean;
  view: PageView;
  onView: (view: PageView) => void;
  onLink: () => void;
  onImage: () => void;
}

export function WordRibbon(props: RibbonProps) {
  return (
    <RibbonTabs
      tabs={RIBBON_TABS}
      panel={(tab) => (
        <>
          {tab === "Home" ? <HomeTab {...props} /> : null}
          {tab === "Insert" ? <InsertTab {...props} /> : null}
          {tab === "Layout" ? <LayoutTab {...props} /> : null}
          {tab === "Review" ? <ReviewTab {...props} /> : null}
          {tab === "View" ? <ViewTab {...props} /> : null}
        </>
      )}
    />
  );
}

function HomeTab({ editor, state, readOnly }: RibbonProps) {
  const run = () => editor.chain().focus();
  const off = readOnly;
  return (
    <>
      <Group label="History">
        <Tool
          label="Undo"
          tooltip="Undo (Ctrl+Z)"
          disabled={off || !state.canUndo}
          onPress={() => run().undo().run()}
        >
          ↶
        </Tool>
        <Tool
          label="Redo"
          tooltip="Redo (Ctrl+Y)"
          disabled={off || !state.canRedo}
          onPress={() => run().redo().run()}
        >
          ↷
        </Tool>
      </Group>
      <Group label="Font" stacked>
        <div className="kv-wp-group__row">
          <select
            className="kv-wp-select"
            aria-label="Paragraph Style"
            title="Paragraph Style"
            disabled={off}
            value={state.headingLevel}
            onChange={(event) => {
              const level = Number(event.target.value);
              if (level === 0) run().setParagraph().run();
              else
                run()
                  .setHeading({ level: level as 1 | 2 | 3 | 4 })
                  .run();
            }}
          >
            {PARAGRAPH_STYLES.map((style) => (
              <option key={style.level} value={style.level}>
                {style.label}
              </option>
            ))}
            {state.headingLevel > 4 ? (
              <option value={state.headingLevel} disabled>
                {`Heading ${String(state.headingLevel)}`}
              </option>
            ) : null}
          </select>
          <select
            className="kv-wp-select"
            aria-label="Font Family"
            title="Font Family"
            disabled={off}
            value={state.fontFamily}
            onChange={(event) => {
              run().setFontFamily(event.target.value).run();
            }}
          >
            {FONT_FAMILIES.map((family) => (
              <option
                key={family}
                value={family}
                style={{ fontFamily: family }}
              >
                {family}
              </option>
            ))}
            {(FONT_FAMILIES as readonly string[]).includes(
              state.fontFamily,
            ) ? null : (
              <option value={state.fontFamily} disabled>
                {state.fontFamily}
              </option>
            )}
          </select>
          <select
            className="kv-wp-select kv-wp-select--narrow"
            aria-label="Font Size"
            title="Font Size (pt)"
            disabled={off}
            value={state.fontSizePt}
            onChange={(event) => {
              run().setFontSize(`${event.target.value}pt`).run();
            }}
          >
            {FONT_SIZES_PT.map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
            {(FONT_SIZES_PT as readonly number[]).includes(
              state.fontSizePt,
            ) ? null : (
              <option value={state.fontSizePt} disabled>
                {state.fontSizePt}
              </option>
            )}
          </select>
        </div>
        <div className="kv-wp-group__row">
          <Tool
            label="Bold"
            tooltip="Bold (Ctrl+B)"
            pressed={state.bold}
            disabled={off}
            onPress={() => run().toggleBold().run()}
          >
            <span className="kv-qe-glyph kv-qe-glyph--bold">B</span>
          </Tool>
          <Tool
            label="Italic"
            tooltip="Italic (Ctrl+I)"
            pressed={state.italic}
            disabled={off}
            onPress={() => run().toggleItalic().run()}
          >
            <span className="kv-qe-glyph kv-qe-glyph--italic">I</span>
          </Tool>
          <Tool
            label="Underline"
            tooltip="Underline (Ctrl+U)"
            pressed={state.underline}
            disabled={off}
            onPress={() => run().toggleUnderline().run()}
          >
            <span className="kv-qe-glyph kv-qe-glyph--underline">U</span>
          </Tool>
          <Tool
            label="Strikethrough"
            tooltip="Strikethrough (Ctrl+Shift+S)"
            pressed={state.strike}
            disabled={off}
            onPress={() => run().toggleStrike().run()}
          >
            <span className="kv-qe-glyph kv-qe-glyph--strike">S</span>
          </Tool>
          <Tool
            label="Superscript"
            tooltip="Superscript (Ctrl+.)"
            pressed={state.superscript}
            disabled={off}
            onPress={() => run().toggleSuperscript().run()}
          >
            <span className="kv-qe-glyph">
              x<sup>2</sup>
            </span>
          </Tool>
          <Tool
            label="Subscript"
            tooltip="Subscript (Ctrl+,)"
            pressed={state.subscript}
            disabled={off}
            onPress={() => run().toggleSubscript().run()}
          >
            <span className="kv-qe-glyph">
              x<sub>2</sub>
            </span>
          </Tool>
          <Tool
            label="Inline Code"
            tooltip="Inline Code (Ctrl+E)"
            pressed={state.code}
            disabled={off}
            className="kv-wp-tool--mono"
            onPress={() => run().toggleCode().run()}
          >
            {"</>"}
          </Tool>
        </div>
      </Group>
      <Group label="Paragraph" stacked>
        <div className="kv-wp-group__row">
          {(
            [
              [
                "left",
                "Align Left",
                "Ctrl+Shift+L",
                "M3 5h14M3 8.3h9M3 11.7h14M3 15h9",
              ],
              [
                "center",
                "Align Center",
                "Ctrl+Shift+E",
                "M3 5h14M5.5 8.3h9M3 11.7h14M5.5 15h9",
              ],
              [
                "right",
                "Align Right",
                "Ctrl+Shift+R",
                "M3 5h14M8 8.3h9M3 11.7h14M8 15h9",
              ],
              [
                "justify",
                "Justify",
                "Ctrl+Shift+J",
                "M3 5h14M3 8.3h14M3 11.7h14M3 15h14",
              ],
            ] as const
          ).map(([align, label, keys, lines]) => (
            <Tool
              key={align}
              label={label}
              tooltip={`${label} (${keys})`}
              pressed={state.align === align}
              disabled={off}
              onPress={() => run().setTextAlign(align).run()}
            >
              <LineIcon>
                <path d={lines} />
              </LineIcon>
            </Tool>
          ))}
        </div>
        <div className="kv-wp-group__row">
          <Tool
            label="Bullet List"
            tooltip="Bullet List (Ctrl+Shift+8)"
            pressed={state.bulletList}
            disabled={off}
            onPress={() => run().toggleBulletList().run()}
          >
            •≡
          </Tool>
          <Tool
            label="Numbered List"
            tooltip="Numbered List (Ctrl+Shift+7)"
            pressed={state.orderedList}
            disabled={off}
            onPress={() => run().toggleOrderedList().run()}
          >
            1≡
          </Tool>
          <Tool
            label="Decrease Indent"
            tooltip="Decrease Indent (Shift+Tab in a list)"
            disabled={off || !state.canOutdent}
            onPress={() => run().liftListItem("listItem").run()}
          >
            ⇤
          </Tool>
          <Tool
            label="Increase Indent"
            tooltip="Increase Indent (Tab in a list)"
            disabled={off || !state.canIndent}
            onPress={() => run().sinkListItem("listItem").run()}
          >
            ⇥
          </Tool>
          <Tool
            label="Blockquote"
            tooltip="Blockquote (Ctrl+Shift+B)"
            pressed={state.blockquote}
            disabled={off}
            onPress={() => run().toggleBlockquote().run()}
          >
            ❝
          </Tool>
        </div>
      </Group>
      <Group label="Text Colour">
        <Swatches
          label="Text Colour"
          swatches={TEXT_COLOURS}
          current={state.colour}
          disabled={off}
          onPick={(value) => run().setColor(value).run()}
        />
      </Group>
      <Group label="Highlight">
        <Swatches
          label="Highlight"
          swatches={HIGHLIGHTS}
          current={state.highlight}
          disabled={off}
          onPick={(value) => run().setBackgroundColor(value).run()}
        />
        <Tool
          label="Remove Highlight"
          disabled={off || state.highlight === null}
          className="kv-wp-tool--small"
          onPress={() => run().unsetBackgroundColor().run()}
        >
          ⌫
        </Tool>
      </Group>
    </>
  );
}

function InsertTab({ editor, state, readOnly, onLink, onImage }: RibbonProps) {
  const run = () => editor.chain().focus();
  const off = readOnly;
  return (
    <>
      <Group label="Tables">
        {TABLE_SIZES.map((n) => (
          <Tool
            key={n}
            label={`Insert ${String(n)}×${String(n)} Table`}
            tooltip={`Insert a ${String(n)}×${String(n)} table with a header row`}
            disabled={off || state.inTable}
            onPress={() =>
              run().insertTable({ rows: n, cols: n, withHeaderRow: true }).run()
            }
          >
            {`${String(n)}×${String(n)}`}
          </Tool>
        ))}
      </Group>
      <Group label="Elements">
        <Tool
          label="Horizontal Rule"
          disabled={off}
          onPress={() => run().setHorizontalRule().run()}
        >
          ―
        </Tool>
        <Tool
          label="Insert Link"
          pressed={state.link}
          disabled={off}
          onPress={onLink}
        >
          <LineIcon>
            <rect x="2.5" y="7" width="8" height="6" rx="3" />
            <rect x="9.5" y="7" width="8" height="6" rx="3" />
          </LineIcon>
        </Tool>
        <Tool label="Insert Image" disabled={off} onPress={onImage}>
          <LineIcon>
            <rect x="2.5" y="3.5" width="15" height="13" rx="1.5" />
            <circle cx="13" cy="7.5" r="1.3" />
            <path d="M3 15l4.5-5 3.5 4 2-2 4 3" />
          </LineIcon>
        </Tool>
        <Tool
          label="Code Block"
          tooltip="Code Block (Ctrl+Alt+C)"
          pressed={state.codeBlock}
          disabled={off}
          className="kv-wp-tool--mono"
          onPress={() => run().toggleCodeBlock().run()}
        >
          {"{ }"}
        </Tool>
      </Group>
      <Group label="Symbols">
        <div className="kv-wp-symbols">
          {SYMBOLS.map((symbol) => (
            <Tool
              key={symbol}
              label={`Insert ${symbol}`}
              disabled={off}
              className="kv-wp-tool--symbol"
              onPress={() => run().insertContent(symbol).run()}
            >
              {symbol}
            </Tool>
          ))}
        </div>
      </Group>
    </>
  );
}

function LayoutTab({ view, onView }: RibbonProps) {
  return (
    <>
      <Group label="Margins">
        {MARGINS.map((margin) => (
          <Tool
            key={margin.name}
            label={margin.name}
            tooltip={`${margin.name} margins (${String(margin.px)} px)`}
            pressed={view.margin === margin.name}
            onPress={() => {
              onView({ ...view, margin: margin.name });
            }}
          />
        ))}
      </Group>
      <Group label="Page Colour">
        {PAGE_COLOURS.map((colour) => (
          <Tool
            key={colour.value}
            label={colour.name}
            tooltip={`${colour.name} page (${colour.value})`}
            pressed={view.pageColour === colour.value}
            onPress={() => {
              onView({ ...view, pageColour: colour.value });
            }}
          >
            <span
              className="kv-wp-swatch__chip"
              style={{ background: colour.value }}
            />
            {colour.name}
          </Tool>
        ))}
      </Group>
    </>
  );
}

function ReviewTab({ editor, state, readOnly }: RibbonProps) {
  return (
    <>
      <Group label="Counts">
        <dl className="kv-wp-counts">
          <div>
            <dt>Words</dt>
            <dd>{state.words}</dd>
          </div>
          <div>
            <dt>Characters</dt>
            <dd>{state.characters}</dd>
          </div>
          <div>
            <dt>Paragraphs</dt>
            <dd>{state.paragraphs}</dd>
          </div>
        </dl>
      </Group>
      <Group label="Document">
        <Tool
          label="Select All (Ctrl+A)"
          disabled={readOnly}
          onPress={() => editor.chain().focus().selectAll().run()}
        />
        <Tool
          label="Clear Document"
          disabled={readOnly}
          onPress={() => editor.chain().focus().clearContent(true).run()}
        />
      </Group>
    </>
  );
}

function ViewTab({ view, onView }: RibbonProps) {
  const zoomTo = (zoom: number) => {
    onView({ ...view, zoom });
  };
  return (
    <Group label="Zoom">
      <Tool
        label="Zoom Out"
        tooltip={`Zoom Out (${String(ZOOM_STEP)}%)`}
        disabled={view.zoom <= ZOOM_MIN}
        onPress={() => {
          zoomTo(steppedZoom(view.zoom, -ZOOM_STEP));
        }}
      >
        −
      </Tool>
      <output className="kv-wp-zoom" aria-label="Zoom">
        {`${String(view.zoom)}%`}
      </output>
      <Tool
        label="Zoom In"
        tooltip={`Zoom In (${String(ZOOM_STEP)}%)`}
        disabled={view.zoom >= ZOOM_MAX}
        onPress={() => {
          zoomTo(steppedZoom(view.zoom, ZOOM_STEP));
        }}
      >
        +
      </Tool>
      {ZOOM_PRESETS.map((zoom) => (
        <Tool
          key={zoom}
          label={`${String(zoom)}%`}
          tooltip={`Zoom to ${String(zoom)}%`}
          pressed={view.zoom === zoom}
          onPress={() => {
            zoomTo(zoom);
          }}
        />
      ))}
    </Group>
  );
}

/** The table commands, shown while the cursor is in a table. */
export function TableBar({
  editor,
  state,
  readOnly,
}: {
  editor: Editor;
  state: WordState;
  readOnly: boolean;
}) {
  return (
    <div className="kv-wp-tablebar" role="toolbar" aria-label="Table">
      {TABLE_COMMANDS.map(([text, tooltip, command]) => (
        <Tool
          key={command}
          label={text}
          tooltip={tooltip}
          disabled={readOnly || !state.tableCommands.includes(command)}
          onPress={() => editor.chain().focus()[command]().run()}
        />
      ))}
    </div>
  );
}

/**
 * A one-line question with OK and Cancel, in the page instead of the
 * browser's own prompt: Enter answers, Escape cancels, Tab stays inside.
 */
export function WordPrompt({
  message,
  initial,
  error,
  onAnswer,
  onCancel,
}: {
  message: string;
  initial: string;
  error: string | null;
  onAnswer: (typed: string) => void;
  onCancel: () => void;
}) {
  const [typed, setTyped] = useState(initial);
  const dialogRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const ids = useId();

  useEffect(() => {
    const input = inputRef.current;
    if (input === null) return;
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }, []);

  const submit = (event: SyntheticEvent) => {
    event.preventDefault();
    onAnswer(typed);
  };

  return (
    <div className="kv-wp-prompt">
      <div
        className="kv-wp-prompt__scrim"
        aria-hidden="true"
        onClick={onCancel}
      />
      <div
        ref={dialogRef}
        className="kv-wp-prompt__box"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-message`}
        onKeyDown={(event) => {
          handleDialogKeys(event, dialogRef.current, onCancel);
        }}
      >
        <form onSubmit={submit}>
          <label
            id={`${ids}-message`}
            className="kv-wp-prompt__message"
            htmlFor={`${ids}-input`}
          >
            {message}
          </label>
          <input
            ref={inputRef}
            id={`${ids}-input`}
            className="kv-wp-prompt__input"
            type="text"
            inputMode="url"
            autoComplete="off"
            spellCheck={false}
            value={typed}
            aria-invalid={error === null ? undefined : true}
            {...(error === null ? {} : { "aria-describedby": `${ids}-error` })}
            onChange={(event) => {
              setTyped(event.target.value);
            }}
          />
          {error === null ? null : (
            <p id={`${ids}-error`} className="kv-wp-prompt__error" role="alert">
              {error}
            </p>
          )}
          <div className="kv-wp-prompt__actions">
            <button
              type="button"
              className="kv-button kv-button--secondary"
              onClick={onCancel}
            >
              Cancel
            </button>
            <button type="submit" className="kv-button kv-button--primary">
              OK
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
