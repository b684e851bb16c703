// A student's mode: the ordinary student workspace ("PORTAL") or the Exam
// Room ("EXAM_ROOM"), kept per user in web storage and in the portal store so
// either copy brings the student back where they were.
import { portalStore, type PortalStore } from "../data/portalStore";
import { STUDENT_MODE_PREFIX } from "./accountStorage";

export type StudentMode = "PORTAL" | "EXAM_ROOM";

export function parseStudentMode(value: unknown): StudentMode {
  return value === "EXAM_ROOM" ? "EXAM_ROOM" : "PORTAL";
}

export interface StudentModeStore {
  read(userId: string): Promise<StudentMode>;
  write(userId: string, mode: StudentMode): Promise<void>;
}

function webStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function createStudentModeStore(
  deps: { store?: PortalStore; web?: () => Storage | null } = {},
): StudentModeStore {
  const store = deps.store ?? portalStore;
  const web = deps.web ?? webStorage;
  const key = (userId: string) => STUDENT_MODE_PREFIX + userId;
  return {
    // The store first, then web storage, as every account key is read; the
    // database's answer is final (web storage reaches the disk lazily).
    async read(userId) {
      let stored: string | null = null;
      let final = false;
      try {
        stored = await store.getKv(key(userId));
        final = store.mode === "database";
      } catch {
        stored = null;
      }
      if (stored === null && !final) {
        try {
          stored = web()?.getItem(key(userId)) ?? null;
        } catch {
          stored = null;
        }
      }
      return parseStudentMode(stored);
    },
    async write(userId, mode) {
      await store.setKv(key(userId), mode);
      try {
        web()?.setItem(key(userId), mode);
      } catch {
        // A full web storage still leaves the store's copy.
      }
    },
  };
}

export const studentModes = createStudentModeStore();
