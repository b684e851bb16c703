// The update screen's rules: version comparison, the release manifest as the
// screen reads it, which installer suits this device, and the size, speed and
// time-left texts of the progress block.
import type { UpdateProgressPayload } from "../platform";

export const UPDATE_TEXTS = {
  title: "Varnel Korvane Updates",
  checking: "Checking Varnel Korvane release manifest...",
  offline: "Connect to the internet to check for Varnel Korvane updates.",
  unreachable: "Unable to reach Varnel Korvane update server.",
  installFailed: "Update installation failed.",
  browserDownload: "Download Installer in Browser",
  externalLink: "Prefer external browser? Download via Chrome / Edge",
  platform: "Platform:",
  background: "Background",
  close: "Close",
  pause: "Pause",
  resume: "Resume",
  cancel: "Cancel",
  pausedHint: "Paused — tap Resume",
  measuring: "Measuring speed...",
  busyButton: "Downloading & Installing...",
  resumeButton: "Resume Download",
  installButton: "Download & Install",
} as const;

export const installedLine = (version: string) => `Installed v${version}`;
export const upToDateText = (version: string) =>
  `You are running the latest version of Varnel Korvane (v${version}).`;
export const availableTitle = (version: string) =>
  `New Release v${version} Available`;

// ---------------------------------------------------------------------------
// Versions

function versionParts(version: string): number[] {
  return version.split(".").map((part) => {
    const value = Number.parseInt(part, 10);
    return Number.isNaN(value) ? 0 : value;
  });
}

/**
 * Negative when `a` is older than `b`, positive when newer, 0 when equal.
 * Dotted parts compare as decimal numbers (a part that is not a number
 * counts as 0) from the left; a missing part counts as 0.
 */
export function compareVersions(a: string, b: string): number {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Release manifest

export interface ReleaseManifest {
  version: string;
  /** Installer URL per platform key; only absolute http(s) addresses are kept. */
  downloads: Readonly<Record<string, string>>;
  checksums: Readonly<Record<string, string>>;
  sizes: Readonly<Record<string, number>>;
  releaseNotes: string;
  changelog: readonly string[];
}

function objectOf(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function entries<T>(
  value: unknown,
  keep: (inner: unknown) => T | undefined,
): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [key, inner] of Object.entries(objectOf(value))) {
    const kept = keep(inner);
    if (kept !== undefined) out[key] = kept;
  }
  return out;
}

const WEB_ADDRESS = /^https?:\/\/[^\s/]/i;

/**
 * The manifest as the screen uses it. Installer addresses that are not
 * absolute http or https URLs are dropped: they are handed to the system
 * browser and the updater, and nothing else may reach either.
 */
export function readManifest(data: unknown): ReleaseManifest {
  const raw = objectOf(data);
  const text = (value: unknown) =>
    typeof value === "string" ? value : undefined;
  return {
    version: typeof raw.version === "string" ? raw.version.trim() : "",
    downloads: entries(raw.downloads, (value) =>
      typeof value === "string" && WEB_ADDRESS.test(value.trim())
        ? value.trim()
        : undefined,
    ),
    checksums: entries(raw.checksums, text),
    sizes: entries(raw.sizes, (value) =>
      typeof value === "number" && Number.isFinite(value) ? value : undefined,
    ),
    releaseNotes: typeof raw.releaseNotes === "string" ? raw.releaseNotes : "",
    changelog: Array.isArray(raw.changelog)
      ? raw.changelog.filter((item): item is string => typeof item === "string")
      : [],
  };
}

/** What the screen shows under the title: the notes, else the changelog. */
export function releaseText(manifest: ReleaseManifest): string {
  if (manifest.releaseNotes.trim() !== "") return manifest.releaseNotes;
  if (manifest.changelog.length === 0) return "";
  return `Release v${manifest.version}: ${manifest.changelog.join("; ")}.`;
}

// ---------------------------------------------------------------------------
// Platforms

/** Keys of the Linux packages start with this, followed by the processor family. */
export const LINUX_KEY_PREFIX = "linux-";
/** The Linux package of x86-64 machines, beside the Windows "x64" and "x86". */
export const LINUX_PACKAGE_KEY = `${LINUX_KEY_PREFIX}x64`;
export const DEFAULT_PLATFORM = "x64";

export interface PlatformChoice {
  key: string;
  label: string;
}

/** The platform buttons: both Windows builds, and the Linux packages on offer. */
export function platformChoices(
  manifest: ReleaseManifest | null,
): PlatformChoice[] {
  const choices: PlatformChoice[] = [
    { key: "x64", label: "x64" },
    { key: "x86", label: "x86" },
  ];
  const linux = Object.keys(manifest?.downloads ?? {})
    .filter((key) => key.startsWith(LINUX_KEY_PREFIX))
    .sort();
  for (const key of linux) {
    choices.push({
      key,
      label: `Linux ${key.slice(LINUX_KEY_PREFIX.length)}`,
    });
  }
  return choices;
}

export type OperatingSystem = "windows" | "linux" | "other";
export type Architecture = "x64" | "x86" | "arm64" | "unknown";

export interface DeviceTarget {
  os: OperatingSystem;
  arch: Architecture;
}

export interface HostPlatform {
  platform: string;
  arch?: string | undefined;
}

const ARCHITECTURES = new Set<string>(["x64", "x86", "arm64"]);

/**
 * The operating system and processor of this device: what the host says
 * (inside the host), else what the web view's platform and user-agent
 * strings tell.
 */
