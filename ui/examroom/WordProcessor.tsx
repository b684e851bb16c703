// The practical task's word processor: an A4 page with a ribbon, a bar of
// table commands and a status line. Every change is reported as clean HTML;
// links in the document open outside the application, never in its window.
import Image from "@tiptap/extension-image";
import Subscript from "@tiptap/extension-subscript";
import Superscript from "@tiptap/extension-superscript";
import {
  Table,
  TableCell,
  TableHeader,
  TableRow,
} from "@tiptap/extension-table";
import { TextAlign } from "@tiptap/extension-text-align";
import {
  BackgroundColor,
  Color,
  FontFamily,
  FontSize,
  TextStyle,
} from "@tiptap/extension-text-style";
import { CharacterCount, Placeholder } from "@tiptap/extensions";
import {
  EditorContent,
  useEditor,
  useEditorState,
  type Editor,
} from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
} from "react";

import { isHost, opener } from "../platform";
import { isKeptLinkAddress, sanitizeWordHtml } from "./wordSanitize";
import {
  TableBar,
  WordPrompt,
  WordRibbon,
  type PageView,
  type WordState,
} from "./WordRibbon";
import {
  DEFAULT_FONT,
  DEFAULT_SIZE_PT,
  IMAGE_PROMPT,
  imageAddressChoice,
  LINK_PREFILL,
  LINK_PROMPT,
  linkAddressChoice,
  MARGINS,
  PAGE_COLOURS,
  pageBox,
  TABLE_COMMANDS,
  paletteColour,
  WORD_PLACEHOLDER,
  ZOOM_START,
} from "./wordTools";

import "./WordProcessor.css";

export interface PartEditorProps {
  /** The part's current text (HTML for the word processor). */
  value: string;
  readOnly: boolean;
  /** Every change, with the part's new text (already sanitised HTML for the word processor). */
  onChange: (text: string) => void;
}

type Prompt = { kind: "link" | "image"; error: string | null };

/** A size from the text style in points; other units count as the default. */
function pointsOf(size: unknown): number {
  const match = typeof size === "string" ? /^([\d.]+)pt$/.exec(size) : null;
  return match === null ? DEFAULT_SIZE_PT : Number(match[1]);
}

