import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import {
  DOCX_EXTRACT_FAILED,
  importCombinedPaper,
  importObjectivePaper,
  importPaperText,
  importPracticalPaper,
  importWordPaper,
  wordHtmlToText,
  type ImportedItem,
  type ImportResult,
} from "./paperImport";
import { samplePaperName, samplePaperText } from "./samplePapers";

const fixture = (name: string) => join(import.meta.dirname, "fixtures", name);
const text = (name: string) => readFileSync(fixture(name), "utf8");
function bytes(name: string): ArrayBuffer {
  const file = readFileSync(fixture(name));
  return file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength);
}

/** An item in one line: type, body, options with the correct one starred, file. */
function brief(item: ImportedItem): string {
  const options = item.options
    .map((o) => `${o.label}${o.isCorrect ? "*" : ""}=${o.body}`)
    .join(" | ");
  const file = item.filePrompt === null ? "" : ` [file: ${item.filePrompt}]`;
  return `${item.questionType} ${item.body}${options === "" ? "" : ` :: ${options}`}${file}`;
}

const problems = (result: ImportResult) =>
  result.problems.map((p) => `${p.line}: ${p.message}`);

const OBJECTIVE_ITEMS = [
  "MCQ What is the capital of Nigeria? :: A=Lagos | B*=Abuja | C=Ibadan | D=Kano",
  "MCQ Which gas do plants absorb during photosynthesis? :: A=Oxygen | B=Nitrogen | C*=Carbon dioxide | D=Hydrogen",
  "MCQ Which of these is a mammal? :: A=Shark | B=Frog | C=Eagle | D*=Whale",
  "MCQ A trader buys 12.5 kg of rice at N800 per kg. What does she pay? :: A*=N10,000 | B=N9,600 | C=N12,500 | D=N8,000 in total",
  "MCQ Which colour is a primary colour of light? :: A=Red | B=Blue | C*=Green | D=Yellow",
  "MCQ Which organ pumps blood? :: A*=Heart | C=Lungs",
  "MCQ Which is a noble gas? :: A*=Helium | B=Oxygen | C=Hydrogen",
  "MCQ Which animal lays eggs? B. Hen :: A*=Cow | C=Goat | D=Dog",
  "MCQ Choose the odd one out. :: A=Square | B=Circle | B=Triangle | C=Rectangle | D*=Sphere",
  "MCQ Which is the closest star to the Earth? :: A*=The Sun | B=Sirius | C=Polaris | D=Vega",
];

const OBJECTIVE_PROBLEMS = [
  '34: Question "Which organ pumps blood?..." is missing option B (found A, C).',
  '39: Question "Which is a noble gas?..." has only 3 options (A, B, C).',
  '45: Answer "D" doesn\'t match any option in "Name the largest planet...."',
  '50: Question "Water boils at what temperature at sea l..." is missing an Answer line.',
  '54: Question "Which of these is a vertebrate?..." has fewer than 2 options.',
  "58: Question has no body text.",
  '63: Question "Which animal lays eggs? B. Hen..." is missing option B (found A, C, D). Option B looks merged into the question text. Fix it before importing.',
  '69: Question "Choose the odd one out...." repeats option label(s) B.',
];

const COMBINED_ITEMS = [
  "MCQ What is the capital of Nigeria? :: A=Lagos | B*=Abuja | C=Ibadan | D=Kano",
  "MCQ Which device is an input device? :: A=Monitor | B=Printer | C*=Keyboard | D=Speaker",
  "PRACTICAL Design a relational database schema for a school library management system with Books, Members, and Loans. [file: Upload your SQL script or diagram PDF]",
  // Lettered lines in the practical section are part of the task.
  "PRACTICAL Sort the list below in Excel and explain the steps. A. Names B. Scores",
  "PRACTICAL Explain normalisation with an example.",
  "PRACTICAL Draw the flowchart of a bubble sort. [file: Upload a PNG of the flowchart]",
  "MCQ Which key saves a document? :: A*=Ctrl+S | B=Ctrl+P",
  "MCQ Which of these is a spreadsheet program? :: A*=Excel | B=Word | C=PowerPoint | D=Paint",
  // A file line makes a task even in an objective section.
  "PRACTICAL Write a short note on computer viruses. [file: Upload a .docx file]",
];

const COMBINED_PROBLEMS = [
  '15: Answer "C" doesn\'t match any option in "Which of these stores data permanently?..."',
  '20: Question "The brain of the computer is the..." is missing an Answer line.',
  '46: Question "Which key saves a document?..." has only 2 options (A, B).',
];

