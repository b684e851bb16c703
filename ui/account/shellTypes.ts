// Types the application root, the workspace frame and the role workspaces
// share.

/** One entry of a workspace's navigation. */
export interface NavItem {
  id: string;
  label: string;
  /** A line icon's name (see the frame's icon set); a dot when absent. */
  icon?: NavIconName;
  /** A count or short text shown beside the label; nothing when null or 0. */
  badge?: number | string | null;
  children?: NavItem[];
}

export type NavIconName =
  | "dashboard"
  | "people"
  | "book"
  | "clipboard"
  | "chart"
  | "bell"
  | "megaphone"
  | "money"
  | "settings"
  | "building"
  | "shield"
  | "exam";

/** The tab id of the profile and password page inside every workspace. */
export const PROFILE_TAB = "__profile__";

/** What the profile page reports to the frame after a save. */
export interface ProfileUpdate {
  name: string;
  email: string;
  roleTitle: string | null;
  /** Whether the user still signs in with a temporary password. */
  mustChangePassword: boolean;
}

export { OPEN_NOTIFICATIONS_EVENT } from "../platform";

export interface OpenNotificationsDetail {
  tab?: string;
}
