// The Exam Room's notifications as the portal holds them: the inbox of the
// exam store (retakes and grades, read and soft-deleted there) and the
// short-lived toasts, each of which also raises a desktop alert when the
// window is not in front of the candidate.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { hostWindow, isHost } from "../platform";
import type { ExamStore, StoredNotification } from "./examStore";
import {
  isToastShown,
  TOAST_LIFETIME_MS,
  toastExamKey,
  type ExamToast,
} from "./historyRules";

export type { ExamToast } from "./historyRules";

// ---------------------------------------------------------------------------
// The inbox

export interface ExamInbox {
  /** Not deleted, newest first (as the store gives them). */
  notifications: StoredNotification[];
  unread: number;
  /** Failures are logged and the previous list kept. */
  reload: () => Promise<void>;
  markRead: (id: string) => Promise<void>;
  markAllRead: () => Promise<void>;
  remove: (id: string) => Promise<void>;
  /** Soft-deletes every notification of the candidate. */
  clearAll: () => Promise<void>;
}

/** The candidate's Exam Room inbox, backed by the exam store. */
export function useExamInbox(store: ExamStore, studentId: string): ExamInbox {
  const [notifications, setNotifications] = useState<StoredNotification[]>([]);
  // Only the latest load may show its list: a slow one for a candidate who
  // has gone must not replace the next candidate's.
  const generation = useRef(0);
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    generation.current += 1;
    const mine = generation.current;
    try {
      const list = await store.getNotifications(studentId);
      if (mounted.current && mine === generation.current)
        setNotifications(list);
    } catch (error) {
      console.warn("[CBT] Could not load the notification inbox:", error);
    }
  }, [store, studentId]);

  useEffect(() => {
    mounted.current = true;
    setNotifications([]);
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  /** Shows the change at once, writes it, then reads the store's truth. */
  const change = useCallback(
    async (
      what: string,
      local: (list: StoredNotification[]) => StoredNotification[],
      write: () => Promise<void>,
    ) => {
      setNotifications(local);
      try {
        await write();
      } catch (error) {
        console.warn(`[CBT] Could not ${what}:`, error);
      }
      await reload();
    },
    [reload],
  );

  const markRead = useCallback(
    (id: string) =>
      change(
        "mark the notification read",
        (list) => list.map((n) => (n.id === id ? { ...n, isRead: 1 } : n)),
        () => store.markNotificationAsRead(id),
      ),
    [change, store],
  );
  const markAllRead = useCallback(
    () =>
      change(
        "mark the notifications read",
        (list) => list.map((n) => (n.isRead === 1 ? n : { ...n, isRead: 1 })),
        () => store.markAllNotificationsAsRead(studentId),
      ),
    [change, store, studentId],
  );
  const remove = useCallback(
    (id: string) =>
      change(
        "delete the notification",
        (list) => list.filter((n) => n.id !== id),
        () => store.deleteNotification(id),
      ),
    [change, store],
  );
  const clearAll = useCallback(
    () =>
      change(
        "clear the notifications",
        () => [],
        () => store.clearNotifications(studentId),
      ),
    [change, store, studentId],
  );

  return useMemo(
    () => ({
      notifications,
      unread: notifications.filter((n) => n.isRead !== 1).length,
      reload,
      markRead,
      markAllRead,
      remove,
      clearAll,
    }),
    [notifications, reload, markRead, markAllRead, remove, clearAll],
  );
}

// ---------------------------------------------------------------------------
// Toasts and desktop alerts

/** Raises a desktop notification for a toast (the notification centre's CBT alert). */
export type DesktopAlert = (toast: ExamToast) => Promise<void> | void;

let registeredAlert: DesktopAlert | null = null;

/**
 * Hands the Exam Room the desktop alert of the notification centre. The
 * entry registers it, as the Exam Room sits beside the services and does not
 * reach them itself.
 */
export function setExamDesktopAlert(alert: DesktopAlert | null): void {
  registeredAlert = alert;
}

/**
 * Whether the candidate is looking elsewhere: the page hidden or without
 * focus, or the host's window hidden, minimised or not focused. A window
 * query that fails counts as in front.
 */
export async function windowInBackground(): Promise<boolean> {
  if (
    typeof document !== "undefined" &&
    (document.hidden || !document.hasFocus())
  )
    return true;
  if (!isHost()) return false;
  try {
    const state = await hostWindow.state();
    return !state.visible || state.minimized || !state.focused;
  } catch {
    return false;
  }
}

export interface ExamToastOptions {
  /** The desktop alert; the registered one by default. */
  desktopAlert?: DesktopAlert;
  /** Whether the window is out of view; `windowInBackground` by default. */
  inBackground?: () => boolean | Promise<boolean>;
}

export interface ExamToasts {
  toasts: ExamToast[];
  /**
   * Shows it unless one with the same id, or the same type + "_" + examId,
   * is shown; 9 s; raises the desktop alert when the window is
   * hidden/minimised/unfocused.
   */
  push: (toast: ExamToast) => void;
  dismiss: (id: string) => void;
}

let unnamed = 0;

export function useExamToasts(options: ExamToastOptions = {}): ExamToasts {
  const [toasts, setToasts] = useState<ExamToast[]>([]);
  // What is shown right now, ahead of the next render: two pushes in one
  // tick must see each other.
  const shown = useRef<ExamToast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const settings = useRef(options);
  settings.current = options;

  const dismiss = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    if (!shown.current.some((toast) => toast.id === id)) return;
    shown.current = shown.current.filter((toast) => toast.id !== id);
    setToasts(shown.current);
  }, []);

  const push = useCallback(
    (incoming: ExamToast) => {
      const toast =
        incoming.id === ""
          ? {
              ...incoming,
              id: `${toastExamKey(incoming)}_${String((unnamed += 1))}`,
            }
          : incoming;
      if (isToastShown(shown.current, toast)) return;
      shown.current = [...shown.current, toast];
      setToasts(shown.current);
      timers.current.set(
        toast.id,
        setTimeout(() => {
          dismiss(toast.id);
        }, TOAST_LIFETIME_MS),
      );
      void raiseWhenAway(toast, settings.current);
    },
    [dismiss],
  );

  useEffect(() => {
    const running = timers.current;
    return () => {
      for (const timer of running.values()) clearTimeout(timer);
      running.clear();
    };
  }, []);

  return useMemo(() => ({ toasts, push, dismiss }), [toasts, push, dismiss]);
}

async function raiseWhenAway(
  toast: ExamToast,
  options: ExamToastOptions,
): Promise<void> {
  const alert = options.desktopAlert ?? registeredAlert;
  if (alert === null) return;
  try {
    const away = await (options.inBackground ?? windowInBackground)();
    if (away) await alert(toast);
  } catch (error) {
    console.warn("[CBT] Desktop alert failed:", error);
  }
}