describe("objective importer", () => {
  it("reads a teacher's paper with every rejection and warning", () => {
    const result = importObjectivePaper(text("objective-paper.txt"));
    expect(result.items.map(brief)).toEqual(OBJECTIVE_ITEMS);
    expect(problems(result)).toEqual(OBJECTIVE_PROBLEMS);
    expect(result.items.every((item) => item.filePrompt === null)).toBe(true);
  });

  it.each([
    [
      "answer before any question is ignored",
      "Answer: A\n1. Q\nA. x\nB. y\nAnswer: B",
      ["MCQ Q :: A=x | B*=y"],
      ['2: Question "Q..." has only 2 options (A, B).'],
    ],
    // "12.5" is a decimal, so it continues the body instead of starting a question.
    [
      "decimal line",
      "1. Mass?\n12.5 kg of rice\nA. x\nB. y\nAns: a",
      ["MCQ Mass? 12.5 kg of rice :: A*=x | B=y"],
      ['1: Question "Mass? 12.5 kg of rice..." has only 2 options (A, B).'],
    ],
    // A loose number starts a question only once the open one has its answer.
    [
      "loose start before the answer",
      "1. Count\n2 apples\nA. 2\nB. 3\nAnswer=A",
      ["MCQ Count 2 apples :: A*=2 | B=3"],
      ['1: Question "Count 2 apples..." has only 2 options (A, B).'],
    ],
    [
      "answer letter in parentheses and spacing",
      "1) Q\n(A) x\n(B) y\nC) z\nD: w\ncorrect   answer :  (b)",
      ["MCQ Q :: A=x | B*=y | C=z | D=w"],
      [],
    ],
    // The loose option form needs the next letter: "D" after "A" is text.
    [
      "loose option out of turn",
      "1. Q\nA. x\nD y\nB y\nAnswer: A",
      ["MCQ Q :: A*=x D y | B=y"],
      ['1: Question "Q..." has only 2 options (A, B).'],
    ],
    // An inline split needs every part; otherwise option A keeps its text.
    [
      "inline split with an empty part",
      "1. Q\nA. one B. C. three D. four\nB. two\nAnswer: B",
      ["MCQ Q :: A=one B. C. three D. four | B*=two"],
      ['1: Question "Q..." has only 2 options (A, B).'],
    ],
    [
      "options out of order are sorted",
      "1. Q\nB. two\nA. one\nAnswer: A",
      ["MCQ Q :: A*=one | B=two"],
      ['1: Question "Q..." has only 2 options (A, B).'],
    ],
    ["no question at all", "Just a title\n\nAnd notes", [], []],
  ])("%s", (_name, input, items, messages) => {
    const result = importObjectivePaper(input);
    expect(result.items.map(brief)).toEqual(items);
    expect(problems(result)).toEqual(messages);
  });

  it("keeps 40 characters of a long body in its messages", () => {
    const body =
      "Which of the following statements about the water cycle is correct";
    expect(problems(importObjectivePaper(`1. ${body}\nA. x\nB. y`))).toEqual([
      `1: Question "${body.slice(0, 40)}..." is missing an Answer line.`,
    ]);
  });
});

describe("practical importer", () => {
  it("reads tasks with their file lines", () => {
    const result = importPracticalPaper(text("practical-paper.txt"));
    expect(result.items.map(brief)).toEqual([
      "PRACTICAL Using Microsoft Excel, create a payroll worksheet calculating Gross Pay, Tax (7.5%), Pension (8%), and Net Pay. [file: Upload your completed payroll workbook as a .xlsx file]",
      "PRACTICAL Write a short HTML & CSS profile card. It must show the student's name and class badge. [file: Upload your code as a .html file]",
      "PRACTICAL Design a poster for the inter-house sports. [file: A PDF or PNG image of the poster]",
      "PRACTICAL Type a formal letter to the principal requesting a new laboratory. [file: Upload the letter as a .docx file]",
    ]);
    expect(problems(result)).toEqual([
      "15: Practical task has no instruction or question body.",
    ]);
  });

  it("does not start a task at a decimal or a time", () => {
    const result = importPracticalPaper(
      "1. Plot the readings below.\n12.5 cm at 10 s\n10:30 was the start\nTask 2: Label the axes",
    );
    expect(result.items.map(brief)).toEqual([
      "PRACTICAL Plot the readings below. 12.5 cm at 10 s 10:30 was the start",
      "PRACTICAL Label the axes",
    ]);
  });

  it("gives an empty file line no file prompt", () => {
    expect(
      importPracticalPaper("1. Draw a map\nFile:").items.map(brief),
    ).toEqual(["PRACTICAL Draw a map"]);
  });
});

