// What automated tests reach of the account layer, before the application
// root wires it: the session service, and a page that follows its screens
// (the sign-in screen, a marker for the workspace with the sync panel, the
// banner).
import { StrictMode, useEffect, useState, useSyncExternalStore } from "react";
import { createRoot, type Root } from "react-dom/client";

import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { prefetcher } from "../data/prefetcher";
import { syncEngine } from "../data/syncEngine";
import { loadDeploymentSettings } from "../data/settings";
import { StartupScreen } from "../kit";
import { sessionService, type SessionService } from "./sessionService";
import { SignInScreen } from "./SignInScreen";
import { WorkspaceSyncPanel } from "./WorkspaceSyncPanel";

function useOnline(): boolean {
  return useSyncExternalStore(
    (changed) => {
      window.addEventListener("online", changed);
      window.addEventListener("offline", changed);
      return () => {
        window.removeEventListener("online", changed);
        window.removeEventListener("offline", changed);
      };
    },
    () => navigator.onLine,
  );
}

function AccountPreview({ service }: { service: SessionService }) {
  const state = useSyncExternalStore(
    (listener) => service.subscribe(listener),
    () => service.getState(),
  );
  const online = useOnline();
  const [syncOpen, setSyncOpen] = useState(false);
  const session = state.screen === "workspace" ? state.session : null;

  // What the workspace frame does: the background services follow the
  // session and the connection.
  useEffect(() => {
    syncEngine.attachSession(session?.user.id ?? null, session?.token ?? null);
    prefetcher.attachPrefetcher(session, online, session?.activeCampusId);
  }, [session, online]);

  return (
    <>
      {state.banner !== null && (
        <div
          className="kv-preview-banner"
          role="alert"
          data-testid="account-banner"
        >
          {state.banner}{" "}
          <button
            type="button"
            className="kv-link"
            onClick={() => {
              service.dismissBanner();
            }}
          >
            Dismiss
          </button>
        </div>
      )}
      {state.screen === "login" && <SignInScreen service={service} />}
      {state.screen === "workspace" && (
        <main data-testid="workspace">
          <p>
            Signed in as {state.session?.user.name} ({state.session?.user.role})
          </p>
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={() => void service.signOut()}
          >
            Log out
          </button>{" "}
          <button
            type="button"
            className="kv-button kv-button--ghost"
            onClick={() => {
              setSyncOpen(true);
            }}
          >
            Sync activity
          </button>
          {syncOpen && session !== null && (
            <WorkspaceSyncPanel
              userId={session.user.id}
              token={session.token}
              isOnline={online}
              onClose={() => {
                setSyncOpen(false);
              }}
            />
          )}
        </main>
      )}
      {(state.screen === "booting" || state.screen === "welcome") && (
        <StartupScreen
          {...(state.screen === "welcome" ? { label: "Connect a school" } : {})}
        />
      )}
    </>
  );
}

let root: Root | undefined;
let detach: (() => void) | undefined;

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
  /** Replaces the page's content with the account screens and restores the session. */
  async mountAccountScreens(): Promise<void> {
    await loadDeploymentSettings();
    const service = sessionService();
    if (root === undefined) {
      // A root of its own, in place of the start-up screen's.
      const previous = document.getElementById("root");
      const container = document.createElement("div");
      container.id = "root";
      if (previous === null) document.body.append(container);
      else previous.replaceWith(container);
      root = createRoot(container);
    }
    detach ??= service.attach();
    root.render(
      <StrictMode>
        <AccountPreview service={service} />
      </StrictMode>,
    );
    await service.restore();
  },
};
