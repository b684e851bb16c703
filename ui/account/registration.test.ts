// Registration rules, and school and parent registration against the demo
// portal.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import { passwordMeetsRules } from "./passwordRules";
import { schoolFromProvision } from "./records";
import {
  checkSubdomainAvailability,
  codeSentMessage,
  createAvailabilityCheck,
  emptySchoolForm,
  firstSubmitProblem,
  interpretWardLookup,
  lookupWard,
  PARENT_TEXTS,
  parentRegistrationProblem,
  registerBody,
  registerParent,
  registerSchool,
  SCHOOL_TEXTS,
  sendCodeBody,
  sendRegistrationCode,
  verificationCodeProblem,
  verificationDigits,
  type AvailabilityState,
  type ParentSchool,
  type RegistrationRequest,
  type SchoolRegistrationForm,
  type Ward,
} from "./registration";

let portal: DemoPortal;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);

afterAll(() => portal.stop());

/** The real client, with every request it sends written down. */
function recordingRequest() {
  const calls: string[] = [];
  const bodies: unknown[] = [];
  const request: RegistrationRequest = (url, options) => {
    calls.push(`${options?.method ?? "GET"} ${url}`);
    if (typeof options?.body === "string") {
      bodies.push(JSON.parse(options.body) as unknown);
    }
    return requestJson(url, options);
  };
  return { calls, bodies, request };
}

async function mailedCode(to: string): Promise<string> {
  const reply = (await portal.control("GET", "/__control/mailbox")) as {
    messages: { kind: string; to: string; secret: string }[];
  };
  const mail = reply.messages
    .filter((m) => m.kind === "REGISTRATION_CODE" && m.to === to)
    .at(-1);
  if (mail === undefined) throw new Error(`no code was mailed to ${to}`);
  return mail.secret;
}

function schoolForm(
  patch: Partial<SchoolRegistrationForm> = {},
): SchoolRegistrationForm {
  return {
    ...emptySchoolForm(),
    schoolName: "Maplewood College",
    subdomain: "maplewood",
    schoolEmail: "office@maplewood.example",
    adminName: "Ruth Adeyemi",
    email: "ruth@maplewood.example",
    password: "Maple@2026",
    ...patch,
  };
}

describe("school registration rules", () => {
  it.each([
    [{ schoolName: "  " }, SCHOOL_TEXTS.missingFields],
    [{ subdomain: "!!!" }, SCHOOL_TEXTS.missingFields],
    [{ schoolEmail: "" }, SCHOOL_TEXTS.missingFields],
    [{ adminName: "" }, SCHOOL_TEXTS.missingFields],
    [{ email: " " }, SCHOOL_TEXTS.missingFields],
    [{ password: "" }, SCHOOL_TEXTS.missingFields],
    // Missing fields are named before the terms, the terms before the password.
    [{ password: "", termsAccepted: false }, SCHOOL_TEXTS.missingFields],
    [{ termsAccepted: false, password: "weak" }, SCHOOL_TEXTS.termsRequired],
    [{ password: "Maple#2026" }, SCHOOL_TEXTS.weakPassword],
    [{ password: "maple@2026" }, SCHOOL_TEXTS.weakPassword],
    [{}, null],
  ] as const)("first submit of %o: %s", (patch, expected) => {
    expect(firstSubmitProblem(schoolForm(patch))).toBe(expected);
  });

  it("starts single-campus with the principal's title and the terms accepted", () => {
    const form = emptySchoolForm();
    expect(form.campusType).toBe("SINGLE");
    expect(form.roleTitle).toBe("Principal / Administrator");
    expect(form.termsAccepted).toBe(true);
  });

  it("builds the code request and the registration from the normalised form", () => {
    const form = schoolForm({
      subdomain: "https://www.Maple-Wood.varnelportal.com:443/login",
      schoolEmail: "  Office@Maplewood.Example ",
      email: " Ruth@Maplewood.Example",
      schoolName: " Maplewood College ",
      adminName: " Ruth Adeyemi ",
      roleTitle: "  ",
    });
    expect(sendCodeBody(form)).toEqual({
      schoolName: "Maplewood College",
      subdomain: "maple-wood",
      schoolEmail: "office@maplewood.example",
      email: "ruth@maplewood.example",
    });
    expect(registerBody(form, " 12-34 56 78")).toEqual({
      campusType: "SINGLE",
      schoolName: "Maplewood College",
      subdomain: "maple-wood",
      schoolEmail: "office@maplewood.example",
      adminName: "Ruth Adeyemi",
      adminRole: "Admin",
      email: "ruth@maplewood.example",
      password: "Maple@2026",
      verificationCode: "123456",
      termsAccepted: true,
      dpaAccepted: true,
      dpaVersion: "2026-12-20-v1",
    });
    expect(
      registerBody({ ...form, roleTitle: " Head Teacher " }, "123456"),
    ).toMatchObject({ adminRole: "Head Teacher" });
    expect(
      registerBody({ ...form, campusType: "MULTI", roleTitle: "Bursar" }, "1"),
    ).toMatchObject({ campusType: "MULTI", adminRole: "School Director" });
  });

  it.each([
    ["123456", "123456", true],
    ["12 34 56", "123456", true],
    ["123-456", "123456", true],
    [" 1-2-3 4 5 6 7 8", "123456", true],
    ["12345", "12345", false],
    ["code", "", false],
  ])("the code %j keeps %j", (typed, digits, whole) => {
    expect(verificationDigits(typed)).toBe(digits);
    expect(verificationCodeProblem(typed)).toBe(
      whole ? null : SCHOOL_TEXTS.codeMissing,
    );
  });
});

