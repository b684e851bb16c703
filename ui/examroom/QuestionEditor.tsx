// The editor in which teachers write question prompts, task instructions
// and option texts: formatted text, lists, links, tables, pictures, special
// symbols and equations. It hands out clean question HTML on every change.
import Image from "@tiptap/extension-image";
import Subscript from "@tiptap/extension-subscript";
import Superscript from "@tiptap/extension-superscript";
import {
  Table,
  TableCell,
  TableHeader,
  TableRow,
} from "@tiptap/extension-table";
import { Placeholder } from "@tiptap/extensions";
import {
  EditorContent,
  useEditor,
  useEditorState,
  type Editor,
} from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import {
  useEffect,
  useId,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";

import { LineIcon } from "../kit";
import {
  EDIT_FORMULA_EVENT,
  FormulaNode,
  type EditFormulaDetail,
} from "./formulaNode";
import {
  EquationDialog,
  LinkDialog,
  SymbolDialog,
  TablePicker,
} from "./QuestionEditorDialogs";
import {
  EDITOR_PLACEHOLDER,
  embedAdmission,
  IMAGE_TYPES,
  imageAdmission,
  LINK_INVALID,
  linkChoice,
} from "./questionEditorTools";
import { sanitizeQuestionHtml } from "./questionSanitize";

import "katex/dist/katex.min.css";
import "./QuestionEditor.css";

export interface QuestionEditorProps {
  /** The question HTML to edit. */
  value: string;
  /** Receives the editor's clean HTML on every change. */
  onChange: (html: string) => void;
  placeholder?: string;
  /** For option texts: no list buttons, a shorter writing area. */
  compact?: boolean;
  /** Shows a failure to the user; without it the editor shows the message itself. */
  onError?: (message: string) => void;
  /** Uploads a picture and returns its address; without it pictures are embedded. */
  onUploadImage?: (file: File) => Promise<string | null | undefined>;
  /** The accessible name of the writing area. */
  label?: string;
}

type OpenDialog =
  | { kind: "link"; href: string; error: string | null }
  | { kind: "symbol" }
  | { kind: "equation"; latex: string; position: number | null }
  | { kind: "table" };

/**
 * The editor's HTML as stored: clean, and without the empty paragraph the
 * editor keeps after a closing table or picture so the cursor can get there.
 */
function storedHtml(editor: Editor): string {
  const html = sanitizeQuestionHtml(editor.getHTML());
  const trimmed = html.replace(/(<p><\/p>)+$/, "");
  return trimmed === "" ? html : trimmed;
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      resolve(typeof reader.result === "string" ? reader.result : "");
    };
    reader.onerror = () => {
      reject(reader.error ?? new Error("The picture could not be read."));
    };
    reader.readAsDataURL(file);
  });
}

const ICONS = {
  bold: <span className="kv-qe-glyph kv-qe-glyph--bold">B</span>,
  italic: <span className="kv-qe-glyph kv-qe-glyph--italic">I</span>,
  underline: <span className="kv-qe-glyph kv-qe-glyph--underline">U</span>,
  strike: <span className="kv-qe-glyph kv-qe-glyph--strike">S</span>,
  subscript: (
    <span className="kv-qe-glyph">
      x<sub>2</sub>
    </span>
  ),
  superscript: (
    <span className="kv-qe-glyph">
      x<sup>2</sup>
    </span>
  ),
  orderedList: (
    <LineIcon>
      <path d="M8 5h9M8 10h9M8 15h9" />
      <path d="M3 4h1.2v3M3 7h2.2M3 13.2c.3-.5.8-.7 1.2-.7.6 0 1 .4 1 .9 0 .9-2.2 1.6-2.2 2.6h2.2" />
    </LineIcon>
  ),
  bulletList: (
    <LineIcon>
      <path d="M8 5h9M8 10h9M8 15h9" />
      <circle cx="4" cy="5" r="1" fill="currentColor" stroke="none" />
      <circle cx="4" cy="10" r="1" fill="currentColor" stroke="none" />
      <circle cx="4" cy="15" r="1" fill="currentColor" stroke="none" />
    </LineIcon>
  ),
  link: (
    <LineIcon>
      <path d="M8.5 11.5l3-3" />
      <path d="M9.5 6.5l1.2-1.2a3 3 0 014.2 4.2l-1.2 1.2M10.5 13.5l-1.2 1.2a3 3 0 01-4.2-4.2l1.2-1.2" />
    </LineIcon>
  ),
  image: (
    <LineIcon>
      <rect x="3" y="4" width="14" height="12" rx="2" />
      <circle cx="7.5" cy="8.5" r="1.5" />
      <path d="M3.5 14.5l4-4 3 3 2-2 4 4" />
    </LineIcon>
  ),
  table: (
    <LineIcon>
      <rect x="3" y="4" width="14" height="12" rx="1.5" />
      <path d="M3 8h14M3 12h14M8 4v12M12.5 4v12" />
    </LineIcon>
  ),
  equation: <span className="kv-qe-glyph kv-qe-glyph--serif">∑𝑥</span>,
  symbol: <span className="kv-qe-glyph kv-qe-glyph--serif">Ω</span>,
  clear: (
    <LineIcon>
      <path d="M5 5h9M9.5 5l-2 10" />
      <path d="M12 12l4 4M16 12l-4 4" />
    </LineIcon>
  ),
};

