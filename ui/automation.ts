// What an automated test may reach in the running page: the data layer's
// services, published on `window.__KORVANE_AUTOMATION__`. It is loaded only
// when the browser says it is driven by automation (`navigator.webdriver`),
// which the desktop host allows only when started with --automation.
import { accountAutomation } from "./account/automation";
import { fileCache } from "./data/fileCache";
import { portalStore } from "./data/portalStore";
import { loadDeploymentSettings } from "./data/settings";
import { syncEngine } from "./data/syncEngine";
import {
  examPackagesAutomation,
  kioskAutomation,
  questionEditorAutomation,
  submissionsAutomation,
} from "./examroom/automation";
import { sharedExamStore, type ExamStore } from "./examroom/examStore";
import { setThemeMode } from "./kit";
import { viewerAutomation } from "./services/automation";

export interface AutomationSurface {
  portalStore: typeof portalStore;
  fileCache: typeof fileCache;
  syncEngine: typeof syncEngine;
  loadDeploymentSettings: typeof loadDeploymentSettings;
  setThemeMode: typeof setThemeMode;
  account: typeof accountAutomation;
  viewer: typeof viewerAutomation;
  examStore: ExamStore;
  questionEditor: typeof questionEditorAutomation;
  examPackages: typeof examPackagesAutomation;
  kiosk: typeof kioskAutomation;
  submissions: typeof submissionsAutomation;
}

declare global {
  var __KORVANE_AUTOMATION__: AutomationSurface | undefined;
}

export function publishAutomationSurface(): void {
  globalThis.__KORVANE_AUTOMATION__ = {
    portalStore,
    fileCache,
    syncEngine,
    loadDeploymentSettings,
    setThemeMode,
    account: accountAutomation,
    viewer: viewerAutomation,
    examStore: sharedExamStore(),
    questionEditor: questionEditorAutomation,
    examPackages: examPackagesAutomation,
    kiosk: kioskAutomation,
    submissions: submissionsAutomation,
  };
}
