// School registration with the real session service, in web mode, against
// the demo portal.
import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import { createHttpHost } from "../platform/testing/httpHost";
import { installHostDouble } from "../platform/testing/hostDouble";
import { RegisterSchoolScreen } from "./RegisterSchoolScreen";
import { fallbackSchoolRecord, SCHOOL_TEXTS } from "./registration";
import type { SessionService } from "./sessionService";
import { webSessionService } from "./testing/webSession";

let portal: DemoPortal;
let service: SessionService;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);

afterAll(() => portal.stop());

beforeEach(async () => {
  localStorage.clear();
  document.documentElement.removeAttribute("style");
  service = await webSessionService();
  service.showRegistration("school");
});

afterEach(() => {
  vi.useRealTimers();
});

function field(label: string | RegExp) {
  return screen.getByLabelText(label);
}

function type(label: string | RegExp, value: string) {
  fireEvent.change(field(label), { target: { value } });
}

function requestsTo(spy: { mock: { calls: unknown[][] } }, part: string) {
  return spy.mock.calls
    .map(([url]) => String(url))
    .filter((url) => url.includes(part));
}

async function mailedCode(to: string): Promise<string> {
  const reply = (await portal.control("GET", "/__control/mailbox")) as {
    messages: { kind: string; to: string; secret: string }[];
  };
  const mail = reply.messages.filter((m) => m.to === to).at(-1);
  if (mail === undefined) throw new Error(`no code was mailed to ${to}`);
  return mail.secret;
}

