// The update screen as a person meets it: the manifest from a real HTTP
// server on 127.0.0.1 (through the host's HTTP facility on Node's client),
// the updater's commands and progress events from the host's test double.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
} from "vitest";

import { setDeploymentSettings } from "../data/settings";
import { requestUpdateCheck, UPDATE_PROGRESS_EVENT } from "../platform";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import { createHttpHost } from "../platform/testing/httpHost";
import { UpdateScreen } from "./UpdateScreen";
import { LINUX_PACKAGE_KEY } from "./updateRules";
import { createUpdateService, type UpdateService } from "./updateService";

const SHA_X64 = "a".repeat(64);
const SHA_LINUX = "b".repeat(64);

interface Release {
  status: number;
  body: unknown;
}

let release: Release;
const manifestRequests: string[] = [];
let server: Server;
let baseUrl: string;

function manifest(patch: Record<string, unknown> = {}) {
  return {
    version: "0.1.3",
    releaseNotes:
      'Faster sync. <img src="x" onerror="globalThis.__notesRan = true"><b>bold</b>',
    changelog: ["Unused"],
    downloads: {
      x64: `${baseUrl}/downloads/x64.exe`,
      x86: `${baseUrl}/downloads/x86.exe`,
      [LINUX_PACKAGE_KEY]: `${baseUrl}/downloads/korvane.sh`,
    },
    checksums: {
      x64: SHA_X64,
      x86: "c".repeat(64),
      [LINUX_PACKAGE_KEY]: SHA_LINUX,
    },
    sizes: { x64: 3_145_728, x86: 3_000_000, [LINUX_PACKAGE_KEY]: 5_242_880 },
    ...patch,
  };
}

