// How the Exam Room's portal names an exam or a submission from its type
// text: assignment or test, and which of the three formats it is sat in.
// These are the portal's own, stricter readings (a suffix or the bare
// format name); the player decides its engine with the wider tests of
// questionModel.ts.

export type PortalPart = "CBP" | "CBE" | "CBT";

function upper(type: string | null | undefined): string {
  return typeof type === "string" ? type.trim().toUpperCase() : "";
}

/** An assignment's type text begins with "ASSIGNMENT". */
export function isAssignmentEntry(type: string | null | undefined): boolean {
  return upper(type).startsWith("ASSIGNMENT");
}

/** The format a type text names: practical, combined, else objective. */
export function portalPart(type: string | null | undefined): PortalPart {
  const t = upper(type);
  if (t === "CBP" || t.endsWith("_CBP")) return "CBP";
  if (t === "CBE" || t.endsWith("_CBE")) return "CBE";
  return "CBT";
}

const ASSIGNMENT_LABELS: Record<PortalPart, string> = {
  CBP: "Assignment • CBP Practical",
  CBE: "Assignment • CBE Combined",
  CBT: "Assignment • CBT Objective",
};

const TEST_LABELS: Record<PortalPart, string> = {
  CBP: "CBP • Practical Exam",
  CBE: "CBE • Combined Exam",
  CBT: "CBT • Objective Exam",
};

/** The label a card shows above the title. */
export function typeLabel(type: string | null | undefined): string {
  const part = portalPart(type);
  return isAssignmentEntry(type) ? ASSIGNMENT_LABELS[part] : TEST_LABELS[part];
}
