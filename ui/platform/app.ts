// Application identity and the deployment settings the host resolved at start.
import { invoke } from "./bridge";

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  description: string;
  /** Operating system the host runs on, e.g. "linux" or "windows". */
  platform: string;
  /** Processor family in the release manifest's terms: "x64", "x86", "arm64". */
  arch?: string;
}

export interface AppConfig {
  portalBaseUrl: string;
  examServiceBaseUrl: string;
  legacyPortalDomain: string;
  currentPortalDomain: string;
}

export interface AppFacility {
  info(): Promise<AppInfo>;
  config(): Promise<AppConfig>;
}

export const app: AppFacility = {
  info: () => invoke<AppInfo>("app_info", {}),
  config: () => invoke<AppConfig>("app_config", {}),
};
