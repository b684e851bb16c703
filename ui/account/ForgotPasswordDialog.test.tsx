// The forgotten-password dialog with a recording request seam (the requests
// themselves are tested against the demo portal in passwordReset.test.ts).
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { pointSettingsAt } from "../data/testing/devportal";
import { ForgotPasswordDialog } from "./ForgotPasswordDialog";
import type { PortalRequest } from "./passwordReset";
import { DEFAULT_THEME_PRIMARY, DEFAULT_THEME_SECONDARY } from "./records";
import type { SchoolRecord } from "./records";

const SCHOOL: SchoolRecord = {
  schoolId: "s1",
  schoolName: "Hillcrest Academy",
  subdomain: "Hillcrest",
  groupId: null,
  groupName: null,
  isMultiCampus: false,
  campuses: [],
  themePrimary: DEFAULT_THEME_PRIMARY,
  themeSecondary: DEFAULT_THEME_SECONDARY,
  logoUrl: null,
  cachedLogoDataUrl: null,
  offlineAuthMaxDays: 0,
};

beforeAll(() => {
  // Only the endpoint table's URLs are needed; nothing is sent there.
  pointSettingsAt("http://127.0.0.1:9");
});

afterEach(() => {
  vi.useRealTimers();
});

function seam(answer: () => unknown) {
  const bodies: unknown[] = [];
  const request: PortalRequest = (_url, options) => {
    bodies.push(
      typeof options.body === "string" ? JSON.parse(options.body) : null,
    );
    // Answers, or fails, asynchronously, the way a request does.
    return Promise.resolve().then(answer);
  };
  return { bodies, request };
}

function renderDialog(identifier: string, request: PortalRequest) {
  const events: string[] = [];
  render(
    <ForgotPasswordDialog
      school={SCHOOL}
      identifier={identifier}
      request={request}
      onClose={() => events.push("close")}
      onPasswordReset={(email) => events.push(`reset:${email}`)}
    />,
  );
  return events;
}

function fieldFor(label: string): HTMLInputElement {
  return screen.getByLabelText(label);
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("forgot password dialog", () => {
  it.each([
    [" akosua.asante@example.com ", "akosua.asante@example.com"],
    ["HCA/2022/031", ""],
    ["", ""],
  ])("identifier %j prefills the e-mail with %j", (identifier, expected) => {
    const portal = seam(() => ({}));
    renderDialog(identifier, portal.request);
    const dialog = screen.getByRole("dialog", { name: "Forgot Password" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveTextContent("Hillcrest Academy");
    expect(fieldFor("Registered Account Email")).toHaveValue(expected);
    expect(fieldFor("Registered Account Email")).toHaveFocus();
    expect(portal.bodies).toEqual([]);
  });

  it("sends the link, then resets and hands over to sign-in 900 ms after success", async () => {
    vi.useFakeTimers();
    const portal = seam(() => ({ message: "Check your inbox." }));
    const events = renderDialog(
      " esi.boateng@hillcrest.example",
      portal.request,
    );

    fireEvent.click(screen.getByRole("button", { name: "Send Reset Link" }));
    await settle();
    expect(portal.bodies).toEqual([
      { email: "esi.boateng@hillcrest.example", subdomain: "hillcrest" },
    ]);
    expect(screen.getByRole("status")).toHaveTextContent(
      "Reset Link DispatchedCheck your inbox.",
    );

    fireEvent.click(
      screen.getByRole("button", {
        name: "Paste Reset Link / Token to Reset In-App →",
      }),
    );
    expect(
      screen.getByRole("dialog", { name: "Set New Password" }),
    ).toBeInTheDocument();
    const tokenField = fieldFor("Reset Link or Token from Email");
    expect(tokenField).toHaveFocus();
    expect(tokenField).toHaveAttribute(
      "placeholder",
      "Paste full reset URL or hex token",
    );
    expect(
      screen.getByRole("list", { name: "Password requirements" }),
    ).toHaveTextContent("Special char");

    fireEvent.change(tokenField, {
      target: { value: " https://hillcrest.example/reset?token=ab12 " },
    });
    fireEvent.change(fieldFor("New Password"), {
      target: { value: "Fresh#Start9" },
    });
    fireEvent.change(fieldFor("Confirm New Password"), {
      target: { value: "Fresh#Start8" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Reset Password" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Passwords do not match.",
    );
    expect(portal.bodies).toHaveLength(1);

    fireEvent.change(fieldFor("Confirm New Password"), {
      target: { value: "Fresh#Start9" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Reset Password" }));
    await settle();
    expect(portal.bodies[1]).toEqual({
      token: "https://hillcrest.example/reset?token=ab12",
      newPassword: "Fresh#Start9",
    });
    // The portal named no e-mail here: the one the link was asked for is used.
    expect(screen.getByRole("status")).toHaveTextContent("Check your inbox.");
    expect(events).toEqual([]);

    await settle(899);
    expect(events).toEqual([]);
    await settle(1);
    expect(events).toEqual(["close", "reset:esi.boateng@hillcrest.example"]);
    await settle(2000);
    expect(events).toHaveLength(2);
  });

  it("shows failures, opens the reset step directly, and closes with Escape", async () => {
    vi.useFakeTimers();
    const portal = seam(() => {
      throw new Error("");
    });
    const events = renderDialog("", portal.request);
    fireEvent.change(fieldFor("Registered Account Email"), {
      target: { value: "akosua.asante@example.com" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Send Reset Link" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Unable to send password reset link right now.",
    );

    fireEvent.click(
      screen.getByRole("button", {
        name: "Already have a reset link or token?",
      }),
    );
    fireEvent.change(fieldFor("Reset Link or Token from Email"), {
      target: { value: "ab12" },
    });
    for (const label of ["New Password", "Confirm New Password"]) {
      fireEvent.change(fieldFor(label), { target: { value: "FreshStart9" } });
    }
    fireEvent.click(screen.getByRole("button", { name: "Reset Password" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Password must be at least 8 characters with uppercase, lowercase, a number, and a special character.",
    );
    expect(portal.bodies).toHaveLength(1);

    for (const label of ["New Password", "Confirm New Password"]) {
      fireEvent.change(fieldFor(label), { target: { value: "Fresh_Start9" } });
    }
    fireEvent.click(screen.getByRole("button", { name: "Reset Password" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Invalid or expired reset link/token.",
    );

    fireEvent.click(
      screen.getByRole("button", { name: "Back to email request" }),
    );
    expect(
      screen.getByRole("dialog", { name: "Forgot Password" }),
    ).toBeInTheDocument();
    fireEvent.keyDown(fieldFor("Registered Account Email"), {
      key: "Escape",
    });
    expect(events).toEqual(["close"]);
  });
});
