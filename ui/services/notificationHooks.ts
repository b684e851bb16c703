// The notification centre as the application root and the workspaces reach
// it: attached to the session, followed for its unread count, and its panel
// in the notifications tab. The centre is created on first use.
import type { ScopeSession } from "../data/sectionScopes";
import { notificationCentre, type AttachOptions } from "./notificationCentre";
import { NotificationCentrePanel } from "./NotificationCentrePanel";

export const notificationCentreHooks = {
  attach(session: ScopeSession | null, options: AttachOptions): void {
    notificationCentre().attach(session, options);
  },
  refresh: (): Promise<void> => notificationCentre().refresh(),
  subscribe: (listener: () => void): (() => void) =>
    notificationCentre().subscribe(() => {
      listener();
    }),
  hasSynced: (): boolean => notificationCentre().hasSynced(),
  unreadCount: (): number => notificationCentre().unreadCount(),
  Panel: NotificationCentrePanel,
};
