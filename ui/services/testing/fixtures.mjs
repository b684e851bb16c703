// @ts-check
// Documents for the viewer's tests and benchmarks, written by code: PDF files
// with any number of pages, Word files (a zip of WordprocessingML parts) with
// a heading, a table, a picture and links, workbooks, PNG pictures, long
// text and HTML that carries script. Plain JavaScript, so that the unit
// tests, the end-to-end suites and the benchmarks (Node without a compiler)
// share them.
import { deflateSync } from "node:zlib";

import { utils, write } from "@e965/xlsx";

const latin1 = (/** @type {string} */ text) => Buffer.from(text, "latin1");

// ---------------------------------------------------------------- PDF

/** @param {string} text */
function pdfString(text) {
  return `(${text.replace(/[\\()]/g, (c) => `\\${c}`)})`;
}

/**
 * A PDF with `pages` US-letter pages. Each page has a coloured band with the
 * title, "Page N of M" in large type and a few lines of body text.
 *
 * @param {{ pages?: number, title?: string, width?: number, height?: number }} [options]
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function buildPdf(options = {}) {
  const {
    pages = 3,
    title = "Term report",
    width = 612,
    height = 792,
  } = options;
  /** @type {string[]} */
  const objects = [];
  const add = (/** @type {string} */ body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add("");
  const pageTree = add("");
  const font = add(
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  );
  const bold = add(
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
  );
  /** @type {number[]} */
  const kids = [];
  for (let n = 1; n <= pages; n += 1) {
    const lines = [
      "0.078 0.122 0.322 rg",
      `0 ${String(height - 96)} ${String(width)} 96 re f`,
      "1 0.839 0.2 rg",
      `0 ${String(height - 100)} ${String(width)} 4 re f`,
      "BT /F2 22 Tf 1 1 1 rg",
      `48 ${String(height - 58)} Td ${pdfString(title)} Tj ET`,
      "BT /F2 40 Tf 0.08 0.1 0.16 rg",
      `48 ${String(height - 180)} Td ${pdfString(`Page ${String(n)} of ${String(pages)}`)} Tj ET`,
      "BT /F1 12 Tf 0.24 0.27 0.33 rg 16 TL",
      `48 ${String(height - 230)} Td`,
    ];
    for (let line = 1; line <= 12; line += 1) {
      lines.push(
        `${pdfString(`Line ${String(line)}: continuous assessment, examination and attendance summary.`)} '`,
      );
    }
    lines.push("ET");
    lines.push("0.886 0.902 0.929 RG 1 w");
    lines.push(`48 60 m ${String(width - 48)} 60 l S`);
    lines.push(
      `BT /F1 9 Tf 0.46 0.5 0.56 rg 48 44 Td ${pdfString(`Varnel Korvane test document - page ${String(n)}`)} Tj ET`,
    );
    const stream = lines.join("\n");
    const content = add(
      `<< /Length ${String(latin1(stream).length)} >>\nstream\n${stream}\nendstream`,
    );
    kids.push(
      add(
        `<< /Type /Page /Parent ${String(pageTree)} 0 R /MediaBox [0 0 ${String(width)} ${String(height)}] ` +
          `/Resources << /Font << /F1 ${String(font)} 0 R /F2 ${String(bold)} 0 R >> >> /Contents ${String(content)} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${String(pageTree)} 0 R >>`;
  objects[pageTree - 1] =
    `<< /Type /Pages /Kids [${kids.map((k) => `${String(k)} 0 R`).join(" ")}] /Count ${String(pages)} >>`;

  let out = "%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n";
  /** @type {number[]} */
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(latin1(out).length);
    out += `${String(i + 1)} 0 obj\n${body}\nendobj\n`;
  });
  const xref = latin1(out).length;
  out += `xref\n0 ${String(objects.length + 1)}\n0000000000 65535 f \n`;
  for (const offset of offsets)
    out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${String(objects.length + 1)} /Root ${String(catalog)} 0 R >>\nstartxref\n${String(xref)}\n%%EOF\n`;
  return new Uint8Array(latin1(out));
}

// ---------------------------------------------------------------- zip

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** @param {Uint8Array} bytes */
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = (CRC_TABLE[(c ^ b) & 0xff] ?? 0) ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * A zip archive of the given files, stored without compression.
 *
 * @param {Array<{ name: string, data: Uint8Array | string }>} files
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function buildZip(files) {
  /** @type {Buffer[]} */
  const parts = [];
  /** @type {Buffer[]} */
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = Buffer.from(file.name, "utf8");
    const data =
      typeof file.data === "string"
        ? Buffer.from(file.data, "utf8")
        : Buffer.from(file.data);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt16LE(0, 8); // stored
    local.writeUInt32LE(0, 10); // time and date
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    parts.push(local, name, data);

    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(0x0800, 8);
    entry.writeUInt16LE(0, 10);
    entry.writeUInt32LE(0, 12);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(data.length, 24);
    entry.writeUInt16LE(name.length, 28);
    entry.writeUInt32LE(offset, 42);
    central.push(entry, name);
    offset += local.length + name.length + data.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...parts, directory, end]));
}

// ---------------------------------------------------------------- PNG

/**
 * A PNG picture: a diagonal blend between two colours with a light grid,
 * so that scaling and cropping show.
 *
 * @param {{ width?: number, height?: number }} [options]
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function buildPng(options = {}) {
  const { width = 96, height = 64 } = options;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x += 1) {
      const t = (x / width + y / height) / 2;
      const grid = x % 32 === 0 || y % 32 === 0;
      const at = row + 1 + x * 3;
      raw[at] = grid ? 255 : Math.round(20 + t * 235);
      raw[at + 1] = grid ? 255 : Math.round(31 + t * 183);
      raw[at + 2] = grid ? 255 : Math.round(82 - t * 31);
    }
  }
  const chunk = (/** @type {string} */ type, /** @type {Buffer} */ data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  return new Uint8Array(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", header),
      chunk("IDAT", deflateSync(raw)),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

// ---------------------------------------------------------------- Word

/** @param {string} text */
function xmlText(text) {
  return text.replace(
    /[<>&"]/g,
    (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;" })[c] ?? c,
  );
}

const W_NS =
  'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' +
  'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ' +
  'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" ' +
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' +
  'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"';

/** @param {string} text @param {string} [style] */
function paragraph(text, style) {
  const props = style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : "";
  return `<w:p>${props}<w:r><w:t xml:space="preserve">${xmlText(text)}</w:t></w:r></w:p>`;
}

/** @param {string[][]} rows */
function table(rows) {
  const cells = (/** @type {string[]} */ row) =>
    row.map((c) => `<w:tc>${paragraph(c)}</w:tc>`).join("");
  return `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>${rows
    .map((row) => `<w:tr>${cells(row)}</w:tr>`)
    .join("")}</w:tbl>`;
}

/**
 * A Word (.docx) file: a heading, paragraphs, a table of scores, a picture
 * and three links (a web address on 127.0.0.1, a "javascript:" one that the
 * sanitiser must drop, and one to a bookmark further down). With `empty`, a
 * document with no content.
 *
 * @param {{ empty?: boolean, title?: string }} [options]
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function buildDocx(options = {}) {
  const { empty = false, title = "Lesson note: Photosynthesis" } = options;
  const picture = buildPng({ width: 160, height: 96 });
  const body = empty
    ? "<w:p/>"
    : [
        paragraph(title, "Heading1"),
        paragraph(
          "Plants make their own food from sunlight, water and carbon dioxide.",
        ),
        table([
          ["Student", "Test", "Exam", "Total"],
          ["Adaeze Obi", "28", "61", "89"],
          ["Tunde Bakare", "25", "54", "79"],
        ]),
        paragraph("Diagram of a leaf:"),
        `<w:p><w:r><w:drawing><wp:inline><wp:extent cx="1524000" cy="914400"/>` +
          `<wp:docPr id="1" name="Picture 1" descr="Leaf diagram"/>` +
          `<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">` +
          `<pic:pic><pic:nvPicPr><pic:cNvPr id="0" name="leaf.png" descr="Leaf diagram"/><pic:cNvPicPr/></pic:nvPicPr>` +
          `<pic:blipFill><a:blip r:embed="rIdImage"/></pic:blipFill>` +
          `<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1524000" cy="914400"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>` +
          `</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`,
        `<w:p><w:hyperlink r:id="rIdWeb"><w:r><w:t>Read the handout</w:t></w:r></w:hyperlink></w:p>`,
        `<w:p><w:hyperlink r:id="rIdScript"><w:r><w:t>Do not follow</w:t></w:r></w:hyperlink></w:p>`,
        `<w:p><w:hyperlink w:anchor="summary"><w:r><w:t>Jump to the summary</w:t></w:r></w:hyperlink></w:p>`,
        `<w:p><w:bookmarkStart w:id="0" w:name="summary"/><w:r><w:t>Summary: light energy becomes chemical energy.</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>`,
      ].join("");
  const document = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document ${W_NS}><w:body>${body}<w:sectPr/></w:body></w:document>`;
  return buildZip([
    {
      name: "[Content_Types].xml",
      data: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Default Extension="png" ContentType="image/png"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>`,
    },
    {
      name: "_rels/.rels",
      data: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>`,
    },
    { name: "word/document.xml", data: document },
    {
      name: "word/_rels/document.xml.rels",
      data: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rIdImage" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/leaf.png"/>
<Relationship Id="rIdWeb" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="http://127.0.0.1:9/handout" TargetMode="External"/>
<Relationship Id="rIdScript" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:window.__viewerScriptRan=true" TargetMode="External"/>
</Relationships>`,
    },
    { name: "word/media/leaf.png", data: picture },
  ]);
}

