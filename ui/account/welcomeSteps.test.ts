import { describe, expect, it } from "vitest";

import {
  backTarget,
  initialWelcomeStep,
  stepForRole,
  welcomeHeader,
  type SetupRole,
  type WelcomePlace,
  type WelcomeStep,
} from "./welcomeSteps";

describe("welcome steps", () => {
  it.each([
    [false, false, "guide"],
    [true, false, "question-connect"],
    [false, true, "question-connect"],
    [true, true, "question-connect"],
  ] as const)(
    "profiles %s, guide completed %s: opens at %s",
    (hasSavedProfiles, guideCompleted, expected) => {
      expect(initialWelcomeStep({ hasSavedProfiles, guideCompleted })).toBe(
        expected,
      );
    },
  );

  it.each<[WelcomeStep, number, string]>([
    ["guide", 0, "Guide 1 of 3"],
    ["guide", 1, "Guide 2 of 3"],
    ["guide", 2, "Guide 3 of 3"],
    ["guide", 7, "Guide 3 of 3"],
    ["guide", -1, "Guide 1 of 3"],
    ["question-role", 0, "Question 1 of 2"],
    ["question-owner", 0, "Question 2 of 2"],
    ["question-parent", 0, "Question 2 of 2"],
    ["question-connect", 0, "Connect School"],
  ])("header of %s (slide %d) reads %s", (step, slide, expected) => {
    expect(welcomeHeader(step, slide)).toBe(expected);
  });

  it.each<[SetupRole, WelcomeStep]>([
    ["owner", "question-owner"],
    ["member", "question-connect"],
    ["parent", "question-parent"],
  ])("the %s answer opens %s", (role, expected) => {
    expect(stepForRole(role)).toBe(expected);
  });

  it.each<[WelcomePlace, SetupRole | null, WelcomePlace | null]>([
    [{ step: "guide", slide: 0 }, null, null],
    [{ step: "guide", slide: 2 }, null, { step: "guide", slide: 1 }],
    [{ step: "guide", slide: 1 }, "owner", { step: "guide", slide: 0 }],
    [{ step: "question-role", slide: 0 }, null, { step: "guide", slide: 2 }],
    [
      { step: "question-owner", slide: 0 },
      "owner",
      { step: "question-role", slide: 0 },
    ],
    [
      { step: "question-parent", slide: 0 },
      "parent",
      { step: "question-role", slide: 0 },
    ],
    [
      { step: "question-connect", slide: 0 },
      "owner",
      { step: "question-owner", slide: 0 },
    ],
    [
      { step: "question-connect", slide: 0 },
      "parent",
      { step: "question-parent", slide: 0 },
    ],
    [
      { step: "question-connect", slide: 0 },
      "member",
      { step: "question-role", slide: 0 },
    ],
    [
      { step: "question-connect", slide: 0 },
      null,
      { step: "question-role", slide: 0 },
    ],
  ])("back from %o with role %s goes to %o", (place, role, expected) => {
    expect(backTarget(place, role)).toEqual(expected);
  });
});
