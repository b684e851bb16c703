// What automated tests may reach of the document viewer in the running page.
// Published by the application's automation surface, which is loaded only
// when the page is driven by automation.
import { createElement } from "react";
import { createRoot } from "react-dom/client";

import { saveFileToDevice } from "./deviceSave";
import { documentViewer } from "./documentViewerService";
import { DocumentViewerHost } from "./DocumentViewerHost";
import { openInAppBrowser, openInSystemBrowser } from "./portalPages";

export interface ViewerAutomation {
  documentViewer: typeof documentViewer;
  saveFileToDevice: typeof saveFileToDevice;
  openInAppBrowser: typeof openInAppBrowser;
  openInSystemBrowser: typeof openInSystemBrowser;
  /**
   * Renders the viewer host into `container` (a new element at the end of
   * the page when none is given); returns the function that removes it.
   */
  mountDocumentViewerHost(container?: HTMLElement): () => void;
}

export const viewerAutomation: ViewerAutomation = {
  documentViewer,
  saveFileToDevice,
  openInAppBrowser,
  openInSystemBrowser,
  mountDocumentViewerHost(container) {
    const target = container ?? document.createElement("div");
    if (container === undefined) document.body.append(target);
    const root = createRoot(target);
    root.render(createElement(DocumentViewerHost));
    return () => {
      root.unmount();
      if (container === undefined) target.remove();
    };
  },
};