interface ToolButtonProps {
  name: string;
  shortcut?: string;
  icon: ReactNode;
  pressed?: boolean;
  expanded?: boolean;
  disabled?: boolean;
  onPress: () => void;
}

export function QuestionEditor({
  value,
  onChange,
  placeholder = EDITOR_PLACEHOLDER,
  compact = false,
  onError,
  onUploadImage,
  label = "Question content",
}: QuestionEditorProps) {
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);
  const lastEmitted = useRef<string | null>(null);
  const onChangeRef = useRef(onChange);
  const rootRef = useRef<HTMLDivElement>(null);
  const ids = useId();

  useEffect(() => {
    onChangeRef.current = onChange;
  }, [onChange]);

  const editor = useEditor({
    extensions: [
      StarterKit.configure({
        codeBlock: false,
        horizontalRule: false,
        link: {
          openOnClick: false,
          autolink: true,
          linkOnPaste: true,
          defaultProtocol: "https",
          HTMLAttributes: { rel: "noopener noreferrer", target: null },
          isAllowedUri: (url) => linkChoice(url).action === "set",
        },
      }),
      Subscript,
      Superscript,
      Image.configure({ inline: true, allowBase64: true }),
      Table.configure({ resizable: false }),
      TableRow,
      TableHeader,
      TableCell,
      Placeholder.configure({ placeholder }),
      FormulaNode,
    ],
    content: sanitizeQuestionHtml(value),
    editorProps: {
      attributes: {
        class: "kv-qe__content",
        role: "textbox",
        "aria-multiline": "true",
        "aria-label": label,
        "aria-describedby": `${ids}-notice`,
      },
    },
    onUpdate: ({ editor: current }) => {
      const html = storedHtml(current);
      lastEmitted.current = html;
      onChangeRef.current(html);
    },
  });

  useEffect(() => {
    const root = rootRef.current;
    if (root === null) return;
    const onEdit = (event: Event) => {
      const { latex, position } = (event as CustomEvent<EditFormulaDetail>)
        .detail;
      setDialog({ kind: "equation", latex, position });
    };
    root.addEventListener(EDIT_FORMULA_EVENT, onEdit);
    return () => {
      root.removeEventListener(EDIT_FORMULA_EVENT, onEdit);
    };
  }, []);

  // A new value from outside replaces the content, but never under the
  // user's hands: while the editor has the focus, typing wins.
  useEffect(() => {
    if (editor.isDestroyed || editor.isFocused) return;
    const clean = sanitizeQuestionHtml(value);
    if (clean === lastEmitted.current || clean === storedHtml(editor)) return;
    editor.commands.setContent(clean, { emitUpdate: false });
    lastEmitted.current = clean;
  }, [editor, value]);

  const state = useEditorState({
    editor,
    selector: ({ editor: current }: { editor: Editor }) => ({
      bold: current.isActive("bold"),
      italic: current.isActive("italic"),
      underline: current.isActive("underline"),
      strike: current.isActive("strike"),
      subscript: current.isActive("subscript"),
      superscript: current.isActive("superscript"),
      orderedList: current.isActive("orderedList"),
      bulletList: current.isActive("bulletList"),
      link: current.isActive("link"),
      inTable: current.isActive("table"),
    }),
  });

  const fail = (message: string) => {
    if (onError !== undefined) onError(message);
    else setNotice(message);
  };

  const closeDialog = () => {
    setDialog(null);
    // Back to the text, where the cursor was.
    requestAnimationFrame(() => {
      if (!editor.isDestroyed) editor.commands.focus();
    });
  };

  const applyLink = (typed: string) => {
    const choice = linkChoice(typed);
    if (choice.action === "invalid") {
      setDialog({ kind: "link", href: typed, error: LINK_INVALID });
      return;
    }
    const chain = editor.chain().focus().extendMarkRange("link");
    if (choice.action === "remove") chain.unsetLink().run();
    else if (editor.state.selection.empty && !editor.isActive("link")) {
      chain
        .insertContent({
          type: "text",
          text: choice.href,
          marks: [{ type: "link", attrs: { href: choice.href } }],
        })
        .run();
    } else chain.setLink({ href: choice.href }).run();
    closeDialog();
  };

  const insertFormula = (latex: string) => {
    const position = dialog?.kind === "equation" ? dialog.position : null;
    const chain = editor.chain().focus();
    if (position !== null) chain.setNodeSelection(position);
    chain.insertFormula(latex).run();
    closeDialog();
  };

  const pickImage = async (file: File) => {
    const refusal = imageAdmission(file);
    if (refusal !== null) {
      fail(refusal);
      return;
    }
    setBusy(true);
    try {
      let src: string | null | undefined = null;
      if (onUploadImage !== undefined) {
        try {
          src = await onUploadImage(file);
        } catch (error) {
          console.warn(
            "[CBT] Picture upload failed; embedding it instead:",
            error,
          );
          src = null;
        }
      }
      if (src === null || src === undefined || src === "") {
        const tooLarge = embedAdmission(file);
        if (tooLarge !== null) {
          fail(tooLarge);
          return;
        }
        src = await readDataUrl(file);
      }
      if (!editor.isDestroyed) {
        editor.chain().focus().setImage({ src, alt: file.name }).run();
      }
    } catch (error) {
      console.warn("[CBT] Picture could not be inserted:", error);
      fail("The picture could not be read.");
    } finally {
      setBusy(false);
    }
  };

  const tools: (ToolButtonProps | "|")[] = [
    {
      name: "Bold",
      shortcut: "Ctrl+B",
      icon: ICONS.bold,
      pressed: state.bold,
      onPress: () => editor.chain().focus().toggleBold().run(),
    },
    {
      name: "Italic",
      shortcut: "Ctrl+I",
      icon: ICONS.italic,
      pressed: state.italic,
      onPress: () => editor.chain().focus().toggleItalic().run(),
    },
    {
      name: "Underline",
      shortcut: "Ctrl+U",
      icon: ICONS.underline,
      pressed: state.underline,
      onPress: () => editor.chain().focus().toggleUnderline().run(),
    },
    {
      name: "Strikethrough",
      shortcut: "Ctrl+Shift+S",
      icon: ICONS.strike,
      pressed: state.strike,
      onPress: () => editor.chain().focus().toggleStrike().run(),
    },
    {
      name: "Subscript",
      shortcut: "Ctrl+,",
      icon: ICONS.subscript,
      pressed: state.subscript,
      onPress: () => editor.chain().focus().toggleSubscript().run(),
    },
    {
      name: "Superscript",
      shortcut: "Ctrl+.",
      icon: ICONS.superscript,
      pressed: state.superscript,
      onPress: () => editor.chain().focus().toggleSuperscript().run(),
    },
    "|",
    ...(compact
      ? []
      : ([
          {
            name: "Numbered List",
            shortcut: "Ctrl+Shift+7",
            icon: ICONS.orderedList,
            pressed: state.orderedList,
            onPress: () => editor.chain().focus().toggleOrderedList().run(),
          },
          {
            name: "Bullet List",
            shortcut: "Ctrl+Shift+8",
            icon: ICONS.bulletList,
            pressed: state.bulletList,
            onPress: () => editor.chain().focus().toggleBulletList().run(),
          },
          "|",
        ] satisfies (ToolButtonProps | "|")[])),
    {
      name: "Insert Link",
      icon: ICONS.link,
      pressed: state.link,
      expanded: dialog?.kind === "link",
      onPress: () => {
        const href = String(editor.getAttributes("link").href ?? "");
        setDialog({ kind: "link", href, error: null });
      },
    },
    {
      name: "Insert Image (Max 2MB)",
      icon: ICONS.image,
      disabled: busy,
      onPress: () => fileRef.current?.click(),
    },
    {
      name: "Insert Table",
      icon: ICONS.table,
      expanded: dialog?.kind === "table",
      disabled: state.inTable,
      onPress: () => {
        setDialog({ kind: "table" });
      },
    },
    {
      name: "Insert Equation",
      icon: ICONS.equation,
      expanded: dialog?.kind === "equation",
      onPress: () => {
        setDialog({ kind: "equation", latex: "", position: null });
      },
    },
    {
      name: "Insert Special Symbol",
      icon: ICONS.symbol,
      expanded: dialog?.kind === "symbol",
      onPress: () => {
        setDialog({ kind: "symbol" });
      },
    },
    "|",
    {
      name: "Clear Formatting",
      icon: ICONS.clear,
      onPress: () => editor.chain().focus().unsetAllMarks().clearNodes().run(),
    },
  ];

  return (
    <div ref={rootRef} className={`kv-qe${compact ? " kv-qe--compact" : ""}`}>
      <Toolbar tools={tools} />
      <EditorContent editor={editor} className="kv-qe__surface" />
      <p id={`${ids}-notice`} className="kv-qe__notice" role="status">
        {notice}
      </p>
      <input
        ref={fileRef}
        type="file"
        hidden
        accept={IMAGE_TYPES.join(",")}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          setNotice(null);
          if (file !== undefined) void pickImage(file);
        }}
      />
      {dialog?.kind === "link" ? (
        <LinkDialog
          initialHref={dialog.href}
          error={dialog.error}
          onApply={applyLink}
          onClose={closeDialog}
        />
      ) : null}
      {dialog?.kind === "symbol" ? (
        <SymbolDialog
          onPick={(symbol) => {
            editor.chain().focus().insertContent(symbol).run();
            closeDialog();
          }}
          onClose={closeDialog}
        />
      ) : null}
      {dialog?.kind === "equation" ? (
        <EquationDialog
          initialLatex={dialog.latex}
          onInsert={insertFormula}
          onClose={closeDialog}
        />
      ) : null}
      {dialog?.kind === "table" ? (
        <TablePicker
          onPick={(rows, cols) => {
            editor
              .chain()
              .focus()
              .insertTable({ rows, cols, withHeaderRow: false })
              .run();
            closeDialog();
          }}
          onClose={closeDialog}
        />
      ) : null}
    </div>
  );
}

