// The welcome screen with the real session service, in web mode, against the
// demo portal.
import {
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import type { SessionService } from "./sessionService";
import { webSessionService } from "./testing/webSession";
import { WelcomeScreen } from "./WelcomeScreen";
import { GUIDE_COMPLETED_KEY } from "./welcomeSteps";

let portal: DemoPortal;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);

afterAll(() => portal.stop());

async function freshService(): Promise<SessionService> {
  const service = await webSessionService();
  await service.restore();
  expect(service.getState().screen).toBe("welcome");
  return service;
}

function header() {
  return screen.getByText(/^(Guide \d of 3|Question \d of 2|Connect School)$/);
}

beforeEach(() => {
  localStorage.clear();
});

describe("welcome screen", () => {
  it("walks a new school owner from the guide through both questions to school registration", async () => {
    const service = await freshService();
    render(<WelcomeScreen service={service} />);

    const first = screen.getByRole("heading", {
      name: "Welcome to Varnel Korvane",
    });
    expect(header()).toHaveTextContent("Guide 1 of 3");
    expect(first).toHaveFocus();
    expect(screen.getByRole("button", { name: /^← Back$/ })).toBeDisabled();

    fireEvent.click(screen.getByRole("button", { name: "Next →" }));
    expect(
      screen.getByRole("heading", { name: "Tailored for Every Role" }),
    ).toBeInTheDocument();
    expect(header()).toHaveTextContent("Guide 2 of 3");
    fireEvent.keyDown(screen.getByRole("heading"), { key: "ArrowRight" });
    expect(header()).toHaveTextContent("Guide 3 of 3");
    fireEvent.click(screen.getByRole("button", { name: /^Slide 1:/ }));
    expect(header()).toHaveTextContent("Guide 1 of 3");
    fireEvent.click(screen.getByRole("button", { name: /^Slide 3:/ }));
    expect(
      screen.getByText(/Connect your school portal code, register a brand-new/),
    ).toBeInTheDocument();
    expect(localStorage.getItem(GUIDE_COMPLETED_KEY)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(localStorage.getItem(GUIDE_COMPLETED_KEY)).toBe("true");
    expect(header()).toHaveTextContent("Question 1 of 2");
    expect(
      screen.getByRole("heading", {
        name: "Who are you setting up this device for?",
      }),
    ).toHaveFocus();

    // Back from the role question is the last guide slide.
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(header()).toHaveTextContent("Guide 3 of 3");
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));

    fireEvent.click(
      screen.getByRole("button", { name: "School Owner (Admin / Director)" }),
    );
    expect(header()).toHaveTextContent("Question 2 of 2");
    expect(
      screen.getByRole("heading", {
        name: "Are you a new user or an existing school?",
      }),
    ).toHaveFocus();

    // The existing-school answer connects; back from there is this question.
    fireEvent.click(
      screen.getByRole("button", { name: "Existing User — Connect School" }),
    );
    expect(header()).toHaveTextContent("Connect School");
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(header()).toHaveTextContent("Question 2 of 2");

    fireEvent.click(
      screen.getByRole("button", { name: "New User — Register School" }),
    );
    expect(service.getState().screen).toBe("register-school");
  });

  it("skips the guide for good, and a parent reaches parent registration", async () => {
    const service = await freshService();
    const first = render(<WelcomeScreen service={service} />);
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    expect(header()).toHaveTextContent("Question 1 of 2");
    first.unmount();

    // The flag is set: the next visit opens at the connect step.
    render(<WelcomeScreen service={service} />);
    expect(header()).toHaveTextContent("Connect School");
    expect(
      screen.getByRole("heading", { name: "Connect Workspace" }),
    ).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Parent / Guardian" }));
    expect(
      screen.getByRole("heading", {
        name: "Are you registering as a new parent?",
      }),
    ).toBeInTheDocument();
    fireEvent.click(
      screen.getByRole("button", { name: "New Parent — Link Wards" }),
    );
    expect(service.getState().screen).toBe("register-parent");
  });

  it("shows why a code did not connect, then connects a pasted address and opens sign-in", async () => {
    const service = await freshService();
    localStorage.setItem(GUIDE_COMPLETED_KEY, "true");
    render(<WelcomeScreen service={service} />);

    const field = screen.getByLabelText("Enter your school portal domain");
    expect(screen.getByText(".varnelportal.com")).toBeInTheDocument();
    const form = field.closest("form");
    if (form === null) throw new Error("the code field has no form");

    fireEvent.change(field, { target: { value: "  ?! " } });
    fireEvent.submit(form);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Please enter a valid school portal code or subdomain.",
    );

    fireEvent.change(field, { target: { value: "nowhere-academy" } });
    fireEvent.submit(form);
    expect(
      screen.getByRole("button", { name: "Verifying School Portal..." }),
    ).toBeInTheDocument();
    await waitFor(() => {
      expect(screen.getByRole("alert")).toHaveTextContent(
        "Could not find an active school matching that code.",
      );
    });
    expect(service.getState().screen).toBe("welcome");
    expect(service.getState().school).toBeNull();

    fireEvent.change(field, {
      target: { value: "https://www.Brookfield.varnelportal.com:8443/login" },
    });
    fireEvent.submit(form);
    await waitFor(() => {
      expect(service.getState().screen).toBe("login");
    });
    expect(service.getState().school?.subdomain).toBe("brookfield");
    expect(service.getState().login.identifier).toBeNull();
  });

  it("resumes saved profiles: a remembered one signs in, one without a password opens its sign-in form", async () => {
    const service = await freshService();
    await service.provision("brookfield");
    await service.signIn({
      subdomain: "brookfield",
      identifier: "samuel.eze@brookfield.example",
      password: "Teacher@2026",
    });
    // Not remembered at sign-in; the next session update saves the profile
    // without a password.
    await service.signIn({
      subdomain: "brookfield",
      identifier: "BFP/2021/014",
      password: "Student@2026",
      rememberMe: false,
    });
    await service.updateSession({ lastOnlineVerifiedAt: Date.now() });
    await service.switchAccount();
    service.showWelcome();

    render(<WelcomeScreen service={service} />);
    expect(header()).toHaveTextContent("Connect School");
    const list = screen.getByRole("list", {
      name: "Quick Resume Saved Profiles",
    });
    const entries = within(list).getAllByRole("button");
    expect(entries).toHaveLength(2);
    const student = within(list).getByRole("button", { name: /Chidi/ });
    const teacher = within(list).getByRole("button", { name: /Samuel Eze/ });
    expect(teacher).toHaveTextContent("Teacher");

    fireEvent.click(student);
    await waitFor(() => {
      expect(service.getState().screen).toBe("login");
    });
    expect(service.getState().login.identifier).toBe("BFP/2021/014");
    expect(service.getState().session).toBeNull();

    service.showWelcome();
    fireEvent.click(teacher);
    await waitFor(() => {
      expect(service.getState().screen).toBe("workspace");
    });
    expect(service.getState().session?.user.email).toBe(
      "samuel.eze@brookfield.example",
    );
  });
});
