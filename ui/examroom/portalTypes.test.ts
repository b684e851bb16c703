import { describe, expect, it } from "vitest";

import { isAssignmentEntry, portalPart, typeLabel } from "./portalTypes";

describe("the portal's reading of type texts", () => {
  it.each([
    // type, assignment, part, label
    ["CBT", false, "CBT", "CBT • Objective Exam"],
    ["CBP", false, "CBP", "CBP • Practical Exam"],
    ["cbe", false, "CBE", "CBE • Combined Exam"],
    ["EXAM_CBP", false, "CBP", "CBP • Practical Exam"],
    ["TEST_CBE", false, "CBE", "CBE • Combined Exam"],
    ["ASSIGNMENT_CBP", true, "CBP", "Assignment • CBP Practical"],
    ["ASSIGNMENT_CBE", true, "CBE", "Assignment • CBE Combined"],
    ["ASSIGNMENT", true, "CBT", "Assignment • CBT Objective"],
    [" assignment_cbt ", true, "CBT", "Assignment • CBT Objective"],
    // Only a suffix or the bare name counts: "CBP_EXAM" is an objective test.
    ["CBP_EXAM", false, "CBT", "CBT • Objective Exam"],
    ["PRACTICAL", false, "CBT", "CBT • Objective Exam"],
    ["HOMEWORK_ASSIGNMENT", false, "CBT", "CBT • Objective Exam"],
    [null, false, "CBT", "CBT • Objective Exam"],
    ["", false, "CBT", "CBT • Objective Exam"],
  ] as const)("%j", (type, assignment, part, label) => {
    expect(isAssignmentEntry(type)).toBe(assignment);
    expect(portalPart(type)).toBe(part);
    expect(typeLabel(type)).toBe(label);
  });
});
