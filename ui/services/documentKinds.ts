// Which preview a document gets, decided from its file name and type, and
// which of its types may run script when a browser renders them.

export type PreviewKind =
  | "pdf"
  | "image"
  | "audio"
  | "video"
  | "word"
  | "spreadsheet"
  | "text"
  | "unsupported";

/**
 * The file name up to any "?", trimmed, lower-cased, after its last "."
 * (empty when there is none).
 */
export function fileExtension(filename: string): string {
  const name = (filename.split("?")[0] ?? "").trim().toLowerCase();
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1);
}

/** The given type, else the content's own type, lower-cased. */
export function typeText(
  mimeType: string | undefined,
  contentType: string | undefined,
): string {
  const given = mimeType?.trim() ?? "";
  return (given === "" ? (contentType ?? "") : given).trim().toLowerCase();
}

interface KindRule {
  kind: Exclude<PreviewKind, "unsupported">;
  matchesType(type: string): boolean;
  extensions: readonly string[];
}

// The first rule that matches wins.
const KIND_RULES: readonly KindRule[] = [
  {
    kind: "pdf",
    matchesType: (t) => t.includes("pdf"),
    extensions: ["pdf"],
  },
  {
    kind: "image",
    matchesType: (t) => t.startsWith("image/"),
    extensions: ["png", "jpg", "jpeg", "webp", "gif", "svg"],
  },
  {
    kind: "audio",
    matchesType: (t) => t.startsWith("audio/"),
    extensions: ["mp3", "wav", "ogg", "m4a", "aac"],
  },
  {
    kind: "video",
    matchesType: (t) => t.startsWith("video/"),
    extensions: ["mp4", "webm", "mov", "m4v"],
  },
  {
    kind: "word",
    matchesType: (t) => t.includes("wordprocessingml") || t.includes("msword"),
    extensions: ["docx"],
  },
  {
    kind: "spreadsheet",
    matchesType: (t) =>
      t.includes("spreadsheet") || t.includes("excel") || t.includes("csv"),
    extensions: ["xlsx", "xls", "csv", "ods"],
  },
  {
    kind: "text",
    matchesType: (t) => t.startsWith("text/") || t.includes("json"),
    extensions: ["txt", "md", "markdown", "json", "log", "html"],
  },
];

export function previewKind(
  filename: string,
  mimeType?: string,
  contentType?: string,
): PreviewKind {
  const extension = fileExtension(filename);
  const type = typeText(mimeType, contentType);
  for (const rule of KIND_RULES) {
    if (
      (type !== "" && rule.matchesType(type)) ||
      rule.extensions.includes(extension)
    ) {
      return rule.kind;
    }
  }
  return "unsupported";
}

const SCRIPTABLE_EXTENSIONS = new Set([
  "html",
  "htm",
  "xhtml",
  "xht",
  "shtml",
  "mht",
  "mhtml",
  "svg",
  "svgz",
  "xml",
  "xsl",
  "xslt",
  "js",
  "mjs",
]);

/**
 * Whether a browser that renders the document (in a tab, a frame or by
 * navigation) could run script in it: HTML, SVG and XML by name or type.
 * Such documents are only ever shown as text, or as an image element.
 */
export function canCarryScript(
  filename: string,
  mimeType?: string,
  contentType?: string,
): boolean {
  if (SCRIPTABLE_EXTENSIONS.has(fileExtension(filename))) return true;
  const types = [mimeType, contentType].map((t) => t?.toLowerCase() ?? "");
  return types.some((t) => /html|xml|svg|javascript|ecmascript/.test(t));
}

const MEDIA_TYPES: Readonly<Record<string, string>> = {
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  ogg: "audio/ogg",
  m4a: "audio/mp4",
  aac: "audio/aac",
  mp4: "video/mp4",
  webm: "video/webm",
  mov: "video/quicktime",
  m4v: "video/mp4",
};

export const PLAIN_TEXT_TYPE = "text/plain;charset=utf-8";
const OCTET_STREAM = "application/octet-stream";

/**
 * The type under which the document may be handed to a browser tab ("Open"):
 * its own type for PDF, pictures and media, plain text for text and for
 * anything that can carry script, and a download type for everything else.
 * Never empty, so the browser has nothing to sniff.
 */
export function openableType(
  filename: string,
  mimeType?: string,
  contentType?: string,
): string {
  if (canCarryScript(filename, mimeType, contentType)) return PLAIN_TEXT_TYPE;
  const kind = previewKind(filename, mimeType, contentType);
  const type = typeText(mimeType, contentType);
  switch (kind) {
    case "pdf":
      return "application/pdf";
    case "image":
    case "audio":
    case "video":
      return type.startsWith(`${kind}/`)
        ? type
        : (MEDIA_TYPES[fileExtension(filename)] ?? OCTET_STREAM);
    case "text":
      return PLAIN_TEXT_TYPE;
    default:
      return OCTET_STREAM;
  }
}
