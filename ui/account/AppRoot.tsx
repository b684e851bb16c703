// The application root: which screen the user sees (start-up, welcome,
// registration, sign-in, or the signed-in role's workspace), the background
// services that follow the session, and the pieces every screen shares (the
// page loader, the message banner, the forgotten-password dialog).
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";

import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { prefetcher } from "../data/prefetcher";
import { loadDeploymentSettings } from "../data/settings";
import { useBrowserOnline } from "../data/useSectionData";
import { isHost } from "../platform";
import {
  initThemeMode,
  MessageBanner,
  pageLoader,
  PageLoader,
  Spinner,
  StartupScreen,
} from "../kit";
import { requestUpdateCheck } from "../platform";
import { examRoomStudent, type ExamRoomStudent } from "./examRoomStudent";
import { ForgotPasswordDialog } from "./ForgotPasswordDialog";
import type { SchoolRecord, SessionRecord } from "./records";
import { RegisterParentScreen } from "./RegisterParentScreen";
import { RegisterSchoolScreen } from "./RegisterSchoolScreen";
import { RoleWorkspace } from "./RoleWorkspace";
import {
  EXAM_VAULT_WARNING,
  PASSWORD_UPDATED_MESSAGE,
  sessionService,
  type SessionService,
} from "./sessionService";
import type { ProfileUpdate } from "./shellTypes";
import { SignInScreen } from "./SignInScreen";
import { studentModes, type StudentMode } from "./studentMode";
import { accountHooks, registerAccountHooks } from "./teardownHooks";
import { WelcomeScreen } from "./WelcomeScreen";

export const OPENING_EXAM_ROOM_TEXT = "Opening CBT Exam Room...";
export const RETURNING_TO_PORTAL_TEXT = "Returning to Student Portal...";
export const LOADING_WORKSPACE_LABEL = "Loading workspace...";

let announceReady: () => void = () => undefined;
const ready = new Promise<void>((resolve) => {
  announceReady = resolve;
});

/** Settles once the root has restored the session at start-up. */
export function appRootReady(): Promise<void> {
  return ready;
}

function useAccountState(service: SessionService) {
  return useSyncExternalStore(
    (listener) => service.subscribe(listener),
    () => service.getState(),
  );
}

/** What the Exam Room shows while it opens. */
function ExamRoomEntry({
  student,
  onExit,
}: {
  student: ExamRoomStudent;
  onExit: () => void;
}) {
  return (
    <main className="kv-examroom-wait" data-testid="exam-room">
      <div className="kv-examroom-wait__content">
        <Spinner label={OPENING_EXAM_ROOM_TEXT} size={64} />
        <h1>{OPENING_EXAM_ROOM_TEXT}</h1>
        <p className="kv-examroom-wait__candidate">
          {[student.name, student.class, student.schoolName]
            .filter((part) => part !== "")
            .join(" · ")}
        </p>
        <p>Your downloaded exams open here, with or without internet.</p>
        <button
          type="button"
          className="kv-button kv-button--secondary"
          onClick={onExit}
        >
          Exit Exam Room
        </button>
      </div>
    </main>
  );
}

/**
 * Opens the exam store ahead of the Exam Room (it lives inside the desktop
 * host only); a failure is only logged.
 */
async function openExamStore(): Promise<void> {
  if (!isHost()) return;
  try {
    await accountHooks().examStore?.open();
  } catch (error) {
    console.warn(EXAM_VAULT_WARNING, error);
  }
}

/** A student's stored mode, read once per user. */
function useStudentMode(session: SessionRecord | null) {
  const userId = session?.user.role === "STUDENT" ? session.user.id : null;
  const [known, setKnown] = useState<{ userId: string; mode: StudentMode }>();
  useEffect(() => {
    if (userId === null) return;
    let current = true;
    void studentModes.read(userId).then((mode) => {
      if (!current) return;
      setKnown({ userId, mode });
      if (mode === "EXAM_ROOM") void openExamStore();
    });
    return () => {
      current = false;
    };
  }, [userId]);
  const mode =
    known !== undefined && known.userId === userId ? known.mode : null;

  const switchMode = useCallback(
    async (next: StudentMode) => {
      if (userId === null) return;
      const label =
        next === "EXAM_ROOM"
          ? OPENING_EXAM_ROOM_TEXT
          : RETURNING_TO_PORTAL_TEXT;
      await pageLoader.track(label, async () => {
        await studentModes.write(userId, next).catch(() => undefined);
        if (next === "EXAM_ROOM") await openExamStore();
      });
      setKnown({ userId, mode: next });
    },
    [userId],
  );
  return { mode, switchMode };
}

