// Entry of the user interface: fonts, theme, and the application root.
import "@fontsource-variable/inter/wght.css";
import "@fontsource-variable/inter/wght-italic.css";
import "./kit/tokens.css";
import "./kit/base.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "./account/AppRoot";
import { registerAccountHooks } from "./account/teardownHooks";
import { notificationCentreHooks } from "./services/notificationHooks";

const container = document.getElementById("root");
if (container === null) throw new Error("index.html has no #root element");

// Tests that drive the page reach the data layer through one published object.
if (navigator.webdriver) {
  void import("./automation").then(({ publishAutomationSurface }) => {
    publishAutomationSurface();
  });
}

// The notification centre sits beside the account layer, which follows it
// through its hooks.
registerAccountHooks({ notifications: notificationCentreHooks });

createRoot(container).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
