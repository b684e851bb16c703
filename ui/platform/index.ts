export {
  HOST_UNAVAILABLE_MESSAGE,
  invoke,
  isHost,
  listen,
  toError,
  type CommandArgs,
  type KorvaneInternals,
  type Unlisten,
} from "./bridge";
export { app, type AppConfig, type AppFacility, type AppInfo } from "./app";
export {
  ACCOUNT_REVOKED_EVENT,
  CHECK_FOR_UPDATES_EVENT,
  events,
  NOTIFICATIONS_REFRESH_EVENT,
  OPEN_CBT_NOTIFICATIONS_EVENT,
  OPEN_NOTIFICATIONS_EVENT,
  requestUpdateCheck,
  UPDATE_PROGRESS_EVENT,
  type AccountRevokedPayload,
  type EventsFacility,
  type HostEventMap,
  type UpdateProgressPayload,
} from "./events";
export {
  hostWindow,
  type MonitorInfo,
  type Position,
  type Size,
  type WindowFacility,
  type WindowState,
} from "./window";
export {
  openDatabase,
  sql,
  type ByteEncoding,
  type Database,
  type DatabaseName,
  type QueryResult,
  type Row,
  type RowWithBytes,
  type SqlFacility,
  type SqlValue,
} from "./sql";
export {
  hostFetch,
  http,
  responseFromReply,
  type HeaderPairs,
  type HostRequestInit,
  type HttpFacility,
  type HttpFetchArgs,
  type HttpFetchReply,
} from "./http";
export {
  isProtectedText,
  PROTECTED_PREFIX,
  secrets,
  type SecretsFacility,
} from "./secrets";
export { opener, type OpenerFacility } from "./opener";
export { hostProcess, type ProcessFacility } from "./process";
export {
  hostCommands,
  type HostCommands,
  type NotificationSession,
  type UpdateOutcome,
} from "./commands";