describe("combined importer", () => {
  it("reads sections, tags and file lines", () => {
    const result = importCombinedPaper(text("combined-paper.txt"));
    expect(result.items.map(brief)).toEqual(COMBINED_ITEMS);
    expect(problems(result)).toEqual(COMBINED_PROBLEMS);
  });

  it.each([
    // Without sections: two options and an answer make a question, none a task.
    [
      "untagged items decide by their content",
      "1. Explain RAM.\n2. Pick one\nA. x\nB. y\nAnswer: A",
      ["PRACTICAL Explain RAM.", "MCQ Pick one :: A*=x | B=y"],
      ['2: Question "Pick one..." has only 2 options (A, B).'],
    ],
    [
      "a long line is no header",
      `SECTION B: ${"practical ".repeat(8)}\n1. Pick\nA. x\nB. y\nAnswer: A`,
      ["MCQ Pick :: A*=x | B=y"],
      ['2: Question "Pick..." has only 2 options (A, B).'],
    ],
    [
      "dashes open a section",
      "--- practical work ---\n1. Draw\nA. label it",
      ["PRACTICAL Draw A. label it"],
      [],
    ],
    // A loose number after a task with no options starts the next task.
    [
      "loose numbers in a practical section",
      "SECTION II: TASKS\n1 Type a letter\n2 Draw a chart",
      ["PRACTICAL Type a letter", "PRACTICAL Draw a chart"],
      [],
    ],
    [
      "tagged objective in a practical section",
      "Section B - practical\n1. [cbt] Pick\nA. x\nB. y\nAnswer: B",
      [],
      ['2: Question "Pick A. x B. y..." has fewer than 2 options.'],
    ],
    [
      "an empty item is dropped",
      "1.\n2. Write an essay",
      ["PRACTICAL Write an essay"],
      [],
    ],
  ])("%s", (_name, input, items, messages) => {
    const result = importCombinedPaper(input);
    expect(result.items.map(brief)).toEqual(items);
    expect(problems(result)).toEqual(messages);
  });
});

describe("Word papers", () => {
  it.each([
    ["objective-paper.docx", "CBT", OBJECTIVE_ITEMS, OBJECTIVE_PROBLEMS],
    ["combined-paper.docx", "CBE", COMBINED_ITEMS, COMBINED_PROBLEMS],
  ] as const)(
    "%s reads like its text",
    async (name, format, items, messages) => {
      const result = await importWordPaper(format, bytes(name));
      expect(result.items.map(brief)).toEqual(items);
      // Lines count the document's own lines; the messages are the text's.
      expect(result.problems.map((p) => p.message)).toEqual(
        messages.map((m) => m.replace(/^\d+: /, "")),
      );
      expect(result.problems.every((p) => p.line > 0)).toBe(true);
    },
  );

  it.each([
    ["a zip without a document", bytes("not-a-document.docx")],
    ["bytes that are no zip", new TextEncoder().encode("1. Q\nA. x").buffer],
    ["no bytes", new ArrayBuffer(0)],
  ])("refuses %s with one problem", async (_name, input) => {
    expect(await importWordPaper("CBT", input)).toEqual({
      items: [],
      problems: [{ line: 0, message: DOCX_EXTRACT_FAILED }],
    });
  });

  it("turns converted HTML into lines", () => {
    expect(
      wordHtmlToText(
        "<h1>Paper</h1><p>1. A &lt; B &amp; C?<br />A. yes<br/>B. no</p><table><tr><td>Answer: A</td></tr></table>",
      ).split("\n"),
    ).toEqual([
      "Paper",
      "1. A < B & C?",
      "A. yes",
      "B. no",
      "Answer: A",
      "",
      "",
      "",
    ]);
  });
});

describe("sample papers", () => {
  it.each([
    ["CBT", "sample_mcq_questions", ["MCQ", "MCQ"]],
    ["CBP", "sample_practical_tasks", ["PRACTICAL", "PRACTICAL"]],
    ["CBE", "sample_combined_cbe_questions", ["MCQ", "PRACTICAL"]],
  ] as const)("%s imports cleanly", (format, name, types) => {
    const result = importPaperText(format, samplePaperText(format));
    expect(result.problems).toEqual([]);
    expect(result.items.map((item) => item.questionType)).toEqual(types);
    expect(samplePaperName(format)).toBe(name);
  });

  it("writes the objective sample line by line", () => {
    expect(samplePaperText("CBT").split("\n")).toEqual([
      "1. What is the capital of Nigeria?",
      "A. Lagos",
      "B. Abuja",
      "C. Ibadan",
      "D. Kano",
      "Answer: B",
      "",
      "2. Which gas do plants absorb during photosynthesis?",
      "A. Oxygen",
      "B. Nitrogen",
      "C. Carbon Dioxide",
      "D. Hydrogen",
      "Answer: C",
      "",
    ]);
  });
});
