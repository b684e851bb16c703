// A school's portal code (its subdomain) as users type it: a bare code, a
// host name, or a whole address copied from the browser.
import { deploymentSettings, type DeploymentSettings } from "../data/settings";

export const INVALID_PORTAL_CODE_MESSAGE =
  "Please enter a valid school portal code or subdomain.";

function stripSuffix(text: string, suffix: string): string {
  if (suffix === "." || !text.toLowerCase().endsWith(suffix.toLowerCase())) {
    return text;
  }
  return text.slice(0, text.length - suffix.length);
}

/** The bare subdomain of what the user typed; empty when nothing is left. */
export function normalisePortalCode(
  input: string,
  settings: DeploymentSettings = deploymentSettings(),
): string {
  let code = input.trim().toLowerCase();
  code = code.replace(/^https?:\/\//, "");
  code = code.split(/[/?#]/, 1)[0] ?? "";
  code = code.replace(/:\d*$/, "").replace(/^www\./, "");
  for (const suffix of [
    `.${settings.currentPortalDomain}`,
    `.${settings.legacyPortalDomain}`,
    ".localhost",
  ]) {
    const stripped = stripSuffix(code, suffix);
    if (stripped !== code) {
      code = stripped;
      break;
    }
  }
  code = code.split(".", 1)[0] ?? "";
  return code.replace(/[^a-z0-9-]/g, "");
}
