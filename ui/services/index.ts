export {
  saveFileToDevice,
  type SaveMethod,
  type SaveResult,
} from "./deviceSave";
export {
  canCarryScript,
  fileExtension,
  previewKind,
  type PreviewKind,
} from "./documentKinds";
export {
  createDocumentViewer,
  documentViewer,
  type DocumentFetcher,
  type DocumentRequest,
  type DocumentViewer as DocumentViewerService,
  type DocumentViewerState,
} from "./documentViewerService";
export { DocumentViewer, type DocumentViewerProps } from "./DocumentViewer";
export { DocumentViewerHost } from "./DocumentViewerHost";
export { openInAppBrowser, openInSystemBrowser } from "./portalPages";
export { useDocumentViewer } from "./useDocumentViewer";
export { UpdateScreen, type UpdateScreenProps } from "./UpdateScreen";
export {
  createUpdateService,
  updateService,
  type UpdateService,
  type UpdateServiceDeps,
  type UpdateState,
  type UpdateStatus,
} from "./updateService";
export {
  compareVersions,
  formatEta,
  formatSize,
  formatSpeed,
  LINUX_PACKAGE_KEY,
  platformKeyFor,
  type ReleaseManifest,
} from "./updateRules";
export {
  createNotificationCentre,
  notificationCentre,
  type AttachOptions,
  type NotificationCentre,
  type NotificationCentreDeps,
  type NotificationCentreState,
} from "./notificationCentre";
export {
  NotificationCentrePanel,
  type NotificationCentrePanelProps,
  type OpenDocument,
} from "./NotificationCentrePanel";
export type { CbtAlert, NotificationItem } from "./notificationRules";
export { useNotificationCentre } from "./useNotificationCentre";
export { notificationCentreHooks } from "./notificationHooks";
