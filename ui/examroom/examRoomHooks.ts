// The Exam Room's part in the account layer, registered by the entry: the
// screen a student in the Exam Room sees, and the restore of a window that an
// earlier run left locked.
import { createElement, type ReactNode } from "react";

import { isHost } from "../platform";
import { ExamRoomScreen, type ExamRoomScreenProps } from "./ExamRoomScreen";
import { recoverKioskAfterCrash } from "./kiosk";

/** The shape of the account layer's Exam Room hooks. */
export const examRoomHooks = {
  render: (props: ExamRoomScreenProps): ReactNode =>
    createElement(ExamRoomScreen, { key: props.student.id, ...props }),
};

let recovering: Promise<boolean> | undefined;

/**
 * Once per start: when the previous run ended with the window locked for an
 * exam, gives the window back its normal state. Only the desktop host has a
 * window to restore.
 */
export function restoreWindowAfterCrash(): Promise<boolean> {
  recovering ??= isHost() ? recoverKioskAfterCrash() : Promise.resolve(false);
  return recovering;
}
