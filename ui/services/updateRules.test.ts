import { describe, expect, it } from "vitest";

import type { UpdateProgressPayload } from "../platform";
import {
  compareVersions,
  deviceTarget,
  formatEta,
  formatSize,
  formatSpeed,
  LINUX_PACKAGE_KEY,
  minimizedText,
  platformChoices,
  platformKeyFor,
  progressRate,
  readManifest,
  releaseText,
  updateFacts,
} from "./updateRules";

describe("compareVersions", () => {
  it.each([
    ["0.1.10", "0.1.2", 1],
    ["0.1.2.0", "0.1.2", 0],
    ["0.1.2", "0.1.2.0", 0],
    ["0.2", "0.1.2", 1],
    ["0.1.2", "0.1.3", -1],
    ["1.0", "0.99.99", 1],
    ["0.1.x", "0.1.0", 0],
    ["", "0.0.0", 0],
    ["0.1.2-beta", "0.1.2", 0],
    ["10.0.0", "9.9.9", 1],
  ])("%s against %s gives %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe("text formats", () => {
  const KiB = 1024;
  const MiB = 1024 * KiB;
  const GiB = 1024 * MiB;
  it.each([
    [-5, "0 B"],
    [0, "0 B"],
    [1023.4, "1023 B"],
    [KiB, "1 KB"],
    [1536, "2 KB"],
    [MiB - 1, "1024 KB"],
    [MiB, "1.0 MB"],
    [3145728, "3.0 MB"],
    [1.25 * MiB, "1.3 MB"],
    [GiB - 1, "1024.0 MB"],
    [GiB, "1.00 GB"],
    [2.5 * GiB, "2.50 GB"],
  ])("size %d is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [-1, ""],
    [0, ""],
    [512.6, "513 B/s"],
    [KiB, "1 KB/s"],
    [700 * KiB, "700 KB/s"],
    [MiB, "1.00 MB/s"],
    [2.345 * MiB, "2.35 MB/s"],
  ])("speed %d is %j", (rate, text) => {
    expect(formatSpeed(rate)).toBe(text);
  });

  it.each([
    [0, ""],
    [-3, ""],
    [0.4, ""],
    [1, "~1s left"],
    [59.4, "~59s left"],
    [59.6, "~1m left"],
    [60, "~1m left"],
    [61, "~1m 1s left"],
    [3599, "~59m 59s left"],
    [3600, "~1h left"],
    [3660, "~1h 1m left"],
    [3659, "~1h left"],
    [90061, "~25h 1m left"],
  ])("time left %d is %j", (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });
});

