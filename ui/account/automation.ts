// What automated tests reach of the account layer: the session service, one
// tokened request, and a wait for the application root's start-up restore.
import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { loadDeploymentSettings } from "../data/settings";
import { appRootReady } from "./AppRoot";
import { sessionService } from "./sessionService";

export const accountAutomation = {
  sessionService,
  /** A request with the session's token, as the next workspace call would make. */
  async requestProfile(): Promise<unknown> {
    const session = sessionService().getState().session;
    return requestJson(endpoints().PROFILE(), {
      token: session?.token ?? null,
      campusId: session?.activeCampusId ?? null,
    });
  },
  /** Resolves once the page's settings are loaded and the session restored. */
  async ready(): Promise<void> {
    await loadDeploymentSettings();
    await appRootReady();
  },
};