function familyOf(family: unknown): string {
  if (typeof family !== "string" || family.trim() === "") return DEFAULT_FONT;
  return family.replace(/["']/g, "").trim();
}

function alignmentOf(editor: Editor): string {
  for (const align of ["center", "right", "justify"]) {
    if (editor.isActive({ textAlign: align })) return align;
  }
  return "left";
}

function headingLevelOf(editor: Editor): number {
  for (let level = 1; level <= 6; level++) {
    if (editor.isActive("heading", { level })) return level;
  }
  return 0;
}

function stateOf(editor: Editor): WordState {
  const style = editor.getAttributes("textStyle");
  const can = editor.can();
  const inTable = editor.isActive("table");
  const colour: unknown = style.color;
  const highlight: unknown = style.backgroundColor;
  return {
    bold: editor.isActive("bold"),
    italic: editor.isActive("italic"),
    underline: editor.isActive("underline"),
    strike: editor.isActive("strike"),
    superscript: editor.isActive("superscript"),
    subscript: editor.isActive("subscript"),
    code: editor.isActive("code"),
    align: alignmentOf(editor),
    bulletList: editor.isActive("bulletList"),
    orderedList: editor.isActive("orderedList"),
    blockquote: editor.isActive("blockquote"),
    codeBlock: editor.isActive("codeBlock"),
    link: editor.isActive("link"),
    headingLevel: headingLevelOf(editor),
    fontFamily: familyOf(style.fontFamily),
    fontSizePt: pointsOf(style.fontSize),
    colour: typeof colour === "string" ? paletteColour(colour) : null,
    highlight: typeof highlight === "string" ? paletteColour(highlight) : null,
    inTable,
    tableCommands: inTable
      ? TABLE_COMMANDS.map(([, , command]) => command).filter((command) =>
          can[command](),
        )
      : [],
    canUndo: can.undo(),
    canRedo: can.redo(),
    canIndent: can.sinkListItem("listItem"),
    canOutdent: can.liftListItem("listItem"),
    words: editor.storage.characterCount.words(),
    characters: editor.storage.characterCount.characters(),
    paragraphs: editor.state.doc.childCount,
  };
}

/** Opens a link with the system's handler; outside the host, in a new tab. */
async function openOutside(url: string): Promise<void> {
  if (!isHost()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  try {
    await opener.openUrl(url);
  } catch (error) {
    console.warn("[CBT] The link could not be opened:", error);
  }
}

export function WordProcessor({ value, readOnly, onChange }: PartEditorProps) {
  const [view, setView] = useState<PageView>({
    zoom: ZOOM_START,
    margin: "Normal",
    pageColour: PAGE_COLOURS[0]?.value ?? "#ffffff",
  });
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  // The text last taken from the parent or reported to it: a value equal
  // to it is the parent echoing the document back, not a new document.
  const known = useRef(value);
  const onChangeRef = useRef(onChange);
  const readOnlyRef = useRef(readOnly);
  useLayoutEffect(() => {
    onChangeRef.current = onChange;
    readOnlyRef.current = readOnly;
  });

  const editor = useEditor({
    extensions: [
      StarterKit.configure({
        link: {
          openOnClick: false,
          autolink: true,
          linkOnPaste: true,
          defaultProtocol: "https",
          isAllowedUri: (url) => isKeptLinkAddress(url),
        },
      }),
      Subscript,
      Superscript,
      TextStyle,
      Color,
      BackgroundColor,
      FontFamily,
      FontSize,
      TextAlign.configure({ types: ["heading", "paragraph"] }),
      Image.configure({ inline: true, allowBase64: true }),
      Table.configure({ resizable: false }),
      TableRow,
      TableHeader,
      TableCell,
      CharacterCount,
      Placeholder.configure({ placeholder: WORD_PLACEHOLDER }),
    ],
    editable: !readOnly,
    content: sanitizeWordHtml(value),
    editorProps: {
      // Pasted markup is cleaned before the editor shows any of it.
      transformPastedHTML: (html) => sanitizeWordHtml(html),
      attributes: () => ({
        class: "kv-wp__content",
        role: "textbox",
        "aria-multiline": "true",
        "aria-label": "Document",
        "aria-readonly": readOnlyRef.current ? "true" : "false",
      }),
    },
    onUpdate: ({ editor: current, transaction }) => {
      // Only changes made in the document count: the editor's own touches
      // after a mere click (an empty line after a closing table) do not.
      if (!transaction.docChanged || readOnlyRef.current) return;
      const html = sanitizeWordHtml(current.getHTML());
      known.current = html;
      onChangeRef.current(html);
    },
  });

  useEffect(() => {
    if (editor.isEditable !== !readOnly) editor.setEditable(!readOnly, false);
  }, [editor, readOnly]);

  useEffect(() => {
    if (value === known.current || editor.isDestroyed) return;
    known.current = value;
    editor.commands.setContent(sanitizeWordHtml(value), { emitUpdate: false });
  }, [editor, value]);

  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => stateOf(e),
  });

  const closePrompt = () => {
    setPrompt(null);
    if (!editor.isDestroyed) editor.commands.focus();
  };

  const answerPrompt = (typed: string) => {
    if (prompt === null) return;
    const choice =
      prompt.kind === "link"
        ? linkAddressChoice(typed)
        : imageAddressChoice(typed);
    if (choice.action === "refuse") {
      setPrompt({ ...prompt, error: choice.message });
      return;
    }
    const chain = editor.chain().focus();
    if (prompt.kind === "image") {
      if (choice.action === "set")
        chain.setImage({ src: choice.address }).run();
    } else if (choice.action === "remove") {
      chain.extendMarkRange("link").unsetLink().run();
    } else if (editor.state.selection.empty && !editor.isActive("link")) {
      chain
        .insertContent({
          type: "text",
          text: choice.address,
          marks: [{ type: "link", attrs: { href: choice.address } }],
        })
        .run();
    } else {
      chain.extendMarkRange("link").setLink({ href: choice.address }).run();
    }
    setPrompt(null);
  };

  // A link in the page never moves the application's window: a plain click
  // hands a kept address to the system, anything else does nothing.
  const onPageClick = (event: MouseEvent) => {
    const link =
      event.target instanceof Element ? event.target.closest("a") : null;
    if (link === null) return;
    event.preventDefault();
    const href = link.getAttribute("href");
    if (event.button === 0 && href !== null && isKeptLinkAddress(href)) {
      void openOutside(href.trim());
    }
  };

  const onPageAuxClick = (event: MouseEvent) => {
    if (event.target instanceof Element && event.target.closest("a") !== null) {
      event.preventDefault();
    }
  };

  const margin =
    MARGINS.find((entry) => entry.name === view.margin)?.px ?? MARGINS[0].px;
  const box = pageBox(view.zoom, margin);
  const pageStyle = {
    width: `${String(box.width)}px`,
    minHeight: `${String(box.minHeight)}px`,
    padding: `${String(box.padding)}px`,
    background: view.pageColour,
    "--kv-wp-zoom": String(view.zoom / 100),
  } as CSSProperties;

  return (
    <div
      className={`kv-part-editor kv-wp${readOnly ? " kv-wp--read-only" : ""}`}
    >
      <WordRibbon
        editor={editor}
        state={state}
        readOnly={readOnly}
        view={view}
        onView={setView}
        onLink={() => {
          setPrompt({ kind: "link", error: null });
        }}
        onImage={() => {
          setPrompt({ kind: "image", error: null });
        }}
      />
      {state.inTable ? (
        <TableBar editor={editor} state={state} readOnly={readOnly} />
      ) : null}
      <div className="kv-wp__canvas">
        <div
          className="kv-wp__page"
          style={pageStyle}
          data-zoom={view.zoom}
          onClick={onPageClick}
          onAuxClick={onPageAuxClick}
        >
          <EditorContent editor={editor} className="kv-wp__surface" />
        </div>
      </div>
      <footer className="kv-wp__status" aria-label="Document status">
        <span>{`Words: ${String(state.words)}`}</span>
        <span>{`Characters: ${String(state.characters)}`}</span>
        <span>{`${state.fontFamily} ${String(state.fontSizePt)}pt`}</span>
        {state.inTable ? (
          <span className="kv-wp__status-table">Inside Table</span>
        ) : null}
      </footer>
      {prompt === null ? null : (
        <WordPrompt
          key={prompt.kind}
          message={prompt.kind === "link" ? LINK_PROMPT : IMAGE_PROMPT}
          initial={
            prompt.kind === "link"
              ? String(editor.getAttributes("link").href ?? LINK_PREFILL)
              : ""
          }
          error={prompt.error}
          onAnswer={answerPrompt}
          onCancel={closePrompt}
        />
      )}
    </div>
  );
}
