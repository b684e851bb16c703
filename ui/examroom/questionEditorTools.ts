// The question editor's fixed palettes and its small rules: the symbols and
// formula structures it offers, the image size limits, the table picker's
// heading and the link address check.

export const EDITOR_PLACEHOLDER = "Type question or answer content...";

export interface SymbolGroup {
  name: string;
  symbols: readonly string[];
}

const list = (text: string): string[] => text.split(" ");

/** The Greek letters from `first` to `last`, without the final sigma and the unused capital. */
function greek(first: string, last: string): string[] {
  const letters: string[] = [];
  for (let code = first.charCodeAt(0); code <= last.charCodeAt(0); code++) {
    if (code !== 0x3c2 && code !== 0x3a2)
      letters.push(String.fromCharCode(code));
  }
  return letters;
}

export const SYMBOL_GROUPS: readonly SymbolGroup[] = [
  {
    name: "Math",
    symbols: list(
      "± ÷ × √ ≠ ≈ ≤ ≥ ≡ ∞ π ° ‰ ¾ ½ ¼ ∑ ∏ ∫ ∂ ∇ ∆ µ Ω ⊕ ⊗ ∅ ∈ ∉ λ θ σ φ ψ ω",
    ),
  },
  { name: "Arrows", symbols: list("← ↑ → ↓ ↔ ↕ ⇒ ⇔") },
  {
    name: "General",
    symbols: [
      ...list("© ® ™ § ¶ † ‡ • … ′ ″ ‣"),
      ...greek("α", "ω"),
      ...greek("Α", "Ω"),
    ],
  },
  { name: "Currency", symbols: list("$ € £ ¥ ₦ ¢ ¤ ƒ") },
];

/** Characters the equation workspace appends to the expression. */
export const QUICK_SYMBOLS: readonly string[] = list(
  "± ≠ ≤ ≥ ≈ × ÷ ∞ π α β θ λ ∆ →",
);

export interface FormulaStructure {
  label: string;
  latex: string;
}

export const FORMULA_STRUCTURES: readonly FormulaStructure[] = [
  { label: "Fraction", latex: "\\frac{num}{den}" },
  { label: "Fraction (Full Power)", latex: "\\frac{a^{n}}{b^{m}}" },
  { label: "Fraction (Num Power)", latex: "\\frac{a^{n}}{b}" },
  { label: "Fraction (Den Power)", latex: "\\frac{a}{b^{n}}" },
  { label: "Square Root", latex: "\\sqrt{x}" },
  { label: "N-th Root", latex: "\\sqrt[n]{x}" },
  { label: "Power", latex: "^{y}" },
  { label: "Subscript", latex: "_{y}" },
  { label: "Brackets", latex: "\\left( x \\right)" },
  { label: "Integral", latex: "\\int_{a}^{b}" },
  { label: "Summation", latex: "\\sum_{i=1}^{n}" },
  { label: "Product", latex: "\\prod_{i=1}^{n}" },
  {
    label: "Matrix (2x2)",
    latex: "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
  },
  {
    label: "Matrix (3x3)",
    latex:
      "\\begin{pmatrix} a & b & c \\\\ d & e & f \\\\ g & h & i \\end{pmatrix}",
  },
  { label: "Vector (Row)", latex: "\\begin{pmatrix} a & b & c \\end{pmatrix}" },
  {
    label: "Vector (Col)",
    latex: "\\begin{pmatrix} a \\\\ b \\\\ c \\end{pmatrix}",
  },
  {
    label: "Square Matrix",
    latex: "\\begin{bmatrix} a & b \\\\ c & d \\end{bmatrix}",
  },
  { label: "Log", latex: "\\log_{b} x" },
  { label: "Trig", latex: "\\sin\\theta" },
  { label: "Vector", latex: "\\vec{v}" },
  { label: "Overline", latex: "\\overline{x}" },
];

export const IMAGE_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const IMAGE_MAX_BYTES = 10 * 1024 * 1024;
export const EMBED_MAX_BYTES = 2 * 1024 * 1024;

export const IMAGE_TOO_LARGE = "Image too large. Maximum size is 10MB.";
export const EMBED_TOO_LARGE =
  "Offline diagram embeds must be under 2MB. Connect online for automatic compression.";
export const IMAGE_WRONG_TYPE =
  "Only PNG, JPEG and WebP pictures can be inserted.";

/** What happens to a picked picture before any upload is tried. */
export function imageAdmission(file: {
  size: number;
  type: string;
}): string | null {
  if (!(IMAGE_TYPES as readonly string[]).includes(file.type))
    return IMAGE_WRONG_TYPE;
  if (file.size > IMAGE_MAX_BYTES) return IMAGE_TOO_LARGE;
  return null;
}

/** Whether a picture may be embedded in the question itself. */
export function embedAdmission(file: { size: number }): string | null {
  return file.size > EMBED_MAX_BYTES ? EMBED_TOO_LARGE : null;
}

export const TABLE_GRID_SIZE = 10;

/** The table picker's heading for the hovered size, or its plain title. */
export function tablePickerHeading(
  size: { rows: number; cols: number } | null,
): string {
  return size === null ? "Insert Table" : `${size.rows} × ${size.cols} Table`;
}

const LINK_SCHEMES = /^(https?:|mailto:|tel:)/i;

export const LINK_INVALID =
  "Enter a web, mail or phone address such as https://example.com.";

export type LinkChoice =
  | { action: "remove" }
  | { action: "set"; href: string }
  | { action: "invalid" };

/**
 * What the link dialog does with the typed address: an empty field removes
 * the link; web, mail and phone addresses are used as they are and a bare
 * host name as a web address; anything else is refused.
 */
export function linkChoice(typed: string): LinkChoice {
  const value = typed.trim();
  if (value === "") return { action: "remove" };
  if (LINK_SCHEMES.test(value)) return { action: "set", href: value };
  if (/^[a-z][a-z0-9+.-]*:/i.test(value)) return { action: "invalid" };
  if (/^[\w-]+(\.[\w-]+)+(:\d+)?([/?#]\S*)?$/.test(value)) {
    return { action: "set", href: `https://${value}` };
  }
  return { action: "invalid" };
}
