// The built-in sample papers, offered as text files when the portal's sample
// download fails: one for each importer, written the way the importers read.
import type { AssessmentFormat } from "./questionModel";

const OBJECTIVE_SAMPLE = [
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
];

const PRACTICAL_SAMPLE = [
  "1. Using Microsoft Excel, create a payroll worksheet calculating Gross Pay, Tax (7.5%), Pension (8%), and Net Pay.",
  "File: Upload your completed payroll workbook as a .xlsx file",
  "",
  "2. Write a short HTML & CSS profile card displaying student name, class badge, and skills list.",
  "File: Upload your code as a .html file or .zip archive",
  "",
];

const COMBINED_SAMPLE = [
  "SECTION A: MULTIPLE CHOICE QUESTIONS",
  "",
  "1. What is the capital of Nigeria?",
  "A. Lagos",
  "B. Abuja",
  "C. Ibadan",
  "D. Kano",
  "Answer: B",
  "",
  "SECTION B: PRACTICAL TASKS",
  "",
  "2. Design a relational database schema for a school library management system with Books, Members, and Loans.",
  "File: Upload your SQL script or diagram PDF",
  "",
];

/** The sample paper's text for the importer of a format. */
export function samplePaperText(format: AssessmentFormat): string {
  const lines =
    format === "CBP"
      ? PRACTICAL_SAMPLE
      : format === "CBE"
        ? COMBINED_SAMPLE
        : OBJECTIVE_SAMPLE;
  return lines.join("\n");
}

/** The file name a sample paper is offered under, without its extension. */
export function samplePaperName(format: AssessmentFormat): string {
  return format === "CBP"
    ? "sample_practical_tasks"
    : format === "CBE"
      ? "sample_combined_cbe_questions"
      : "sample_mcq_questions";
}
