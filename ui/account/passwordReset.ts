// The two requests of a forgotten password: asking the portal to e-mail a
// reset link, and setting a new password with the link or token from that
// e-mail. Both answer with the text the dialog shows; neither throws.
import { requestJson, type RequestOptions } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { passwordMeetsRules } from "./passwordRules";

export const PASSWORD_RESET_TEXTS = {
  requestTitle: "Forgot Password",
  emailLabel: "Registered Account Email",
  sendButton: "Send Reset Link",
  sendBusy: "Sending Reset Link...",
  eligibility:
    "Directors, Administrators, Teachers & Parents receive a 1-hour password reset email. Students should request a PIN/password reset from their School Administrator.",
  haveToken: "Already have a reset link or token?",
  dispatchedTitle: "Reset Link Dispatched",
  dispatchedFallback:
    "If an eligible account with that email exists, a 1-hour reset link has been sent.",
  pasteToken: "Paste Reset Link / Token to Reset In-App →",
  backToSignIn: "Back to Sign In",
  sendFailed: "Unable to send password reset link right now.",
  resetTitle: "Set New Password",
  tokenLabel: "Reset Link or Token from Email",
  tokenPlaceholder: "Paste full reset URL or hex token",
  newPasswordLabel: "New Password",
  confirmLabel: "Confirm New Password",
  resetButton: "Reset Password",
  resetBusy: "Updating Password...",
  mismatch: "Passwords do not match.",
  weak: "Password must be at least 8 characters with uppercase, lowercase, a number, and a special character.",
  resetDone: "Your password has been updated successfully.",
  resetFailed: "Invalid or expired reset link/token.",
  backToEmail: "Back to email request",
  close: "Close",
} as const;

/** How long the success message stays before the dialog hands over to sign-in. */
export const RESET_HANDOVER_MS = 900;

/** Sends one portal request and resolves with its decoded reply. */
export type PortalRequest = (
  url: string,
  options: RequestOptions,
) => Promise<unknown>;

const portalRequest: PortalRequest = (url, options) =>
  requestJson(url, options);

export type ResetLinkOutcome =
  { ok: true; message: string } | { ok: false; message: string };

export type ResetOutcome =
  { ok: true; message: string; email: string } | { ok: false; message: string };

function textOf(reply: unknown, name: string): string | null {
  if (typeof reply !== "object" || reply === null) return null;
  const value = (reply as Record<string, unknown>)[name];
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message.trim() !== ""
    ? error.message
    : null;
}

function post(request: PortalRequest, url: string, body: object) {
  return request(url, { method: "POST", body: JSON.stringify(body) });
}

/** Asks the portal to e-mail a reset link to the account of `email` at the school. */
export async function sendResetLink(
  input: { email: string; subdomain: string },
  request: PortalRequest = portalRequest,
): Promise<ResetLinkOutcome> {
  try {
    const reply = await post(request, endpoints().FORGOT_PASSWORD(), {
      email: input.email.trim(),
      subdomain: input.subdomain.trim().toLowerCase(),
    });
    return {
      ok: true,
      message:
        textOf(reply, "message") ?? PASSWORD_RESET_TEXTS.dispatchedFallback,
    };
  } catch (error) {
    return {
      ok: false,
      message: messageOf(error) ?? PASSWORD_RESET_TEXTS.sendFailed,
    };
  }
}

/** Why a new password cannot be sent, or null when it can. */
export function newPasswordProblem(
  newPassword: string,
  confirmPassword: string,
): string | null {
  if (newPassword !== confirmPassword) return PASSWORD_RESET_TEXTS.mismatch;
  if (!passwordMeetsRules(newPassword, "reset")) {
    return PASSWORD_RESET_TEXTS.weak;
  }
  return null;
}

/**
 * Sets a new password with a pasted reset link or token. The pasted text is
 * sent trimmed and otherwise as it is: the portal reads the token out of a
 * whole link itself. `email` is the address the link was asked for; the
 * outcome names the portal's address for the account when it gives one.
 */
export async function resetPassword(
  input: {
    token: string;
    newPassword: string;
    confirmPassword: string;
    email: string;
  },
  request: PortalRequest = portalRequest,
): Promise<ResetOutcome> {
  const problem = newPasswordProblem(input.newPassword, input.confirmPassword);
  if (problem !== null) return { ok: false, message: problem };
  try {
    const reply = await post(request, endpoints().RESET_PASSWORD(), {
      token: input.token.trim(),
      newPassword: input.newPassword,
    });
    return {
      ok: true,
      message: textOf(reply, "message") ?? PASSWORD_RESET_TEXTS.resetDone,
      email: textOf(reply, "email") ?? input.email.trim(),
    };
  } catch (error) {
    return {
      ok: false,
      message: messageOf(error) ?? PASSWORD_RESET_TEXTS.resetFailed,
    };
  }
}
