// The forgotten-password requests against the demo portal, through the
// portal API client; a recording request seam shows what left the client.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { requestJson, type RequestOptions } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import {
  newPasswordProblem,
  PASSWORD_RESET_TEXTS,
  resetPassword,
  sendResetLink,
  type PortalRequest,
} from "./passwordReset";

const TEACHER = "ngozi.okafor@brookfield.example";

let portal: DemoPortal;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);

afterAll(() => portal.stop());

interface Call {
  url: string;
  body: unknown;
}

/** A request seam that records each call and answers with `answer`. */
function recorder(answer: (url: string, options: RequestOptions) => unknown) {
  const calls: Call[] = [];
  const request: PortalRequest = (url, options) => {
    calls.push({
      url,
      body:
        typeof options.body === "string"
          ? (JSON.parse(options.body) as unknown)
          : options.body,
    });
    return Promise.resolve().then(() => answer(url, options));
  };
  return { calls, request };
}

/** Records each call and sends it on to the demo portal. */
function passThrough() {
  return recorder((url, options) => requestJson(url, options));
}

async function lastResetToken(email: string): Promise<string> {
  const reply = (await portal.control(
    "GET",
    `/__control/reset-token?email=${encodeURIComponent(email)}`,
  )) as { token?: unknown };
  if (typeof reply.token !== "string") throw new Error("no reset token");
  return reply.token;
}

describe("password reset against the demo portal", () => {
  it("sends a link, resets with the whole pasted link, and the new password signs in", async () => {
    const ask = passThrough();
    const sent = await sendResetLink(
      { email: `  ${TEACHER} `, subdomain: " BrookField " },
      ask.request,
    );
    expect(sent).toEqual({
      ok: true,
      message:
        "If an eligible account with that email exists, a 1-hour reset link has been sent.",
    });
    expect(ask.calls).toEqual([
      {
        url: endpoints().FORGOT_PASSWORD(),
        body: { email: TEACHER, subdomain: "brookfield" },
      },
    ]);

    // The portal's e-mail carries the bare token; users paste the link they
    // were sent, with whatever blanks came along.
    const token = await lastResetToken(TEACHER);
    const link = `https://brookfield.varnelportal.com/reset-password?token=${token}&source=email`;
    const reset = passThrough();
    const outcome = await resetPassword(
      {
        token: `\n  ${link}  `,
        newPassword: "Fresh#Start9",
        confirmPassword: "Fresh#Start9",
        email: "typed@elsewhere.example",
      },
      reset.request,
    );
    expect(outcome).toEqual({
      ok: true,
      message: "Your password has been updated successfully.",
      email: TEACHER,
    });
    expect(reset.calls).toEqual([
      {
        url: endpoints().RESET_PASSWORD(),
        body: { token: link, newPassword: "Fresh#Start9" },
      },
    ]);

    await expect(
      portal.signIn("brookfield", TEACHER, "Fresh#Start9"),
    ).resolves.toMatch(/.+/);
    await expect(
      portal.signIn("brookfield", TEACHER, "Teacher@2026"),
    ).rejects.toThrow();

    // A spent token is refused with the portal's own message.
    const again = await resetPassword({
      token,
      newPassword: "Another#Go7",
      confirmPassword: "Another#Go7",
      email: TEACHER,
    });
    expect(again).toEqual({
      ok: false,
      message: "Invalid or expired reset link/token.",
    });
  });

  it("shows the portal's messages when it refuses", async () => {
    await expect(
      sendResetLink({ email: "   ", subdomain: "brookfield" }),
    ).resolves.toEqual({
      ok: false,
      message: "Enter the e-mail address registered on your account.",
    });
    await expect(
      resetPassword({
        token: "f".repeat(64),
        newPassword: "Fresh#Start9",
        confirmPassword: "Fresh#Start9",
        email: TEACHER,
      }),
    ).resolves.toEqual({
      ok: false,
      message: "Invalid or expired reset link/token.",
    });
  });
});

describe("password reset rules and fallbacks", () => {
  it.each([
    ["Fresh#Start9", "Fresh#Start8", PASSWORD_RESET_TEXTS.mismatch],
    ["short", "other", PASSWORD_RESET_TEXTS.mismatch],
    ["FreshStart9", "FreshStart9", PASSWORD_RESET_TEXTS.weak],
    ["Fresh Start9", "Fresh Start9", PASSWORD_RESET_TEXTS.weak],
    ["fresh#start9", "fresh#start9", PASSWORD_RESET_TEXTS.weak],
    ["Fr#st9", "Fr#st9", PASSWORD_RESET_TEXTS.weak],
  ])(
    "%j / %j is refused before any request",
    async (newPassword, confirmPassword, message) => {
      const seam = recorder(() => ({}));
      await expect(
        resetPassword(
          { token: "abc", newPassword, confirmPassword, email: TEACHER },
          seam.request,
        ),
      ).resolves.toEqual({ ok: false, message });
      expect(seam.calls).toEqual([]);
      expect(newPasswordProblem(newPassword, confirmPassword)).toBe(message);
    },
  );

  it.each(["Fresh_Start9", "Fresh#Start9", "Frésh-Start9"])(
    "%j counts as having a special character",
    (password) => {
      expect(newPasswordProblem(password, password)).toBeNull();
    },
  );

  it("falls back to its own texts when the portal gives none", async () => {
    const silent = recorder(() => ({}));
    await expect(
      sendResetLink(
        { email: TEACHER, subdomain: "brookfield" },
        silent.request,
      ),
    ).resolves.toEqual({
      ok: true,
      message: PASSWORD_RESET_TEXTS.dispatchedFallback,
    });
    await expect(
      resetPassword(
        {
          token: " abc ",
          newPassword: "Fresh#Start9",
          confirmPassword: "Fresh#Start9",
          email: ` ${TEACHER} `,
        },
        silent.request,
      ),
    ).resolves.toEqual({
      ok: true,
      message: "Your password has been updated successfully.",
      email: TEACHER,
    });

    const failing = recorder(() => {
      throw new Error("");
    });
    await expect(
      sendResetLink({ email: TEACHER, subdomain: "x" }, failing.request),
    ).resolves.toEqual({
      ok: false,
      message: "Unable to send password reset link right now.",
    });
    await expect(
      resetPassword(
        {
          token: "abc",
          newPassword: "Fresh#Start9",
          confirmPassword: "Fresh#Start9",
          email: TEACHER,
        },
        failing.request,
      ),
    ).resolves.toEqual({
      ok: false,
      message: "Invalid or expired reset link/token.",
    });
  });
});
