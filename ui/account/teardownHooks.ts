// What the account layer asks of parts that sit beside it when a session
// begins or is torn down: the exam store, the workspace section cache, the
// exam in progress, the notification centre. Each part registers its
// functions when it is created (the entry registers those of layers the
// account layer may not import); a part not registered yet is skipped.
import type { ComponentType, ReactNode } from "react";

import { sectionCache } from "../data/sectionCache";
import { syncEngine } from "../data/syncEngine";
import type { ExamRoomStudent } from "./examRoomStudent";
import type { SessionRecord } from "./records";

export interface ExamStoreHooks {
  /** Opens the exam store for a student signed in inside the host. */
  open(): Promise<void>;
  /**
   * Removes one student's own data: answers, exam sessions and downloaded
   * exams with their questions and options. Submissions stay, and other
   * students' data is untouched.
   */
  clearStudentData(student: {
    userId: string;
    studentId: string;
  }): Promise<void>;
  /**
   * Empties the exam store. With `keepUnsentOfOthersThan` (the ids of one
   * person: user id and student-profile id), the unsent submissions of every
   * other user survive: they are other people's finished work, still waiting
   * for the exam service. An empty list keeps every unsent submission.
   */
  clearAll(options?: {
    keepUnsentOfOthersThan?: readonly string[];
  }): Promise<void>;
}

export interface SectionCacheHooks {
  /** Drops one user's sections from memory (and, when asked, the web-storage mirror). */
  dropUser(userId: string, options: { mirror: boolean }): void;
  /** Empties every in-memory cache. */
  clearMemory(): void;
}

export interface ExamSessionHooks {
  /** Clears the exam in progress and the anti-cheat flag. */
  clearExamInProgress(): void;
}

/** What the application root hands the Exam Room screen of a student. */
export interface ExamRoomScreenProps {
  student: ExamRoomStudent;
  isOnline: boolean;
  /** The exam being taken, or null while the list of exams is shown. */
  runningExamId: string | null;
  /** An exam was opened (its id) or has finished (null). */
  onRunningExamChange: (examId: string | null) => void;
  /** The running exam's anti-cheat lockdown began or ended. */
  onAntiCheatChange: (active: boolean) => void;
  /** "Exit Exam Room": back to the student workspace. */
  onExit: () => void;
  /** Signs the student out; the Exam Room has sent its queue first when online. */
  onSignOut: () => Promise<void>;
  /** "Check Update": opens the update check screen. */
  onCheckUpdate: () => void;
}

export interface ExamRoomHooks {
  render(props: ExamRoomScreenProps): ReactNode;
}

/** The notifications tab of a workspace. */
export interface NotificationPanelProps {
  session: SessionRecord;
  /** Opens another tab of the workspace. */
  onNavigate: (tab: string) => void;
  onUnreadCount?: (count: number) => void;
}

export interface NotificationHooks {
  /** Follows the signed-in session, the connection and the lockdown. */
  attach(
    session: SessionRecord | null,
    options: {
      isOnline: boolean;
      suppressPopups: boolean;
      campusId?: string | null;
    },
  ): void;
  refresh(): Promise<void>;
  /** What the workspace frame follows: the unread count once synced. */
  subscribe(listener: () => void): () => void;
  hasSynced(): boolean;
  unreadCount(): number;
  Panel: ComponentType<NotificationPanelProps>;
}

export interface AccountHooks {
  examStore?: ExamStoreHooks | undefined;
  sectionCache?: SectionCacheHooks | undefined;
  examSession?: ExamSessionHooks | undefined;
  notifications?: NotificationHooks | undefined;
  examRoom?: ExamRoomHooks | undefined;
}

// The section cache sits below the account layer and is always there. Its
// temporary-id map goes with it: ids of records created offline mean nothing
// once the caches they were read from are gone.
const dataCaches: SectionCacheHooks = {
  dropUser(userId, options) {
    sectionCache.dropUser(userId, options);
    syncEngine.forgetTempIds(userId);
  },
  clearMemory() {
    sectionCache.clearMemory();
    syncEngine.forgetTempIds();
  },
};

const hooks: AccountHooks = { sectionCache: dataCaches };

/** Registers (or, with undefined, removes) the hooks of one part. */
export function registerAccountHooks(part: AccountHooks): void {
  Object.assign(hooks, part);
}

export function accountHooks(): Readonly<AccountHooks> {
  return hooks;
}
