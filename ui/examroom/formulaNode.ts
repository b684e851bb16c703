// An equation inside the question editor: an inline node that cannot be
// split or typed into, stored as an empty span with class "ql-formula" and
// its LaTeX source in data-value, and drawn by the formula renderer.
import { mergeAttributes, Node } from "@tiptap/core";
import { NodeSelection } from "@tiptap/pm/state";

import { FORMULA_CLASS, formulaToHtml } from "./questionSanitize";

/**
 * Sent, bubbling, from the editor when an equation is to be edited (a double
 * click on it, or Enter while it is selected).
 */
export const EDIT_FORMULA_EVENT = "kv-qe-edit-formula";

export interface EditFormulaDetail {
  latex: string;
  position: number;
}

function askToEdit(from: Element, detail: EditFormulaDetail): void {
  from.dispatchEvent(
    new CustomEvent(EDIT_FORMULA_EVENT, { bubbles: true, detail }),
  );
}

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    formula: {
      /** Puts an equation at the cursor, or in place of the selected one. */
      insertFormula: (latex: string) => ReturnType;
    };
  }
}

/** An equation drawn the way the editor shows it: inline, errors drawn, the source when nothing is drawn. */
export function drawFormula(target: HTMLElement, latex: string): void {
  let html = "";
  try {
    html = formulaToHtml(latex);
  } catch {
    html = "";
  }
  if (html.trim() === "") target.textContent = latex;
  else target.innerHTML = html;
}

export const FormulaNode = Node.create({
  name: "formula",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  draggable: false,

  addAttributes() {
    return {
      latex: {
        default: "",
        parseHTML: (element) => element.getAttribute("data-value") ?? "",
        renderHTML: (attributes) => ({
          "data-value": String(attributes.latex ?? ""),
        }),
      },
    };
  },

  parseHTML() {
    return [{ tag: `span.${FORMULA_CLASS}` }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["span", mergeAttributes({ class: FORMULA_CLASS }, HTMLAttributes)];
  },

  renderText({ node }) {
    return String(node.attrs.latex ?? "");
  },

  addCommands() {
    return {
      insertFormula:
        (latex) =>
        ({ commands }) =>
          commands.insertContent({ type: this.name, attrs: { latex } }),
    };
  },

  addKeyboardShortcuts() {
    return {
      // Enter on a selected equation opens it for editing.
      Enter: ({ editor }) => {
        const { selection } = editor.state;
        if (
          !(selection instanceof NodeSelection) ||
          selection.node.type.name !== this.name
        ) {
          return false;
        }
        askToEdit(editor.view.dom, {
          latex: String(selection.node.attrs.latex ?? ""),
          position: selection.from,
        });
        return true;
      },
    };
  },

  addNodeView() {
    return ({ node, getPos }) => {
      const dom = document.createElement("span");
      dom.className = `${FORMULA_CLASS} kv-qe-formula`;
      dom.setAttribute("contenteditable", "false");
      let latex = String(node.attrs.latex ?? "");
      const show = () => {
        dom.setAttribute("data-value", latex);
        dom.title = latex;
        dom.setAttribute("aria-label", `Equation ${latex}`);
        drawFormula(dom, latex);
      };
      show();
      dom.addEventListener("dblclick", (event) => {
        const position = getPos();
        if (position === undefined) return;
        event.preventDefault();
        askToEdit(dom, { latex, position });
      });
      return {
        dom,
        update: (updated) => {
          if (updated.type.name !== this.name) return false;
          const next = String(updated.attrs.latex ?? "");
          if (next !== latex) {
            latex = next;
            show();
          }
          return true;
        },
        ignoreMutation: () => true,
      };
    };
  },
});