export function deviceTarget(
  host: HostPlatform | null,
  navigatorPlatform: string,
  userAgent: string,
): DeviceTarget {
  const hostOs = (host?.platform ?? "").toLowerCase();
  const hostArch = (host?.arch ?? "").toLowerCase();
  const seen = `${navigatorPlatform} ${userAgent}`.toLowerCase();
  let os: OperatingSystem = "other";
  if (hostOs === "linux" || hostOs === "windows") os = hostOs;
  else if (/\bwin(dows|32|64)\b/.test(seen)) os = "windows";
  else if (/\blinux\b/.test(seen) && !/\bandroid\b/.test(seen)) os = "linux";

  let arch: Architecture = "unknown";
  if (ARCHITECTURES.has(hostArch)) arch = hostArch as Architecture;
  else if (/\b(aarch64|arm64|armv8)/.test(seen)) arch = "arm64";
  else if (/\b(x86_64|x86-64|amd64|win64|wow64|x64)\b/.test(seen)) arch = "x64";
  else if (/\b(i[3-6]86|x86)\b/.test(seen)) arch = "x86";
  else if (os === "windows") arch = "x86"; // "Win32" with no 64-bit mark
  return { os, arch };
}

/** The installer key that suits the device; "x64" when none does. */
export function platformKeyFor(target: DeviceTarget): string {
  if (target.os === "linux") {
    return target.arch === "unknown"
      ? DEFAULT_PLATFORM
      : `${LINUX_KEY_PREFIX}${target.arch}`;
  }
  if (target.os === "windows" && target.arch === "x86") return "x86";
  return DEFAULT_PLATFORM;
}

// ---------------------------------------------------------------------------
// Derived values

export type DownloadStage = string;

export interface UpdateFacts {
  downloadUrl: string;
  checksum: string | null;
  size: number;
  stage: DownloadStage;
  busy: boolean;
  paused: boolean;
  active: boolean;
}

export function updateFacts(
  manifest: ReleaseManifest | null,
  platform: string,
  learnedSizes: Readonly<Record<string, number>>,
  progress: UpdateProgressPayload | null,
): UpdateFacts {
  const downloadUrl =
    manifest?.downloads[platform] ?? manifest?.downloads.x64 ?? "";
  const checksum =
    manifest?.checksums[platform] ?? manifest?.checksums.x64 ?? null;
  const listed = manifest?.sizes[platform] ?? 0;
  const learned = learnedSizes[downloadUrl] ?? 0;
  let size = 0;
  if (progress !== null && progress.totalBytes > 0) size = progress.totalBytes;
  else if (listed > 0) size = listed;
  else if (learned > 0) size = learned;
  const stage = progress?.stage ?? "idle";
  const busy =
    stage === "downloading" || stage === "verifying" || stage === "installing";
  const paused = stage === "paused";
  return {
    downloadUrl,
    checksum,
    size,
    stage,
    busy,
    paused,
    active: busy || paused,
  };
}

// ---------------------------------------------------------------------------
// Text formats

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

export function formatSize(bytes: number): string {
  const value = Math.max(0, bytes);
  if (value >= GIB) return `${(value / GIB).toFixed(2)} GB`;
  if (value >= MIB) return `${(value / MIB).toFixed(1)} MB`;
  if (value >= KIB) return `${String(Math.round(value / KIB))} KB`;
  return `${String(Math.round(value))} B`;
}

/** Empty when there is no speed yet. */
export function formatSpeed(bytesPerSecond: number): string {
  if (!(bytesPerSecond > 0)) return "";
  if (bytesPerSecond >= MIB) return `${(bytesPerSecond / MIB).toFixed(2)} MB/s`;
  if (bytesPerSecond >= KIB)
    return `${String(Math.round(bytesPerSecond / KIB))} KB/s`;
  return `${String(Math.round(bytesPerSecond))} B/s`;
}

/** Empty when the time left is not known. */
export function formatEta(seconds: number): string {
  const total = Math.round(seconds);
  if (!(total > 0)) return "";
  if (total < 60) return `~${String(total)}s left`;
  if (total < 3600) {
    const m = Math.floor(total / 60);
    const s = total % 60;
    return s === 0
      ? `~${String(m)}m left`
      : `~${String(m)}m ${String(s)}s left`;
  }
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return m === 0 ? `~${String(h)}h left` : `~${String(h)}h ${String(m)}m left`;
}

export const clampPercent = (percent: number) =>
  Math.min(100, Math.max(0, Math.round(percent)));

/** The label over the bar for the stage. */
export function progressLabel(stage: DownloadStage): string {
  if (stage === "paused") return "Paused Varnel Korvane...";
  if (stage === "verifying") return "Verifying SHA-256 Checksum...";
  if (stage === "installing") return "Launching Installer...";
  return "Downloading Varnel Korvane...";
}

/** Right-hand side of the progress block. */
export function progressRate(progress: UpdateProgressPayload): string {
  if (progress.stage === "paused") return UPDATE_TEXTS.pausedHint;
  const speed = formatSpeed(progress.speedBytesPerSec);
  const eta = formatEta(progress.etaSeconds);
  if (speed !== "" && eta !== "") return `${speed} • ${eta}`;
  return UPDATE_TEXTS.measuring;
}

/** The floating button's text while the screen is in the background. */
export function minimizedText(
  version: string,
  progress: UpdateProgressPayload,
): string {
  const percent = String(clampPercent(progress.percent));
  if (progress.stage === "paused") return `Update Paused (${percent}%)`;
  const speed = formatSpeed(progress.speedBytesPerSec);
  return `Updating v${version} • ${percent}%${speed === "" ? "" : ` (${speed})`}`;
}

export function mainButtonText(facts: UpdateFacts): string {
  if (facts.busy) return UPDATE_TEXTS.busyButton;
  if (facts.paused) return UPDATE_TEXTS.resumeButton;
  return UPDATE_TEXTS.installButton;
}
