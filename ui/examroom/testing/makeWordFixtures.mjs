// @ts-check
// Writes the Word papers in ../fixtures from the text papers there, the way a
// teacher's word processor would lay them out: one paragraph per line, the
// school's name in bold, question numbers in runs of their own, and the
// options of the first question in one paragraph with line breaks. Also a
// .docx that is a zip but no Word document. The files are committed; run
// `node examroom/testing/makeWordFixtures.mjs` in ui/ after changing a text
// paper. The same input always gives the same bytes.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import JSZip from "jszip";

const here = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const FIXED_DATE = new Date(Date.UTC(2026, 0, 5, 8, 0, 0));

const escapeXml = (/** @type {string} */ text) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const run = (/** @type {string} */ text, bold = false) =>
  `<w:r>${bold ? "<w:rPr><w:b/></w:rPr>" : ""}<w:t xml:space="preserve">${escapeXml(text)}</w:t></w:r>`;

/** One line of the paper as a paragraph. */
function paragraph(/** @type {string} */ line, index = 0) {
  if (line === "") return "<w:p/>";
  if (index === 0)
    return `<w:p><w:pPr><w:jc w:val="center"/></w:pPr>${run(line, true)}</w:p>`;
  const numbered = /^(\d+[.):]?)(\s.*)$/.exec(line);
  if (numbered !== null) {
    return `<w:p>${run(numbered[1] ?? "", true)}${run(numbered[2] ?? "")}</w:p>`;
  }
  return `<w:p>${run(line)}</w:p>`;
}

/** @param {string} text */
function documentXml(text) {
  const lines = text.replace(/\n$/, "").split("\n");
  /** @type {string[]} */
  const body = [];
  for (let index = 0; index < lines.length; index++) {
    const line = lines[index] ?? "";
    // The first question's options share one paragraph, split by line breaks.
    if (/^A\. /.test(line) && !body.some((p) => p.includes("<w:br/>"))) {
      const options = [];
      while (/^[A-D]\. /.test(lines[index] ?? ""))
        options.push(lines[index++] ?? "");
      index--;
      body.push(
        `<w:p>${options.map((option) => run(option)).join("<w:r><w:br/></w:r>")}</w:p>`,
      );
      continue;
    }
    body.push(paragraph(line, index));
  }
  return (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
    `<w:body>${body.join("")}<w:sectPr/></w:body></w:document>`
  );
}

const CONTENT_TYPES =
  '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
  '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
  '<Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
  "</Types>";

const ROOT_RELS =
  '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
  '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
  "</Relationships>";

/** @param {Record<string, string>} files */
async function zip(files) {
  const archive = new JSZip();
  for (const [name, content] of Object.entries(files)) {
    archive.file(name, content, { date: FIXED_DATE, createFolders: false });
  }
  return archive.generateAsync({ type: "nodebuffer", compression: "DEFLATE" });
}

for (const name of ["objective-paper", "combined-paper"]) {
  const text = readFileSync(join(here, `${name}.txt`), "utf8");
  const bytes = await zip({
    "[Content_Types].xml": CONTENT_TYPES,
    "_rels/.rels": ROOT_RELS,
    "word/document.xml": documentXml(text),
  });
  writeFileSync(join(here, `${name}.docx`), bytes);
}

writeFileSync(
  join(here, "not-a-document.docx"),
  await zip({
    "notes.txt":
      "This archive was renamed from .zip; it holds no Word document.\n",
  }),
);
