// The four deployment settings: where the portal and its exam service live,
// and the legacy and current portal domains. Inside the desktop host they come
// from the host (build defaults, config.json, environment, flags); in a plain
// browser from the `config.json` served beside the UI. They are loaded once at
// start, before the first request, and fixed for the life of the page.
import { app, isHost, type AppConfig } from "../platform";

export type DeploymentSettings = AppConfig;

/** The application version, sent with every portal request. */
export const APP_VERSION = "0.1.2";

/** The exam service used when the configured one normalises to nothing. */
export const DEFAULT_EXAM_SERVICE_BASE_URL = "https://api.varnelportal.com";

export const SETTINGS_UNREADABLE_MESSAGE =
  "The portal settings could not be read. Reinstall Varnel Korvane or ask your school's administrator.";

let current: DeploymentSettings | undefined;
let loading: Promise<DeploymentSettings> | undefined;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function fromJson(value: unknown): DeploymentSettings {
  if (typeof value !== "object" || value === null) {
    throw new Error(SETTINGS_UNREADABLE_MESSAGE);
  }
  const record = value as Record<string, unknown>;
  const settings: DeploymentSettings = {
    portalBaseUrl: text(record.portalBaseUrl).trim(),
    examServiceBaseUrl: text(record.examServiceBaseUrl),
    legacyPortalDomain: text(record.legacyPortalDomain).trim(),
    currentPortalDomain: text(record.currentPortalDomain).trim(),
  };
  // Every endpoint hangs off the portal base URL: without an absolute web
  // address there is nothing to send a request to.
  if (originOf(settings.portalBaseUrl) === "") {
    throw new Error(SETTINGS_UNREADABLE_MESSAGE);
  }
  return settings;
}

async function readSettings(): Promise<DeploymentSettings> {
  if (isHost()) return fromJson(await app.config());
  const response = await fetch(new URL("config.json", document.baseURI), {
    cache: "no-store",
  });
  if (!response.ok) throw new Error(SETTINGS_UNREADABLE_MESSAGE);
  return fromJson(await response.json().catch(() => null));
}

/**
 * Loads the settings once; later calls share the first attempt. A failed
 * attempt is not kept, so the caller may offer to try again.
 */
export function loadDeploymentSettings(): Promise<DeploymentSettings> {
  if (current !== undefined) return Promise.resolve(current);
  if (loading === undefined) {
    const attempt = readSettings().then((settings) => {
      current = settings;
      return settings;
    });
    loading = attempt;
    attempt.catch(() => {
      if (loading === attempt) loading = undefined;
    });
  }
  return loading;
}

/** Sets the settings directly (start-up code that already has them, tests). */
export function setDeploymentSettings(settings: DeploymentSettings): void {
  current = fromJson(settings);
  loading = undefined;
}

/** The settings in force; throws when they were never loaded. */
export function deploymentSettings(): DeploymentSettings {
  if (current === undefined) {
    throw new Error(
      "Deployment settings are used before loadDeploymentSettings() finished.",
    );
  }
  return current;
}

/** Scheme, host and port of a URL, or "" when it is not an absolute URL. */
export function originOf(url: string): string {
  try {
    const parsed = new URL(url);
    return parsed.origin === "null" ? "" : parsed.origin;
  } catch {
    return "";
  }
}

function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Every occurrence of the legacy portal domain, in any letter case, replaced by the current one. */
export function replaceLegacyDomain(
  value: string,
  settings: DeploymentSettings = deploymentSettings(),
): string {
  const legacy = settings.legacyPortalDomain;
  if (legacy === "") return value;
  return value.replace(
    new RegExp(escapeRegExp(legacy), "gi"),
    () => settings.currentPortalDomain,
  );
}

/**
 * The exam service base URL as used: blanks trimmed, trailing "/" removed,
 * the legacy domain moved to the current one; the built-in default when
 * nothing is left.
 */
export function normaliseExamServiceBaseUrl(
  settings: DeploymentSettings = deploymentSettings(),
): string {
  const trimmed = settings.examServiceBaseUrl.trim().replace(/\/+$/, "");
  const moved = replaceLegacyDomain(trimmed, settings);
  return moved === "" ? DEFAULT_EXAM_SERVICE_BASE_URL : moved;
}

/**
 * True for URLs on the portal's own origin or on the exam service's origin:
 * the only replies whose error codes speak for the school's tenant.
 */
export function isPortalServiceUrl(
  url: string,
  settings: DeploymentSettings = deploymentSettings(),
): boolean {
  const origin = originOf(url);
  if (origin === "") return false;
  return (
    origin === originOf(settings.portalBaseUrl) ||
    origin === originOf(normaliseExamServiceBaseUrl(settings))
  );
}