// ---------------------------------------------------------------- workbooks

/**
 * A workbook (.xlsx) with a "Scores" sheet of a header and `rows` data rows
 * and a small "Summary" sheet. `cellText` widens every row (for big files);
 * `sharedStrings` keeps the texts in one table, as spreadsheet programs do.
 *
 * @param {{ rows?: number, cellText?: string, sharedStrings?: boolean }} [options]
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function buildWorkbook(options = {}) {
  const { rows = 350, cellText = "", sharedStrings = false } = options;
  /** @type {Array<Array<string | number>>} */
  const scores = [["Row", "Student", "Class", "Test", "Exam", "Remark"]];
  for (let i = 1; i <= rows; i += 1) {
    scores.push([
      i,
      `Student ${String(i)}`,
      `Primary ${String((i % 6) + 1)}`,
      10 + (i % 30),
      30 + (i % 70),
      `${cellText}Remark ${String(i)}`,
    ]);
  }
  const book = utils.book_new();
  utils.book_append_sheet(book, utils.aoa_to_sheet(scores), "Scores");
  utils.book_append_sheet(
    book,
    utils.aoa_to_sheet([
      ["Class", "Students", "Average"],
      ["Primary 1", 58, 71.5],
      ["Primary 2", 61, 68.25],
    ]),
    "Summary",
  );
  const out = /** @type {ArrayBuffer} */ (
    write(book, { type: "array", bookType: "xlsx", bookSST: sharedStrings })
  );
  return new Uint8Array(out);
}