/**
 * The formatting buttons: one stop for Tab, arrow keys move between them,
 * and pressing one never takes the focus from the text.
 */
function Toolbar({ tools }: { tools: (ToolButtonProps | "|")[] }) {
  const [current, setCurrent] = useState(0);
  const barRef = useRef<HTMLDivElement>(null);
  const count = tools.filter((tool) => tool !== "|").length;
  const numbered = tools.map((tool, position) =>
    tool === "|"
      ? { tool, position, index: -1 }
      : {
          tool,
          position,
          index: tools.slice(0, position).filter((t) => t !== "|").length,
        },
  );

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const moves: Record<string, number> = {
      ArrowRight: (current + 1) % count,
      ArrowLeft: (current - 1 + count) % count,
      Home: 0,
      End: count - 1,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    setCurrent(next);
    const buttons =
      barRef.current?.querySelectorAll<HTMLButtonElement>("button");
    buttons?.[next]?.focus();
  };

  return (
    <div
      ref={barRef}
      className="kv-qe__toolbar"
      role="toolbar"
      aria-label="Formatting"
      onKeyDown={onKeyDown}
    >
      {numbered.map(({ tool, position, index }) => {
        if (tool === "|") {
          return (
            <span
              key={`gap-${position}`}
              className="kv-qe__divider"
              aria-hidden="true"
            />
          );
        }
        const title =
          tool.shortcut === undefined
            ? tool.name
            : `${tool.name} (${tool.shortcut})`;
        return (
          <button
            key={tool.name}
            type="button"
            className="kv-qe__tool"
            aria-label={tool.name}
            title={title}
            tabIndex={index === current ? 0 : -1}
            aria-disabled={tool.disabled === true ? true : undefined}
            {...(tool.pressed === undefined
              ? {}
              : { "aria-pressed": tool.pressed })}
            {...(tool.expanded === undefined
              ? {}
              : {
                  "aria-haspopup": "dialog" as const,
                  "aria-expanded": tool.expanded,
                })}
            onMouseDown={(event: MouseEvent) => {
              event.preventDefault();
            }}
            onFocus={() => {
              setCurrent(index);
            }}
            onClick={() => {
              if (tool.disabled !== true) tool.onPress();
            }}
          >
            {tool.icon}
          </button>
        );
      })}
    </div>
  );
}