describe("school registration screen", () => {
  it("asks about the code 400 ms after the last change; a newer change cancels the pending check", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const fetches = vi.spyOn(globalThis, "fetch");
    render(<RegisterSchoolScreen service={service} />);
    const code = field("Portal Subdomain Code");
    expect(code).toHaveAccessibleDescription(
      expect.stringContaining(".varnelportal.com"),
    );

    type("Portal Subdomain Code", "ab");
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(requestsTo(fetches, "/api/auth/register?")).toEqual([]);

    type("Portal Subdomain Code", "brook");
    act(() => {
      vi.advanceTimersByTime(300);
    });
    type("Portal Subdomain Code", "Brookfield");
    act(() => {
      vi.advanceTimersByTime(399);
    });
    expect(requestsTo(fetches, "/api/auth/register?")).toEqual([]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    const sent = requestsTo(fetches, "/api/auth/register?");
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatch(/subdomain=brookfield$/);
    expect(screen.getByRole("status")).toHaveTextContent(
      "Verifying domain availability...",
    );

    vi.useRealTimers();
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Subdomain unavailable: That portal code is already in use.",
    );
    // Typing again takes the old answer away at once.
    type("Portal Subdomain Code", "brookfield-two");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("resets the role title with the structure and opens the terms from their links", () => {
    render(<RegisterSchoolScreen service={service} />);
    expect(field("Official School Name")).toBeInTheDocument();
    expect(field("Role Title")).toHaveValue("Principal / Administrator");
    type("Role Title", "Head Teacher");

    fireEvent.click(screen.getByRole("radio", { name: "Multi-Campus Group" }));
    expect(field("School Group / Network Name")).toBeInTheDocument();
    expect(field("Director Full Name")).toBeInTheDocument();
    expect(field("Role Title")).toHaveValue("School Director");
    expect(field("Role Title")).toHaveAttribute("readonly");

    fireEvent.click(
      screen.getByRole("radio", { name: "Single-Campus School" }),
    );
    expect(field("Administrator Full Name")).toBeInTheDocument();
    expect(field("Role Title")).toHaveValue("Principal / Administrator");

    const terms = screen.getByRole("checkbox", { name: /I have read/ });
    expect(terms).toBeChecked();
    expect(terms).toHaveAccessibleName(
      /^I have read and accept the Terms & Conditions ?, Privacy Policy and Standard DPA ?\.$/,
    );
    const link = screen.getByRole("button", { name: "Privacy Policy" });
    link.focus();
    fireEvent.click(link);
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent("2026-12-20-v1");
    expect(
      within(dialog).getByRole("heading", { name: "Privacy Policy" }),
    ).toBeInTheDocument();
    expect(terms).toBeChecked();
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(link).toHaveFocus();

    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(service.getState().screen).toBe("welcome");
  });

  it("checks the first submit in order, registers with the mailed code, and signs in on the fallback school when provisioning fails", async () => {
    const fetches = vi.spyOn(globalThis, "fetch");
    render(<RegisterSchoolScreen service={service} />);
    const send = () => {
      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.sendCode }),
      );
    };

    send();
    expect(screen.getByRole("alert")).toHaveTextContent(
      SCHOOL_TEXTS.missingFields,
    );
    type("Official School Name", "Oakridge Academy");
    type("Official School Email", "Office@Oakridge.example");
    type("Portal Subdomain Code", "oakridge");
    type("Administrator Full Name", "Ada Nwosu");
    type("Login Email Address", "Ada@Oakridge.example");
    type("Account Password", "Oakridge2026");
    fireEvent.click(screen.getByRole("checkbox", { name: /I have read/ }));
    send();
    expect(screen.getByRole("alert")).toHaveTextContent(
      SCHOOL_TEXTS.termsRequired,
    );
    fireEvent.click(screen.getByRole("checkbox", { name: /I have read/ }));
    send();
    expect(screen.getByRole("alert")).toHaveTextContent(
      SCHOOL_TEXTS.weakPassword,
    );
    expect(requestsTo(fetches, "/send-code")).toEqual([]);

    type("Account Password", "Oak@ridge2026");
    send();
    expect(
      screen.getByRole("button", { name: SCHOOL_TEXTS.sendingCode }),
    ).toBeDisabled();
    expect(
      await screen.findByRole("heading", { name: SCHOOL_TEXTS.codeStepTitle }),
    ).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent(
      "6-digit confirmation code sent to office@oakridge.example (expires in 10 minutes).",
    );
    const codeField = field(
      "Enter the 6-digit code sent to office@oakridge.example",
    );
    // The focus moves in an effect after the reply's render.
    await waitFor(() => {
      expect(codeField).toHaveFocus();
    });

    const confirm = () => {
      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.confirm }),
      );
    };
    type(/Enter the 6-digit code/, "12 3");
    confirm();
    expect(screen.getByRole("alert")).toHaveTextContent(
      SCHOOL_TEXTS.codeMissing,
    );
    const code = await mailedCode("office@oakridge.example");
    type(/Enter the 6-digit code/, `${code.slice(0, 3)} - ${code.slice(3)}`);
    confirm();
    expect(
      await screen.findByRole("heading", {
        name: "Oakridge Academy Is Ready!",
      }),
    ).toBeInTheDocument();
    expect(screen.getByText(SCHOOL_TEXTS.provisioned.trim())).toBeVisible();
    expect(
      screen.getByRole("status", { name: "Dedicated Web Portal URL" }),
    ).toHaveTextContent("https://oakridge.varnelportal.com/login");
    // Outside the desktop host there is no built-in browser.
    expect(
      screen.queryByRole("button", { name: SCHOOL_TEXTS.openBuiltIn }),
    ).not.toBeInTheDocument();

    // The copy button says so for 2.5 s.
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: (text: string) => {
          copied.push(text);
          return Promise.resolve();
        },
      },
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(screen.getByRole("button", { name: SCHOOL_TEXTS.copy }));
    await act(async () => {
      await Promise.resolve();
    });
    expect(copied).toEqual(["https://oakridge.varnelportal.com/login"]);
    expect(
      screen.getByRole("button", { name: SCHOOL_TEXTS.copied }),
    ).toBeInTheDocument();
    act(() => {
      vi.advanceTimersByTime(2499);
    });
    expect(
      screen.getByRole("button", { name: SCHOOL_TEXTS.copied }),
    ).toBeInTheDocument();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(
      screen.getByRole("button", { name: SCHOOL_TEXTS.copy }),
    ).toBeInTheDocument();
    vi.useRealTimers();

    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/portal/provision",
      errorRate: 1,
      errorStatus: 503,
    });
    try {
      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.continueInApp }),
      );
      expect(
        screen.getByRole("button", { name: SCHOOL_TEXTS.connecting }),
      ).toBeDisabled();
      await waitFor(() => {
        expect(service.getState().screen).toBe("login");
      });
    } finally {
      await portal.control("DELETE", "/__control/faults");
    }
    const state = service.getState();
    // The stored record keeps an empty school id as null.
    const { schoolId, ...rest } = fallbackSchoolRecord({
      schoolName: "Oakridge Academy",
      subdomain: "oakridge",
    });
    expect(schoolId).toBe("");
    expect(state.school).toMatchObject(rest);
    expect(state.school?.schoolId ?? "").toBe("");
    expect(state.school?.themePrimary).toBe("#1e293b");
    expect(state.login.identifier).toBe("ada@oakridge.example");
    expect(
      document.documentElement.style.getPropertyValue("--primary-color"),
    ).toBe("#1e293b");
    expect(requestsTo(fetches, "/api/portal/provision/oakridge")).toHaveLength(
      1,
    );
  }, 30_000);
  it("inside the host, opens the new portal in the built-in browser titled after the school", async () => {
    const host = installHostDouble({
      ...createHttpHost().handlers,
      open_in_app_browser: () => null,
      opener_open_url: () => null,
    });
    try {
      render(<RegisterSchoolScreen service={service} />);
      type("Official School Name", "Maple Grove School");
      type("Official School Email", "office@maplegrove.example");
      type("Portal Subdomain Code", "maplegrove");
      type("Administrator Full Name", "Efe Okoro");
      type("Login Email Address", "efe@maplegrove.example");
      type("Account Password", "Maple@Grove2026");
      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.sendCode }),
      );
      await screen.findByRole("heading", { name: SCHOOL_TEXTS.codeStepTitle });
      type(
        /Enter the 6-digit code/,
        await mailedCode("office@maplegrove.example"),
      );
      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.confirm }),
      );
      await screen.findByRole("heading", {
        name: "Maple Grove School Is Ready!",
      });

      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.openBuiltIn }),
      );
      fireEvent.click(
        screen.getByRole("button", { name: SCHOOL_TEXTS.openExternal }),
      );
      await waitFor(() => {
        expect(host.callsTo("opener_open_url")).toHaveLength(1);
      });
      expect(host.callsTo("open_in_app_browser")).toEqual([
        {
          url: "https://maplegrove.varnelportal.com/login",
          title: "Maple Grove School Web Portal",
        },
      ]);
      expect(host.callsTo("opener_open_url")).toEqual([
        { url: "https://maplegrove.varnelportal.com/login" },
      ]);
    } finally {
      host.uninstall();
    }
  });
});