/**
 * A workbook of at least `bytes` bytes: enough rows of wide, distinct text,
 * kept in a shared-string table.
 *
 * @param {number} bytes
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function buildLargeWorkbook(bytes) {
  const cellText = "Continuous assessment remark for the term, ".repeat(3);
  const probeRows = 1000;
  const perRow =
    buildWorkbook({ rows: probeRows, cellText }).length / probeRows;
  let rows = Math.ceil(bytes / perRow);
  for (;;) {
    const book = buildWorkbook({ rows, cellText, sharedStrings: true });
    if (book.length >= bytes) return book;
    rows = Math.ceil(rows * 1.02);
  }
}

// ---------------------------------------------------------------- text

/**
 * Text longer than `chars` characters, numbered lines, ending with a marker
 * line that a bounded preview never reaches.
 *
 * @param {number} chars
 * @returns {string}
 */
export function buildLongText(chars) {
  const lines = [];
  let length = 0;
  for (let n = 1; length <= chars; n += 1) {
    const line = `${String(n).padStart(6, "0")} Attendance register entry, morning and afternoon.\n`;
    lines.push(line);
    length += line.length;
  }
  lines.push("END-OF-FILE-MARKER\n");
  return lines.join("");
}

/** An HTML page whose script and event handler mark the window when they run. */
export const SCRIPTED_HTML = `<!doctype html>
<html><head><title>Circular</title></head>
<body>
<h1>School circular</h1>
<p>Resumption is on Monday.</p>
<script>window.__viewerScriptRan = true;</script>
<img src="missing.png" onerror="window.__viewerScriptRan = true">
</body></html>
`;

/** An SVG picture whose script marks the window if it ever runs. */
export const SCRIPTED_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="120" viewBox="0 0 240 120">
<rect width="240" height="120" rx="12" fill="#141f52"/>
<circle cx="60" cy="60" r="32" fill="#ffd633"/>
<text x="110" y="68" font-family="sans-serif" font-size="22" fill="#ffffff">Crest</text>
<script>window.__viewerScriptRan = true;</script>
</svg>
`;

/**
 * A mono 16-bit PCM WAV file: a sine tone of `seconds` at 8000 samples a
 * second.
 *
 * @param {{ seconds?: number, hertz?: number }} [options]
 * @returns {Uint8Array}
 */
export function buildWav(options = {}) {
  const { seconds = 1, hertz = 440 } = options;
  const rate = 8000;
  const samples = Math.round(seconds * rate);
  const bytes = new Uint8Array(44 + samples * 2);
  const view = new DataView(bytes.buffer);
  /** @type {(offset: number, text: string) => void} */
  const ascii = (offset, text) => {
    for (let i = 0; i < text.length; i += 1)
      bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + samples * 2, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, samples * 2, true);
  for (let i = 0; i < samples; i += 1) {
    const value = Math.round(
      Math.sin((2 * Math.PI * hertz * i) / rate) * 12000,
    );
    view.setInt16(44 + i * 2, value, true);
  }
  return bytes;
}