beforeAll(async () => {
  server = createServer((req, res) => {
    manifestRequests.push(req.url ?? "");
    res.writeHead(release.status, { "Content-Type": "application/json" });
    res.end(
      typeof release.body === "string"
        ? release.body
        : JSON.stringify(release.body),
    );
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  baseUrl = `http://127.0.0.1:${String((server.address() as AddressInfo).port)}`;
  setDeploymentSettings({
    portalBaseUrl: baseUrl,
    examServiceBaseUrl: baseUrl,
    legacyPortalDomain: "legacy.example",
    currentPortalDomain: "current.example",
  });
});

afterAll(async () => {
  await new Promise((done) => server.close(done));
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let host: HostDouble;
let service: UpdateService;
let online: boolean;
let downloads: Deferred<string>[];
let sizeProbe: (url: string) => unknown;

function progress(patch: Record<string, unknown>) {
  act(() => {
    host.emit(UPDATE_PROGRESS_EVENT, {
      stage: "downloading",
      downloadedBytes: 0,
      totalBytes: 0,
      percent: 0,
      speedBytesPerSec: 0,
      etaSeconds: 0,
      message: "Downloading Varnel Korvane installer...",
      ...patch,
    });
  });
}

beforeEach(() => {
  release = { status: 200, body: manifest() };
  manifestRequests.length = 0;
  online = true;
  downloads = [];
  sizeProbe = () => 0;
  host = installHostDouble({
    ...createHttpHost().handlers,
    app_info: () => ({
      name: "Varnel Korvane",
      version: "0.1.2",
      identifier: "com.varnelportal.korvane",
      description: "",
      platform: "linux",
      arch: "x64",
    }),
    download_and_install_update: () => {
      const call = deferred<string>();
      downloads.push(call);
      return call.promise;
    },
    pause_update_download: () => null,
    cancel_update_download: () => null,
    get_remote_file_size: (args) => sizeProbe(String(args.url)),
    opener_open_url: () => null,
  });
  service = createUpdateService({
    isOnline: () => online,
    // The host's word decides the platform.
    navigatorStrings: () => ({ platform: "", userAgent: "" }),
  });
  render(<UpdateScreen service={service} />);
});

afterEach(() => {
  host.uninstall();
});

async function check() {
  act(() => {
    requestUpdateCheck();
  });
  return screen.findByRole("dialog", { name: "Varnel Korvane Updates" });
}

async function available() {
  const dialog = await check();
  await within(dialog).findByRole("heading", {
    name: "New Release v0.1.3 Available",
  });
  return dialog;
}

describe("the update check", () => {
  it("offers a newer release with its size, notes as text and this device's platform", async () => {
    const dialog = await check();
    expect(within(dialog).getByText("Installed v0.1.2")).toBeInTheDocument();
    await within(dialog).findByRole("heading", {
      name: "New Release v0.1.3 Available",
    });

    // One request, with the cache-busting key.
    expect(manifestRequests).toHaveLength(1);
    expect(manifestRequests[0]).toMatch(/^\/api\/korvane\/version\?t=\d{13}$/);

    // The notes are text: the markup shows as typed and nothing of it runs.
    const notes = within(dialog).getByText(/^Faster sync\./);
    expect(notes.textContent).toContain('<img src="x"');
    expect(dialog.querySelector("img, b")).toBeNull();

    // The Linux package suits this device.
    const platforms = within(dialog).getByRole("group", { name: "Platform" });
    expect(
      within(platforms).getByRole("button", { name: "Linux x64" }),
    ).toHaveAttribute("aria-pressed", "true");
    expect(within(dialog).getByTestId("update-size")).toHaveTextContent(
      "5.0 MB",
    );
    fireEvent.click(within(platforms).getByRole("button", { name: "x86" }));
    expect(within(dialog).getByTestId("update-size")).toHaveTextContent(
      "2.9 MB",
    );

    expect(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    ).toBeEnabled();
    expect(
      within(dialog).getByRole("button", {
        name: "Prefer external browser? Download via Chrome / Edge",
      }),
    ).toBeInTheDocument();
    // With a release on offer, closing leaves it for the background.
    expect(
      within(dialog).getAllByRole("button", { name: "Background" }),
    ).toHaveLength(2);
  });

  it("shows the changelog when there are no notes", async () => {
    release.body = manifest({
      releaseNotes: "",
      changelog: ["Sync resumes", "Cards print"],
    });
    const dialog = await available();
    expect(
      within(dialog).getByText("Release v0.1.3: Sync resumes; Cards print."),
    ).toBeInTheDocument();
  });

  it.each([
    ["the same version with a trailing part", "0.1.2.0"],
    ["an older version", "0.1.1"],
  ])("says the device is up to date against %s", async (_, version) => {
    release.body = manifest({ version });
    const dialog = await check();
    expect(
      await within(dialog).findByText(
        "You are running the latest version of Varnel Korvane (v0.1.2).",
      ),
    ).toBeInTheDocument();
    expect(
      within(dialog).getAllByRole("button", { name: "Close" }),
    ).toHaveLength(2);
  });

  it("shows the server's status, or the offline text without a request", async () => {
    release = { status: 503, body: { message: "down" } };
    let dialog = await check();
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(
      /^HTTP 503$/,
    );
    // No manifest known: nothing to download in the browser.
    expect(
      within(dialog).queryByRole("button", {
        name: "Download Installer in Browser",
      }),
    ).toBeNull();

    online = false;
    manifestRequests.length = 0;
    dialog = await check();
    expect(within(dialog).getByRole("alert")).toHaveTextContent(
      "Connect to the internet to check for Varnel Korvane updates.",
    );
    expect(manifestRequests).toEqual([]);
  });

  it("says the server could not be reached when the answer is no manifest, and keeps the browser download", async () => {
    await available();
    release = { status: 200, body: "<html>captive portal</html>" };
    const dialog = await check();
    await waitFor(() => {
      expect(within(dialog).getByRole("alert")).toHaveTextContent(
        "Unable to reach Varnel Korvane update server.",
      );
    });
    fireEvent.click(
      within(dialog).getByRole("button", {
        name: "Download Installer in Browser",
      }),
    );
    await waitFor(() => {
      expect(host.callsTo("opener_open_url")).toEqual([
        { url: `${baseUrl}/downloads/korvane.sh` },
      ]);
    });
  });

  it("learns the size from the server when the manifest has none", async () => {
    release.body = manifest({ sizes: {} });
    sizeProbe = (url) => (url.endsWith("korvane.sh") ? 7_340_032 : 0);
    const dialog = await available();
    expect(await within(dialog).findByTestId("update-size")).toHaveTextContent(
      "7.0 MB",
    );
    expect(host.callsTo("get_remote_file_size")).toEqual([
      { url: `${baseUrl}/downloads/korvane.sh` },
    ]);

    // An address the server gives no size for is asked about once.
    const platforms = within(dialog).getByRole("group", { name: "Platform" });
    fireEvent.click(within(platforms).getByRole("button", { name: "x86" }));
    await waitFor(() => {
      expect(host.callsTo("get_remote_file_size")).toHaveLength(2);
    });
    fireEvent.click(within(platforms).getByRole("button", { name: "x64" }));
    fireEvent.click(within(platforms).getByRole("button", { name: "x86" }));
    fireEvent.click(
      within(platforms).getByRole("button", { name: "Linux x64" }),
    );
    await waitFor(() => {
      expect(host.callsTo("get_remote_file_size")).toHaveLength(3);
    });
    expect(host.callsTo("get_remote_file_size").map((c) => c.url)).toEqual([
      `${baseUrl}/downloads/korvane.sh`,
      `${baseUrl}/downloads/x86.exe`,
      `${baseUrl}/downloads/x64.exe`,
    ]);
    expect(within(dialog).getByTestId("update-size")).toHaveTextContent(
      "7.0 MB",
    );
  });

  it("closes with Escape and keeps Tab inside the dialog", async () => {
    const dialog = await available();
    const buttons = within(dialog).getAllByRole("button");
    const last = buttons[buttons.length - 1];
    last?.focus();
    fireEvent.keyDown(dialog, { key: "Tab" });
    expect(document.activeElement).toBe(buttons[0]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the download", () => {
  it("follows the host's progress, pauses, resumes with the same URL and goes to the background", async () => {
    const dialog = await available();
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    );
    await waitFor(() => {
      expect(host.callsTo("download_and_install_update")).toHaveLength(1);
    });
    expect(host.callsTo("download_and_install_update")[0]).toEqual({
      url: `${baseUrl}/downloads/korvane.sh`,
      expectedSha256: SHA_LINUX,
    });

    progress({ message: "Connecting to Varnel Korvane release server..." });
    expect(within(dialog).getByText("Measuring speed...")).toBeInTheDocument();
    progress({
      downloadedBytes: 1_048_576,
      totalBytes: 3_145_728,
      percent: 33,
      speedBytesPerSec: 2_097_152,
      etaSeconds: 75,
    });
    const block = within(dialog).getByRole("region", {
      name: "Downloading Varnel Korvane...",
    });
    expect(within(block).getByText("33% (1.0 MB)")).toBeInTheDocument();
    expect(within(block).getByText("1.0 MB / 3.0 MB")).toBeInTheDocument();
    expect(within(block).getByTestId("update-rate")).toHaveTextContent(
      "2.00 MB/s • ~1m 15s left",
    );
    expect(within(block).getByRole("progressbar")).toHaveAttribute(
      "aria-valuenow",
      "33",
    );
    const main = within(dialog).getByRole("button", {
      name: /Downloading & Installing\.\.\./,
    });
    expect(main).toBeDisabled();
    for (const name of ["x64", "x86", "Linux x64"]) {
      expect(within(dialog).getByRole("button", { name })).toBeDisabled();
    }
    // The total from the progress wins over the manifest's size.
    expect(within(dialog).getByTestId("update-size")).toHaveTextContent(
      "3.0 MB",
    );

    // Background: the floating button stands in and brings the dialog back.
    fireEvent.click(
      within(dialog).getAllByRole("button", {
        name: "Background",
      })[1] as HTMLElement,
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    const float = screen.getByTestId("update-float");
    expect(float).toHaveTextContent(
      /^Updating v0\.1\.3 • 33% \(2\.00 MB\/s\)$/,
    );

    // A check while the download runs shows it without asking the server.
    manifestRequests.length = 0;
    let again = await check();
    expect(manifestRequests).toEqual([]);
    expect(within(again).getByText("33% (1.0 MB)")).toBeInTheDocument();

    fireEvent.click(within(again).getByRole("button", { name: "Pause" }));
    await waitFor(() => {
      expect(host.callsTo("pause_update_download")).toHaveLength(1);
    });
    progress({
      stage: "paused",
      downloadedBytes: 1_310_720,
      totalBytes: 3_145_728,
      percent: 41,
      message: "Download paused.",
    });
    await act(async () => {
      downloads[0]?.resolve("paused");
      await Promise.resolve();
    });
    expect(
      within(again).getByText("Paused Varnel Korvane..."),
    ).toBeInTheDocument();
    expect(within(again).getByTestId("update-rate")).toHaveTextContent(
      "Paused — tap Resume",
    );
    expect(
      within(again).getByRole("button", { name: "Resume Download" }),
    ).toBeEnabled();

    fireEvent.keyDown(again, { key: "Escape" });
    expect(screen.getByTestId("update-float")).toHaveTextContent(
      /^Update Paused \(41%\)$/,
    );
    fireEvent.click(screen.getByTestId("update-float"));
    again = screen.getByRole("dialog", { name: "Varnel Korvane Updates" });

    fireEvent.click(within(again).getByRole("button", { name: "Resume" }));
    await waitFor(() => {
      expect(host.callsTo("download_and_install_update")).toHaveLength(2);
    });
    expect(host.callsTo("download_and_install_update")[1]).toEqual(
      host.callsTo("download_and_install_update")[0],
    );

    progress({
      stage: "verifying",
      downloadedBytes: 3_145_728,
      totalBytes: 3_145_728,
      percent: 99,
    });
    expect(
      within(again).getByText("Verifying SHA-256 Checksum..."),
    ).toBeInTheDocument();
    expect(within(again).queryByRole("button", { name: "Pause" })).toBeNull();
    progress({
      stage: "installing",
      downloadedBytes: 3_145_728,
      totalBytes: 3_145_728,
      percent: 100,
    });
    expect(
      within(again).getByText("Launching Installer..."),
    ).toBeInTheDocument();
    expect(within(again).getByText("100% (3.0 MB)")).toBeInTheDocument();
  });

  it("clears the progress at once on cancel and drops the stopped download's late events", async () => {
    const dialog = await available();
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    );
    await waitFor(() => {
      expect(downloads).toHaveLength(1);
    });
    progress({
      downloadedBytes: 2_000_000,
      totalBytes: 5_242_880,
      percent: 38,
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(within(dialog).queryByRole("region")).toBeNull();
    // A chunk event that was already on its way, then the host's confirmation.
    progress({
      downloadedBytes: 2_100_000,
      totalBytes: 5_242_880,
      percent: 40,
    });
    expect(within(dialog).queryByRole("region")).toBeNull();
    await waitFor(() => {
      expect(host.callsTo("cancel_update_download")).toHaveLength(1);
    });
    progress({ stage: "cancelled", message: "Download cancelled." });
    await act(async () => {
      downloads[0]?.resolve("cancelled");
      await Promise.resolve();
    });
    expect(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    ).toBeEnabled();
    expect(within(dialog).getByRole("button", { name: "x64" })).toBeEnabled();
  });

  it("shows the host's refusal and lets the user try again", async () => {
    const dialog = await available();
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    );
    await waitFor(() => {
      expect(downloads).toHaveLength(1);
    });
    progress({
      stage: "verifying",
      downloadedBytes: 5_242_880,
      totalBytes: 5_242_880,
      percent: 99,
    });
    const refusal =
      "Security check failed: installer SHA-256 mismatch (expected bbbbbbbbbbbb..., got 0123456789ab...).";
    await act(async () => {
      downloads[0]?.reject(refusal);
      await Promise.resolve();
    });
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(refusal);
    expect(within(dialog).queryByRole("region")).toBeNull();
    expect(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    ).toBeEnabled();
  });

  it("keeps a running download on screen when the host refuses a second one", async () => {
    const dialog = await available();
    progress({
      downloadedBytes: 1_048_576,
      totalBytes: 5_242_880,
      percent: 20,
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    progress({ stage: "cancelled" });
    // The download still running in the host from an earlier page.
    progress({
      downloadedBytes: 1_048_576,
      totalBytes: 5_242_880,
      percent: 20,
    });
    host.handle("download_and_install_update", () => {
      throw "An update download is already in progress.";
    });
    progress({
      stage: "paused",
      downloadedBytes: 1_048_576,
      totalBytes: 5_242_880,
      percent: 20,
    });
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Resume Download" }),
    );
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(
      "An update download is already in progress.",
    );
    expect(within(dialog).getByText("20% (1.0 MB)")).toBeInTheDocument();
  });

  it("shows a fallback text when the host fails without one", async () => {
    const dialog = await available();
    host.handle("download_and_install_update", () => {
      throw "";
    });
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Download & Install" }),
    );
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(
      "Update installation failed.",
    );
  });
});
