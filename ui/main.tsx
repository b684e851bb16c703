// Entry of the user interface: fonts, theme, and the application root.
import "@fontsource-variable/inter/wght.css";
import "@fontsource-variable/inter/wght-italic.css";
import "./kit/tokens.css";
import "./kit/base.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "./account/AppRoot";
import { registerAccountHooks } from "./account/teardownHooks";
import {
  examRoomHooks,
  restoreWindowAfterCrash,
} from "./examroom/examRoomHooks";
import { setExamDesktopAlert } from "./examroom/examNotifications";
import { examStoreAccountHooks } from "./examroom/examStore";
import {
  DocumentViewerHost,
  notificationCentre,
  notificationCentreHooks,
  UpdateScreen,
} from "./services";

const container = document.getElementById("root");
if (container === null) throw new Error("index.html has no #root element");

// The exam store, the Exam Room and the notification centre sit beside the
// account layer, which follows them through its hooks: the store opens at a
// student's sign-in and is emptied with the account; a student in the Exam
// Room mode sees its screen.
registerAccountHooks({
  examStore: examStoreAccountHooks(),
  examRoom: examRoomHooks,
  notifications: notificationCentreHooks,
});

// The Exam Room's toasts raise desktop alerts while the window is in the
// background; the notification centre shows them.
setExamDesktopAlert((alert) => notificationCentre().showCbtAlert(alert));

// A run that died while an exam held the window locked left a marker: the
// window gets its normal state back before anything else is shown in it.
void restoreWindowAfterCrash();

// Tests that drive the page reach the data layer through one published object.
if (navigator.webdriver) {
  void import("./automation").then(({ publishAutomationSurface }) => {
    publishAutomationSurface();
  });
}

createRoot(container).render(
  <StrictMode>
    <AppRoot overlays={<UpdateScreen />} />
    <DocumentViewerHost />
  </StrictMode>,
);