describe("platform choice", () => {
  const HOST_X64 = { platform: "linux", arch: "x64" };
  it.each([
    // host, navigator.platform, user agent, key
    [
      HOST_X64,
      "Linux x86_64",
      "Mozilla/5.0 (X11; Linux x86_64)",
      LINUX_PACKAGE_KEY,
    ],
    // The host's word beats the web view's strings.
    [HOST_X64, "", "", LINUX_PACKAGE_KEY],
    [{ platform: "linux", arch: "arm64" }, "Linux x86_64", "", "linux-arm64"],
    [
      { platform: "linux" },
      "Linux aarch64",
      "Mozilla/5.0 (X11; Linux aarch64)",
      "linux-arm64",
    ],
    [{ platform: "linux", arch: "sparc" }, "", "", "x64"],
    [
      { platform: "windows", arch: "x86" },
      "Win32",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
      "x86",
    ],
    [
      { platform: "windows" },
      "Win32",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
      "x64",
    ],
    [{ platform: "windows" }, "Win32", "Mozilla/5.0 (Windows NT 10.0)", "x86"],
    [
      { platform: "windows" },
      "Win32",
      "Mozilla/5.0 (Windows NT 10.0; WOW64)",
      "x64",
    ],
    // A browser, no host
    [null, "Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "x64"],
    [
      null,
      "Linux x86_64",
      "Mozilla/5.0 (X11; Linux x86_64)",
      LINUX_PACKAGE_KEY,
    ],
    [null, "Linux armv8l", "Mozilla/5.0 (Linux; Android 14; Pixel)", "x64"],
    [null, "MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "x64"],
  ])("host %j on %s picks %s", (host, platform, agent, key) => {
    expect(platformKeyFor(deviceTarget(host, platform, agent))).toBe(key);
  });

  it("offers both Windows builds and every Linux package of the manifest", () => {
    const manifest = readManifest({
      downloads: {
        x64: "https://r.example/a.exe",
        "linux-x64": "https://r.example/a.sh",
        "linux-arm64": "https://r.example/b.sh",
        android: "https://r.example/a.apk",
      },
    });
    expect(platformChoices(manifest).map((c) => c.label)).toEqual([
      "x64",
      "x86",
      "Linux arm64",
      "Linux x64",
    ]);
    expect(platformChoices(null).map((c) => c.key)).toEqual(["x64", "x86"]);
  });

  it("serves a platform the manifest does not list with the x64 installer", () => {
    const manifest = readManifest({
      version: "0.1.3",
      downloads: { x64: "https://releases.example/setup-x64.exe" },
      checksums: { x64: "ab".repeat(32) },
      sizes: { x64: 3_000_000 },
    });
    const facts = updateFacts(manifest, "x86", {}, null);
    expect(facts.downloadUrl).toBe("https://releases.example/setup-x64.exe");
    expect(facts.checksum).toBe("ab".repeat(32));
    // The size is the chosen platform's own; x86 has none listed.
    expect(facts.size).toBe(0);
    const learned = { "https://releases.example/setup-x64.exe": 42 };
    expect(updateFacts(manifest, "x86", learned, null).size).toBe(42);
    // The listed size beats a learned one; a known total beats both.
    expect(updateFacts(manifest, "x64", learned, null).size).toBe(3_000_000);
    const running = {
      stage: "downloading",
      downloadedBytes: 10,
      totalBytes: 3_100_000,
      percent: 0,
      speedBytesPerSec: 0,
      etaSeconds: 0,
      message: "",
    };
    expect(updateFacts(manifest, "x64", learned, running)).toMatchObject({
      size: 3_100_000,
      busy: true,
      paused: false,
      active: true,
    });
  });
});

describe("the release manifest", () => {
  it("keeps only absolute web addresses for the installers", () => {
    const manifest = readManifest({
      version: " 0.1.3 ",
      downloads: {
        x64: "https://releases.example/a.exe",
        x86: "javascript:alert(1)",
        [LINUX_PACKAGE_KEY]: "-o/tmp/evil",
        android: "HTTP://releases.example/a.apk",
        other: 12,
      },
      sizes: { x64: "3", x86: 5 },
      changelog: ["One", 2, "Two"],
    });
    expect(manifest.version).toBe("0.1.3");
    expect(manifest.downloads).toEqual({
      x64: "https://releases.example/a.exe",
      android: "HTTP://releases.example/a.apk",
    });
    expect(manifest.sizes).toEqual({ x86: 5 });
    expect(manifest.changelog).toEqual(["One", "Two"]);
  });

  it.each([
    [
      { version: "0.1.3", releaseNotes: "Faster sync.", changelog: ["A"] },
      "Faster sync.",
    ],
    [
      { version: "0.1.3", releaseNotes: "  ", changelog: ["A", "B"] },
      "Release v0.1.3: A; B.",
    ],
    [{ version: "0.1.3", changelog: [] }, ""],
  ])("release text of %j", (data, text) => {
    expect(releaseText(readManifest(data))).toBe(text);
  });
});

describe("progress texts", () => {
  const progress = (patch: Partial<UpdateProgressPayload>) => ({
    stage: "downloading",
    downloadedBytes: 1_048_576,
    totalBytes: 3_145_728,
    percent: 33,
    speedBytesPerSec: 0,
    etaSeconds: 0,
    message: "",
    ...patch,
  });
  it.each([
    [
      progress({ speedBytesPerSec: 2_097_152, etaSeconds: 75 }),
      "2.00 MB/s • ~1m 15s left",
    ],
    [
      progress({ speedBytesPerSec: 2_097_152, etaSeconds: 0 }),
      "Measuring speed...",
    ],
    [progress({ speedBytesPerSec: 0, etaSeconds: 10 }), "Measuring speed..."],
    [
      progress({ stage: "paused", speedBytesPerSec: 5000, etaSeconds: 3 }),
      "Paused — tap Resume",
    ],
  ])("the rate of %j", (payload, text) => {
    expect(progressRate(payload)).toBe(text);
  });

  it.each([
    [
      progress({ speedBytesPerSec: 307_200 }),
      "Updating v0.1.3 • 33% (300 KB/s)",
    ],
    [progress({ percent: 140 }), "Updating v0.1.3 • 100%"],
    [progress({ stage: "paused", percent: 41 }), "Update Paused (41%)"],
  ])("the floating button of %j", (payload, text) => {
    expect(minimizedText("0.1.3", payload)).toBe(text);
  });
});
