// The sign-in screen with the real session service, in web mode, against the
// demo portal.
import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import {
  startDemoPortal,
  type DemoPortal,
  pointSettingsAt,
} from "../data/testing/devportal";
import { TWO_FACTOR_MESSAGE, type SessionService } from "./sessionService";
import { SignInScreen } from "./SignInScreen";
import { webSessionService } from "./testing/webSession";

let portal: DemoPortal;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);

afterAll(() => portal.stop());

let service: SessionService;

async function screenFor(code: string) {
  service = await webSessionService();
  await service.provision(code);
  await service.restore();
  expect(service.getState().screen).toBe("login");
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});

describe("sign-in screen", () => {
  it("signs in through the form of a multi-campus school, wearing the chosen campus's colours", async () => {
    await screenFor("brookfield");
    render(<SignInScreen service={service} />);

    expect(
      screen.getByRole("heading", { name: /Welcome to Brookfield/ }),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        "Institutional Gateway — sign in to your campus or directorate.",
      ),
    ).toBeInTheDocument();
    const campus = screen.getByRole("combobox", { name: /Select Campus/ });
    const options = within(campus).getAllByRole("option");
    expect(options[0]).toHaveTextContent("School Director");
    expect(options.length).toBeGreaterThan(2);
    const withColours = service
      .getState()
      .school?.campuses.find((c) => typeof c.themePrimary === "string");
    if (withColours !== undefined) {
      fireEvent.change(campus, { target: { value: withColours.id } });
      expect(
        document.documentElement.style.getPropertyValue("--primary-color"),
      ).toBe(withColours.themePrimary);
    }

    const passwordField = screen.getByLabelText("Password");
    fireEvent.change(screen.getByLabelText("Email or Admission Number"), {
      target: { value: "ngozi.okafor@brookfield.example" },
    });
    fireEvent.change(passwordField, { target: { value: "Teacher@2026" } });
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(passwordField).toHaveAttribute("type", "text");
    expect(
      screen.getByRole("button", { name: "Hide password" }),
    ).toBeInTheDocument();
    fireEvent.change(campus, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await waitFor(() => {
      expect(service.getState().screen).toBe("workspace");
    });
    expect(service.getState().session?.user.role).toBe("TEACHER");
  });

  it("shows the portal's error, then the code field when the account has two-factor sign-in", async () => {
    await screenFor("hillcrest");
    render(<SignInScreen service={service} />);
    expect(
      screen.getByText("Everything you need for school, just a sign-in away."),
    ).toBeInTheDocument();
    expect(screen.queryByRole("combobox")).not.toBeInTheDocument();

    fireEvent.change(screen.getByLabelText("Email or Admission Number"), {
      target: { value: "admin@hillcrest.example" },
    });
    fireEvent.change(screen.getByLabelText("Password"), {
      target: { value: "wrong" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/invalid/i);

    fireEvent.change(screen.getByLabelText("Password"), {
      target: { value: "Admin@2026" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    const codeField = await screen.findByLabelText(
      "Authenticator / Backup Code",
    );
    expect(screen.getByRole("status")).toHaveTextContent(
      /two-factor|authenticator/i,
    );
    expect(TWO_FACTOR_MESSAGE).toMatch(/^Two-factor authentication is enabled/);
    fireEvent.change(codeField, { target: { value: "HC4T-8W3Z" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await waitFor(() => {
      expect(service.getState().screen).toBe("workspace");
    });
  });

  it("lists saved profiles, removes one, and fills the form from the school's remembered credentials", async () => {
    await screenFor("brookfield");
    await service.signIn({
      subdomain: "brookfield",
      identifier: "BFP/2021/014",
      password: "Student@2026",
    });
    await service.signIn({
      subdomain: "brookfield",
      identifier: "samuel.eze@brookfield.example",
      password: "Teacher@2026",
    });
    await service.switchAccount();
    render(<SignInScreen service={service} />);

    const list = screen.getByRole("list", { name: "Saved Profiles" });
    const entries = within(list).getAllByRole("listitem");
    expect(entries).toHaveLength(2);
    expect(entries[0]).toHaveTextContent(/Teacher · brookfield/);
    expect(entries[1]).toHaveTextContent("Student · brookfield");
    expect(entries[1]).toHaveTextContent("CO");

    fireEvent.click(
      within(entries[1] as HTMLElement).getByRole("button", {
        name: "Remove saved profile",
      }),
    );
    await waitFor(() => {
      expect(within(list).getAllByRole("listitem")).toHaveLength(1);
    });

    fireEvent.click(
      screen.getByRole("button", { name: "Sign in with another account" }),
    );
    // The last remembered sign-in of this school fills the form.
    expect(screen.getByLabelText("Email or Admission Number")).toHaveValue(
      "samuel.eze@brookfield.example",
    );
    expect(screen.getByLabelText("Password")).toHaveValue("Teacher@2026");
    fireEvent.click(
      screen.getByRole("button", { name: "← View saved profiles (1)" }),
    );
    expect(screen.getByRole("list", { name: "Saved Profiles" })).toBeVisible();

    // Tapping the profile signs in again with its remembered password.
    fireEvent.click(screen.getByRole("button", { name: /Samuel/ }));
    await waitFor(() => {
      expect(service.getState().screen).toBe("workspace");
    });
  });

  it("opens the form with an identifier handed in and shows the notice", async () => {
    await screenFor("brookfield");
    render(<SignInScreen service={service} />);
    act(() => {
      service.showLogin({
        identifier: "parent@example.com",
        notice: "Password updated! Sign in with your new password.",
      });
    });
    expect(
      await screen.findByDisplayValue("parent@example.com"),
    ).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent(
      "Password updated! Sign in with your new password.",
    );
  });
});