export function AppRoot({
  service = sessionService(),
  overlays,
}: {
  service?: SessionService;
  /**
   * Mounted once over every screen (the update screen); not mounted at all
   * while the Exam Room's anti-cheat lockdown holds.
   */
  overlays?: ReactNode;
}) {
  const state = useAccountState(service);
  const online = useBrowserOnline();
  // The exam being taken and whether its anti-cheat lockdown holds: while it
  // does, pop-ups, the page loader and the overlays stay away.
  const [runningExamId, setRunningExamId] = useState<string | null>(null);
  const [antiCheat, setAntiCheat] = useState(false);
  const endExam = useCallback(() => {
    setRunningExamId(null);
    setAntiCheat(false);
  }, []);
  const [forgot, setForgot] = useState<{ identifier: string } | null>(null);

  // Start-up: the theme, the account signals, then the session restore (once).
  const restoring = useRef(false);
  useEffect(() => {
    initThemeMode();
    const detach = service.attach();
    if (!restoring.current) {
      restoring.current = true;
      void loadDeploymentSettings()
        .then(() => service.restore())
        .finally(announceReady);
    }
    return detach;
  }, [service]);

  // An exam in progress ends with the session that started it (closing the
  // player releases its lockdown).
  useEffect(() => {
    registerAccountHooks({
      examSession: { clearExamInProgress: endExam },
    });
    return () => {
      registerAccountHooks({ examSession: undefined });
    };
  }, [endExam]);

  const session = state.screen === "workspace" ? state.session : null;
  const userId = session?.user.id ?? null;
  const token = session?.token ?? null;
  const campusId = session?.activeCampusId ?? null;

  // Background services follow the session, the connection and the
  // anti-cheat flag; with no session they stop.
  const sessionRef = useRef(session);
  useEffect(() => {
    sessionRef.current = session;
  });
  useEffect(() => {
    const current = sessionRef.current;
    const notifications = accountHooks().notifications;
    notifications?.attach(current, {
      isOnline: online,
      suppressPopups: antiCheat,
      campusId,
    });
    prefetcher.setNotificationRefresher(
      notifications === undefined || current === null
        ? null
        : () => void notifications.refresh(),
    );
    prefetcher.attachPrefetcher(current, online, campusId);
    if (current === null || token === null || !online) return;
    void requestJson(endpoints().SYNC_DIGEST({ campusId }), {
      token,
      campusId,
    }).catch(() => undefined);
  }, [userId, token, campusId, online, antiCheat]);
  useEffect(
    () => () => {
      accountHooks().notifications?.attach(null, {
        isOnline: false,
        suppressPopups: false,
      });
      prefetcher.setNotificationRefresher(null);
      prefetcher.attachPrefetcher(null, false);
    },
    [],
  );

  // Entering a workspace counts as a navigation for the page loader.
  useEffect(() => {
    if (userId !== null) pageLoader.navigate(LOADING_WORKSPACE_LABEL);
  }, [userId]);

  const student = useStudentMode(session);

  const onBrandingUpdate = useCallback(
    (school: Partial<SchoolRecord>) => {
      void service.updateSession({ school });
    },
    [service],
  );
  const onProfileUpdated = useCallback(
    (update: ProfileUpdate) => {
      void service.updateSession({
        user: {
          name: update.name,
          email: update.email,
          roleTitle: update.roleTitle,
          mustChangePassword: update.mustChangePassword,
        },
      });
    },
    [service],
  );

  function workspace(current: SessionRecord) {
    const isStudent = current.user.role === "STUDENT";
    if (isStudent && student.mode === null) {
      return <StartupScreen label={LOADING_WORKSPACE_LABEL} />;
    }
    if (isStudent && student.mode === "EXAM_ROOM") {
      const onExit = () => {
        endExam();
        void student.switchMode("PORTAL");
      };
      const examRoom = accountHooks().examRoom;
      if (examRoom === undefined) {
        return (
          <ExamRoomEntry student={examRoomStudent(current)} onExit={onExit} />
        );
      }
      return examRoom.render({
        student: examRoomStudent(current),
        isOnline: online,
        runningExamId,
        onRunningExamChange: setRunningExamId,
        onAntiCheatChange: setAntiCheat,
        onExit,
        onSignOut: () => service.signOut(),
        onCheckUpdate: requestUpdateCheck,
      });
    }
    return (
      <RoleWorkspace
        key={current.user.id}
        session={current}
        isOnline={online}
        onSignOut={() => void service.signOut()}
        onSwitchAccount={() => void service.switchAccount()}
        onOpenUpdates={requestUpdateCheck}
        onBrandingUpdate={onBrandingUpdate}
        onProfileUpdated={onProfileUpdated}
        {...(isStudent
          ? { onEnterExamRoom: () => void student.switchMode("EXAM_ROOM") }
          : {})}
      />
    );
  }

  function screen() {
    switch (state.screen) {
      case "booting":
        return <StartupScreen />;
      case "welcome":
        return <WelcomeScreen service={service} />;
      case "register-school":
        return <RegisterSchoolScreen service={service} />;
      case "register-parent":
        return <RegisterParentScreen service={service} />;
      case "login":
        return (
          <SignInScreen
            service={service}
            onForgotPassword={(identifier) => {
              setForgot({ identifier });
            }}
            onRegisterParent={() => {
              service.showRegistration("parent");
            }}
          />
        );
      case "workspace":
        return session === null ? <StartupScreen /> : workspace(session);
    }
  }

  return (
    <>
      {!antiCheat && <PageLoader />}
      {state.banner !== null && (
        <MessageBanner
          message={state.banner}
          onDismiss={() => {
            service.dismissBanner();
          }}
        />
      )}
      {screen()}
      {forgot !== null && state.school !== null && state.screen === "login" && (
        <ForgotPasswordDialog
          school={state.school}
          identifier={forgot.identifier}
          onClose={() => {
            setForgot(null);
          }}
          onPasswordReset={(email) => {
            setForgot(null);
            service.showLogin({
              identifier: email,
              notice: PASSWORD_UPDATED_MESSAGE,
            });
          }}
        />
      )}
      {!antiCheat && overlays}
    </>
  );
}