describe("school registration against the demo portal", () => {
  it("registers with the e-mailed code typed with spaces and dashes; the new admin signs in", async () => {
    const form = schoolForm({
      schoolEmail: "Office@Maplewood.example",
      email: "Ruth@Maplewood.example",
    });
    expect(await sendRegistrationCode(form)).toBe(
      codeSentMessage("office@maplewood.example"),
    );
    const code = await mailedCode("office@maplewood.example");
    expect(code).toMatch(/^\d{6}$/);

    // A wrong code is the portal's to refuse, and leaves the right one usable.
    const wrong = code === "000000" ? "111111" : "000000";
    await expect(registerSchool(form, wrong)).rejects.toThrow(
      "Invalid or expired verification code.",
    );

    const typed = `${code.slice(0, 2)}-${code.slice(2, 4)} ${code.slice(4)}`;
    const registered = await registerSchool(form, typed);
    expect(registered).toEqual({
      schoolName: "Maplewood College",
      subdomain: "maplewood",
      // The demo portal names no address: the sign-in page on the portal domain.
      portalUrl: "https://maplewood.varnelportal.com/login",
      adminEmail: "ruth@maplewood.example",
    });

    const token = await portal.signIn(
      "maplewood",
      registered.adminEmail,
      "Maple@2026",
    );
    expect(token).not.toBe("");
    expect(await checkSubdomainAvailability("maplewood")).toMatchObject({
      available: false,
    });
  }, 30_000);

  it("passes the portal's refusal of a code request through", async () => {
    await expect(
      sendRegistrationCode(schoolForm({ subdomain: "brookfield" })),
    ).rejects.toThrow("That portal code is already in use.");
  });

  it("asks whether a code is free", async () => {
    expect(await checkSubdomainAvailability("brookfield")).toEqual({
      available: false,
      reason: "That portal code is already in use.",
    });
    expect(await checkSubdomainAvailability("fresh-portal")).toEqual({
      available: true,
      reason: null,
    });
  });

  it("checks 400 ms after the last change, never for two characters, and shows nothing when the check fails", async () => {
    const { calls, request } = recordingRequest();
    const states: AvailabilityState[] = [];
    const check = createAvailabilityCheck({
      request,
      onState: (state) => states.push(state),
    });
    const last = () => states.at(-1);
    try {
      check.change("ab");
      check.change("a.varnelportal.com");
      await new Promise((done) => setTimeout(done, 600));
      expect(calls).toEqual([]);
      expect(last()).toEqual({ status: "idle" });

      check.change("Brook");
      check.change("BROOKFIELD");
      await vi.waitFor(
        () => {
          expect(last()).toEqual({
            status: "unavailable",
            subdomain: "brookfield",
            reason: "That portal code is already in use.",
          });
        },
        { timeout: 5000 },
      );
      expect(calls).toEqual([
        `GET ${endpoints().CHECK_SUBDOMAIN("brookfield")}`,
      ]);

      await portal.control("POST", "/__control/faults", {
        pathPrefix: "/api/auth/register",
        errorRate: 1,
        errorStatus: 503,
      });
      states.length = 0;
      check.change("fresh-portal");
      await vi.waitFor(
        () => {
          expect(states.map((s) => s.status)).toEqual([
            "idle",
            "checking",
            "idle",
          ]);
        },
        { timeout: 5000 },
      );
    } finally {
      check.dispose();
      await portal.control("DELETE", "/__control/faults");
    }
  });

  it("drops the answer of a check sent before a newer change", async () => {
    const states: AvailabilityState[] = [];
    let release: () => void = () => undefined;
    const held = new Promise<void>((done) => {
      release = done;
    });
    // The first answer arrives only after the code changed again.
    const request: RegistrationRequest = async (url, options) => {
      const reply = await requestJson(url, options);
      if (url.includes("brookfield")) await held;
      return reply;
    };
    const check = createAvailabilityCheck({
      request,
      delayMs: 10,
      onState: (state) => states.push(state),
    });
    try {
      check.change("brookfield");
      await vi.waitFor(() => {
        expect(states.at(-1)?.status).toBe("checking");
      });
      check.change("fresh-portal");
      await vi.waitFor(
        () => {
          expect(states.at(-1)).toEqual({
            status: "available",
            subdomain: "fresh-portal",
          });
        },
        { timeout: 5000 },
      );
      release();
      await new Promise((done) => setTimeout(done, 100));
      expect(states.at(-1)?.status).toBe("available");
      expect(states.some((s) => s.status === "unavailable")).toBe(false);
    } finally {
      check.dispose();
    }
  });
});

