// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import { openInAppBrowser, openInSystemBrowser } from "./portalPages";

const PAGE = "https://portal.varnelportal.com/fees";

describe("opening portal pages", () => {
  let host: HostDouble | undefined;

  afterEach(() => {
    host?.uninstall();
    host = undefined;
  });

  it("uses the host's portal browser window, titled by default", async () => {
    host = installHostDouble({ open_in_app_browser: () => null });
    const tab = vi.spyOn(window, "open").mockReturnValue(null);
    await openInAppBrowser(PAGE);
    await openInAppBrowser(PAGE, "School fees");
    expect(host.callsTo("open_in_app_browser")).toEqual([
      { url: PAGE, title: "Varnel Korvane Web Portal" },
      { url: PAGE, title: "School fees" },
    ]);
    expect(tab).not.toHaveBeenCalled();
  });

  it("uses the system browser through the opener", async () => {
    host = installHostDouble({ opener_open_url: () => null });
    const tab = vi.spyOn(window, "open").mockReturnValue(null);
    await openInSystemBrowser(PAGE);
    expect(host.callsTo("opener_open_url")).toEqual([{ url: PAGE }]);
    expect(tab).not.toHaveBeenCalled();
  });

  it("opens a new tab without a link back when the host cannot, or outside it", async () => {
    const tab = vi.spyOn(window, "open").mockReturnValue(null);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await openInAppBrowser(PAGE);
    host = installHostDouble({
      open_in_app_browser: () => {
        throw "the portal window could not be created";
      },
      opener_open_url: () => {
        throw "no default browser";
      },
    });
    await openInAppBrowser(PAGE, "Fees");
    await openInSystemBrowser(PAGE);
    expect(tab.mock.calls).toEqual([
      [PAGE, "_blank", "noopener,noreferrer"],
      [PAGE, "_blank", "noopener,noreferrer"],
      [PAGE, "_blank", "noopener,noreferrer"],
    ]);
  });
});
