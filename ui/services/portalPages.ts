// Opening portal web pages: in the host's portal browser window, or in the
// system's default browser. Outside the host, or when the host cannot, the
// page opens in a new browser tab with no link back to this one.
import { hostCommands, isHost, opener } from "../platform";
import { DEFAULT_PORTAL_TITLE } from "./viewerRules";

function openInNewTab(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

/** The page in the host's portal browser window. */
export async function openInAppBrowser(
  url: string,
  title: string = DEFAULT_PORTAL_TITLE,
): Promise<void> {
  if (isHost()) {
    try {
      await hostCommands.openInAppBrowser(url, title);
      return;
    } catch (error) {
      console.warn("[viewer] the portal browser window did not open:", error);
    }
  }
  openInNewTab(url);
}

/** The page in the system's default browser. */
export async function openInSystemBrowser(url: string): Promise<void> {
  if (isHost()) {
    try {
      await opener.openUrl(url);
      return;
    } catch (error) {
      console.warn("[viewer] the system browser did not open:", error);
    }
  }
  openInNewTab(url);
}
