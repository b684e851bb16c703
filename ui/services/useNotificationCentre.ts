import { useSyncExternalStore } from "react";

import {
  notificationCentre,
  type NotificationCentre,
  type NotificationCentreState,
} from "./notificationCentre";

/** The notification centre's state, kept current. */
export function useNotificationCentre(
  centre: NotificationCentre = notificationCentre(),
): NotificationCentreState {
  return useSyncExternalStore(
    (changed) => centre.subscribe(changed),
    () => centre.getState(),
    () => centre.getState(),
  );
}