describe("parent registration against the demo portal", () => {
  let brookfield: ParentSchool;

  beforeAll(async () => {
    const record = schoolFromProvision(
      await requestJson(endpoints().PROVISION("brookfield")),
      "brookfield",
    );
    brookfield = { subdomain: record.subdomain, schoolName: record.schoolName };
  });

  it("confirms a ward, and refuses unknown and already linked ones with the portal's words", async () => {
    const found = await lookupWard({
      school: brookfield,
      admissionNumber: " bfp/2021/022 ",
      wards: [],
    });
    expect(found.kind).toBe("added");
    if (found.kind !== "added") return;
    expect(found.ward).toMatchObject({
      admissionNumber: "BFP/2021/022",
      studentName: "Tobi Akande",
    });
    expect(found.ward.studentId).not.toBe("");
    expect(found.message).toBe(
      `Confirmed Tobi Akande (${found.ward.classLabel}) — ready to link.`,
    );

    expect(
      await lookupWard({
        school: brookfield,
        admissionNumber: "BFP/1999/001",
        wards: [],
      }),
    ).toEqual({
      kind: "refused",
      message: `No student with Admission ID "BFP/1999/001" was found in ${brookfield.schoolName}.`,
    });
    expect(
      await lookupWard({
        school: brookfield,
        admissionNumber: "BFP/2021/014",
        wards: [],
      }),
    ).toEqual({
      kind: "refused",
      message:
        "Chidi Okonkwo (BFP/2021/014) is already linked to another parent account.",
    });
    // A failed request shows the portal's message.
    expect(
      await lookupWard({
        school: { subdomain: "nowhere", schoolName: "Nowhere" },
        admissionNumber: "X1",
        wards: [],
      }),
    ).toEqual({
      kind: "refused",
      message: "Could not find an active school matching that code.",
    });
  });

  it("refuses an empty or already listed number without a request", async () => {
    const { calls, request } = recordingRequest();
    const listed: Ward[] = [
      {
        studentId: "stu_tobi",
        admissionNumber: "BFP/2021/022",
        studentName: "Tobi Akande",
        classLabel: "Primary 4 A",
        campusName: "Primary Campus",
      },
    ];
    expect(
      await lookupWard(
        { school: brookfield, admissionNumber: "bfp/2021/022", wards: listed },
        request,
      ),
    ).toEqual({
      kind: "refused",
      message: 'Student ID "bfp/2021/022" is already added to your link list.',
    });
    expect(
      await lookupWard(
        { school: brookfield, admissionNumber: "   ", wards: listed },
        request,
      ),
    ).toEqual({ kind: "refused", message: PARENT_TEXTS.emptyAdmission });
    expect(calls).toEqual([]);
  });

  it.each([
    [{}, 'No student with Admission ID "A1" was found in Brookfield.'],
    [{ found: false, error: "Closed for now." }, "Closed for now."],
    [
      { found: true, studentId: "s1", admissionNumber: "A1" },
      'No student with Admission ID "A1" was found in Brookfield.',
    ],
  ])("reads the lookup reply %o as refused", (reply, message) => {
    expect(
      interpretWardLookup(reply, "A1", {
        subdomain: "brookfield",
        schoolName: "Brookfield",
      }),
    ).toEqual({ kind: "refused", message });
  });

  it("fills a ward's missing class and campus", () => {
    expect(
      interpretWardLookup(
        {
          found: true,
          studentId: 7,
          admissionNumber: "A1",
          studentName: "Ada Obi",
          classLabel: "",
        },
        "a1",
        { subdomain: "brookfield", schoolName: "Brookfield" },
      ),
    ).toEqual({
      kind: "added",
      ward: {
        studentId: "7",
        admissionNumber: "A1",
        studentName: "Ada Obi",
        classLabel: "Student",
        campusName: "Brookfield",
      },
      message: "Confirmed Ada Obi (Student) — ready to link.",
    });
  });

  it("sends nothing without a school or a ward", async () => {
    const { calls, request } = recordingRequest();
    const form = { parentName: "A", email: "a@example.com", password: "x" };
    expect(parentRegistrationProblem(null, [])).toBe(PARENT_TEXTS.noSchool);
    expect(parentRegistrationProblem(brookfield, [])).toBe(
      PARENT_TEXTS.wardsRequired,
    );
    await expect(
      registerParent({ school: null, wards: [], form }, request),
    ).rejects.toThrow(PARENT_TEXTS.noSchool);
    await expect(
      registerParent({ school: brookfield, wards: [], form }, request),
    ).rejects.toThrow(PARENT_TEXTS.wardsRequired);
    expect(calls).toEqual([]);
  });

  it("sends a password the chips call weak; the portal accepts it and the parent signs in", async () => {
    const wards: Ward[] = [];
    for (const admissionNumber of ["BFP/2021/031", "bfp/2020/008"]) {
      const looked = await lookupWard({
        school: brookfield,
        admissionNumber,
        wards,
      });
      if (looked.kind !== "added") throw new Error(looked.message);
      wards.push(looked.ward);
    }
    const password = "Parent#2026";
    expect(passwordMeetsRules(password, "registration")).toBe(false);

    // Rules the portal holds are its to refuse.
    await expect(
      registerParent({
        school: brookfield,
        wards,
        form: {
          parentName: "Musa Bello",
          email: "musa@example.com",
          password: "short",
        },
      }),
    ).rejects.toThrow(/Password must be at least 8 characters/);

    const { calls, bodies, request } = recordingRequest();
    expect(
      await registerParent(
        {
          school: brookfield,
          wards,
          form: {
            parentName: " Musa Bello ",
            email: " Musa.Bello@Example.com ",
            password,
          },
        },
        request,
      ),
    ).toEqual({ email: "musa.bello@example.com" });
    expect(calls).toEqual([`POST ${endpoints().REGISTER_PARENT()}`]);
    expect(bodies).toEqual([
      {
        subdomain: "brookfield",
        parentName: "Musa Bello",
        email: "musa.bello@example.com",
        password,
        admissionNumbers: "BFP/2021/031,BFP/2020/008",
      },
    ]);

    expect(
      await portal.signIn("brookfield", "musa.bello@example.com", password),
    ).not.toBe("");
    // The ward now belongs to this parent.
    const again = await lookupWard({
      school: brookfield,
      admissionNumber: "BFP/2021/031",
      wards: [],
    });
    expect(again.message).toBe(
      "Zainab Bello (BFP/2021/031) is already linked to another parent account.",
    );
  }, 30_000);
});
