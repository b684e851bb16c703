// What automated tests may reach of the document viewer in the running page.
// Published by the application's automation surface, which is loaded only
// when the page is driven by automation.
import { saveFileToDevice } from "./deviceSave";
import { documentViewer } from "./documentViewerService";
import { openInAppBrowser, openInSystemBrowser } from "./portalPages";

export interface ViewerAutomation {
  documentViewer: typeof documentViewer;
  saveFileToDevice: typeof saveFileToDevice;
  openInAppBrowser: typeof openInAppBrowser;
  openInSystemBrowser: typeof openInSystemBrowser;
}

export const viewerAutomation: ViewerAutomation = {
  documentViewer,
  saveFileToDevice,
  openInAppBrowser,
  openInSystemBrowser,
};
