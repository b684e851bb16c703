// Parent registration with the real session service, in web mode, against
// the demo portal.
import {
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import {
  afterAll,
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
import { RegisterParentScreen } from "./RegisterParentScreen";
import { PARENT_TEXTS } from "./registration";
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
  service = await webSessionService();
  service.showRegistration("parent");
});

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

function verify(admissionNumber: string) {
  type(PARENT_TEXTS.admissionLabel, admissionNumber);
  fireEvent.click(
    screen.getByRole("button", { name: PARENT_TEXTS.verifyWard }),
  );
}

async function message(role: "alert" | "status", text: string) {
  await waitFor(() => {
    expect(screen.getByRole(role)).toHaveTextContent(text);
  });
}

function wardNames(): string[] {
  const list = screen.queryByRole("list", { name: "Confirmed wards" });
  if (list === null) return [];
  return within(list)
    .getAllByRole("listitem")
    .map((item) => item.textContent);
}

describe("parent registration screen", () => {
  it("starts on the connected school, confirms wards with every message, and registers with a password the chips call weak", async () => {
    await service.provision("brookfield");
    const schoolName = service.getState().school?.schoolName ?? "";
    const fetches = vi.spyOn(globalThis, "fetch");
    render(<RegisterParentScreen service={service} />);

    expect(screen.getByText(schoolName)).toBeInTheDocument();
    expect(
      screen.getByRole("button", { name: PARENT_TEXTS.changeSchool }),
    ).toBeInTheDocument();
    expect(screen.getByText(PARENT_TEXTS.noWards)).toBeInTheDocument();
    expect(
      screen.getByRole("button", { name: "Register & Link 0 Wards" }),
    ).toBeDisabled();

    verify("  ");
    await message("alert", PARENT_TEXTS.emptyAdmission);
    verify("BFP/2021/014");
    await message(
      "alert",
      "Chidi Okonkwo (BFP/2021/014) is already linked to another parent account.",
    );
    verify("BFP/1999/001");
    await message(
      "alert",
      `No student with Admission ID "BFP/1999/001" was found in ${schoolName}.`,
    );
    verify("BFP/2021/022");
    expect(
      screen.getByRole("button", { name: PARENT_TEXTS.checkingWard }),
    ).toBeDisabled();
    await message("status", "Confirmed Tobi Akande (");
    expect(screen.getByRole("status")).toHaveTextContent(/— ready to link\.$/);
    expect(screen.getByLabelText(PARENT_TEXTS.admissionLabel)).toHaveValue("");
    expect(wardNames()).toEqual([expect.stringContaining("Tobi Akande")]);
    expect(
      screen.getByText("Linking 1 confirmed ward to this account."),
    ).toBeInTheDocument();

    // The same number in other letters is refused without asking the school.
    const lookups = () =>
      fetches.mock.calls.filter(
        ([url]) =>
          typeof url === "string" && url.includes("/api/auth/register-parent?"),
      ).length;
    const before = lookups();
    verify("bfp/2021/022");
    await message(
      "alert",
      'Student ID "bfp/2021/022" is already added to your link list.',
    );
    expect(lookups()).toBe(before);

    fireEvent.click(
      screen.getByRole("button", { name: PARENT_TEXTS.removeWard }),
    );
    expect(wardNames()).toEqual([]);
    expect(screen.getByText(PARENT_TEXTS.noWards)).toBeInTheDocument();

    verify("BFP/2021/022");
    await message("status", "Confirmed Tobi Akande");
    verify("BFC/2023/112");
    await message("status", "Confirmed Ifeoma Eze");
    expect(
      screen.getByText("Linking 2 confirmed wards to this account."),
    ).toBeInTheDocument();

    type(PARENT_TEXTS.nameLabel, "Grace Eze");
    type(PARENT_TEXTS.emailLabel, " Grace.Eze@Example.com ");
    type(PARENT_TEXTS.passwordLabel, "Parent#2026");
    // The chips show the rule unmet; the portal decides.
    expect(screen.getByText(/Symbol \(@\$!%\*\?&\)/)).toHaveTextContent(
      "(not met)",
    );
    fireEvent.click(
      screen.getByRole("button", { name: "Register & Link 2 Wards" }),
    );
    expect(
      screen.getByRole("button", { name: PARENT_TEXTS.registering }),
    ).toBeDisabled();
    await waitFor(() => {
      expect(service.getState().screen).toBe("login");
    });
    expect(service.getState().login.identifier).toBe("grace.eze@example.com");
    expect(service.getState().school?.subdomain).toBe("brookfield");
    expect(
      await portal.signIn("brookfield", "grace.eze@example.com", "Parent#2026"),
    ).not.toBe("");
  }, 30_000);

  it("connects a school by its code, and Change School forgets the school and its wards", async () => {
    render(<RegisterParentScreen service={service} />);
    const connect = () => {
      fireEvent.click(
        screen.getByRole("button", { name: PARENT_TEXTS.connect }),
      );
    };
    expect(screen.getByLabelText(PARENT_TEXTS.admissionLabel)).toBeDisabled();

    connect();
    await message("alert", PARENT_TEXTS.emptyCode);
    type(PARENT_TEXTS.codeLabel, "nowhere");
    connect();
    await message(
      "alert",
      "Could not find an active school matching that code.",
    );

    type(PARENT_TEXTS.codeLabel, "https://Hillcrest.varnelportal.com/login");
    connect();
    expect(await screen.findByText("Hillcrest Academy")).toBeInTheDocument();
    expect(service.getState().school?.subdomain).toBe("hillcrest");
    verify("HCA/2022/034");
    await message("status", "Confirmed Ama Owusu");
    expect(wardNames()).toHaveLength(1);

    fireEvent.click(
      screen.getByRole("button", { name: PARENT_TEXTS.changeSchool }),
    );
    expect(wardNames()).toEqual([]);
    expect(screen.queryByText("Hillcrest Academy")).not.toBeInTheDocument();
    expect(screen.getByLabelText(PARENT_TEXTS.admissionLabel)).toBeDisabled();
    await waitFor(() => {
      expect(screen.getByLabelText(PARENT_TEXTS.codeLabel)).toHaveFocus();
    });

    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(service.getState().screen).toBe("welcome");
  });
});
