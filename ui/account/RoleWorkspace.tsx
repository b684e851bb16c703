// The workspace of the signed-in role inside the frame. Until each role's own
// workspace is built, its content is a plain overview of the role's
// bootstrap, read through the section cache like every other screen.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import { buildRegistry } from "../data/prefetcher";
import { cacheScopes } from "../data/sectionScopes";
import { useCachedSection } from "../data/useSectionData";
import {
  ErrorPanel,
  OfflinePanel,
  Spinner,
  TabPanels,
  usePageLoading,
} from "../kit";
import { brandingUpdate, overviewOf } from "./overviewFacts";
import type { SchoolRecord, SessionRecord } from "./records";
import {
  navigationFor,
  navigationTabIds,
  unreadFallback,
  withCentreUnread,
} from "./roleNavigation";
import { applySchoolColours } from "./schoolColours";
import { PROFILE_TAB, type ProfileUpdate } from "./shellTypes";
import { accountHooks } from "./teardownHooks";
import { WorkspaceFrame } from "./WorkspaceFrame";

import "./RoleWorkspace.css";

export const LAUNCH_EXAM_ROOM_TEXT = "Launch Offline CBT Exam Room";

export interface RoleWorkspaceProps {
  session: SessionRecord;
  isOnline: boolean;
  onSignOut: () => void;
  onSwitchAccount: () => void;
  onOpenUpdates: () => void;
  /** New branding from a bootstrap: what differs from the session's school. */
  onBrandingUpdate: (school: Partial<SchoolRecord>) => void;
  onProfileUpdated: (update: ProfileUpdate) => void;
  /** For a student: switch to the Exam Room. */
  onEnterExamRoom?: () => void;
}

/** Where a role's bootstrap is cached and fetched from: the prefetcher's own entry. */
function bootstrapSection(session: SessionRecord) {
  const entry = buildRegistry(session, session.activeCampusId).find(
    (candidate) => candidate.key === "bootstrap",
  );
  if (entry === undefined) return null;
  const { url, options } = entry.fetch();
  return { scope: entry.scope, key: entry.key, url, options };
}

function useRoleBootstrap(session: SessionRecord) {
  const section = useMemo(() => bootstrapSection(session), [session]);
  const state = useCachedSection({
    scope: section?.scope ?? "",
    key: section?.key ?? "bootstrap",
    url: section?.url ?? "",
    ...(section === null ? {} : { requestOptions: section.options }),
    enabled: section !== null,
  });
  return state;
}

function OverviewContent({
  session,
  isOnline,
  bootstrap,
  onSwitchAccount,
  onEnterExamRoom,
}: {
  session: SessionRecord;
  isOnline: boolean;
  bootstrap: ReturnType<typeof useRoleBootstrap>;
  onSwitchAccount: () => void;
  onEnterExamRoom: (() => void) | undefined;
}) {
  const loading =
    bootstrap.data === null &&
    bootstrap.error === null &&
    !bootstrap.isOfflineEmpty;
  usePageLoading(loading);

  if (bootstrap.data === null) {
    if (bootstrap.isOfflineEmpty) {
      return (
        <OfflinePanel
          online={isOnline}
          onRetry={() => void bootstrap.reload(true)}
        />
      );
    }
    if (bootstrap.error !== null) {
      return (
        <ErrorPanel
          message={bootstrap.error}
          onRetry={() => void bootstrap.reload(true)}
          onSwitchAccount={onSwitchAccount}
        />
      );
    }
    return (
      <div className="kv-overview__loading">
        <Spinner label="Loading workspace..." size={40} />
      </div>
    );
  }

  const overview = overviewOf(session, bootstrap.data);
  return (
    <section className="kv-overview" aria-labelledby="kv-overview-heading">
      <header className="kv-overview__header">
        <div>
          <h2 id="kv-overview-heading">{overview.heading}</h2>
          <p className="kv-overview__place">
            {overview.place}
            {overview.period !== null && <> • {overview.period}</>}
          </p>
        </div>
        {onEnterExamRoom !== undefined && (
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={onEnterExamRoom}
          >
            {LAUNCH_EXAM_ROOM_TEXT}
          </button>
        )}
      </header>
      <dl className="kv-overview__facts">
        {overview.facts.map((fact) => (
          <div key={fact.label} className="kv-overview__fact">
            <dt>{fact.label}</dt>
            <dd>{fact.value}</dd>
          </div>
        ))}
      </dl>
      {bootstrap.source !== null && bootstrap.updatedAt !== null && (
        <p className="kv-overview__source">
          {bootstrap.source === "network"
            ? "Updated "
            : "Saved on this device "}
          {new Date(bootstrap.updatedAt).toLocaleString(undefined, {
            day: "numeric",
            month: "short",
            hour: "2-digit",
            minute: "2-digit",
          })}
        </p>
      )}
    </section>
  );
}

const NOTHING_TO_FOLLOW = () => () => undefined;

/** The notification centre's unread count once it has synced, else null. */
function useCentreUnread(): number | null {
  const centre = accountHooks().notifications;
  const subscribe = useCallback(
    (changed: () => void) =>
      centre === undefined ? NOTHING_TO_FOLLOW() : centre.subscribe(changed),
    [centre],
  );
  const read = useCallback(
    () =>
      centre !== undefined && centre.hasSynced() ? centre.unreadCount() : null,
    [centre],
  );
  return useSyncExternalStore(subscribe, read, read);
}

export function RoleWorkspace({
  session,
  isOnline,
  onSignOut,
  onSwitchAccount,
  onOpenUpdates,
  onBrandingUpdate,
  onProfileUpdated,
  onEnterExamRoom,
}: RoleWorkspaceProps) {
  const bootstrap = useRoleBootstrap(session);
  const centreUnread = useCentreUnread();
  const navItems = useMemo(
    () =>
      withCentreUnread(
        navigationFor(session.user.role, bootstrap.data, {
          isClassTeacher: session.user.hasClassTeacherRole === true,
        }),
        centreUnread,
      ),
    [
      session.user.role,
      session.user.hasClassTeacherRole,
      bootstrap.data,
      centreUnread,
    ],
  );
  const [activeTab, setActiveTab] = useState("overview");
  const tabIds = navigationTabIds(navItems);
  const shownTab =
    activeTab === PROFILE_TAB || tabIds.includes(activeTab)
      ? activeTab
      : (tabIds[0] ?? "overview");

  // Branding from the bootstrap: colours at once, the stored record when it differs.
  const data = bootstrap.data;
  const school = session.school;
  const lastBranding = useRef<string | null>(null);
  useEffect(() => {
    if (data === null) return;
    const update = brandingUpdate(school, data);
    // Once per distinct update, whatever the stored record makes of it.
    const signature = update === null ? null : JSON.stringify(update);
    if (update === null || signature === lastBranding.current) return;
    lastBranding.current = signature;
    applySchoolColours({
      primary: update.themePrimary ?? school.themePrimary,
      secondary: update.themeSecondary ?? school.themeSecondary,
    });
    onBrandingUpdate(update);
  }, [data, school, onBrandingUpdate]);

  const scope = cacheScopes(session).own;
  const notifications = accountHooks().notifications;
  const openTab = (tab: string) => {
    if (tab === PROFILE_TAB || tabIds.includes(tab)) setActiveTab(tab);
  };
  const panels = tabIds.map((id) => ({
    id,
    render: () =>
      id === "notifications" && notifications !== undefined ? (
        <notifications.Panel session={session} onNavigate={openTab} />
      ) : (
        <OverviewContent
          session={session}
          isOnline={isOnline}
          bootstrap={bootstrap}
          onSwitchAccount={onSwitchAccount}
          onEnterExamRoom={onEnterExamRoom}
        />
      ),
  }));

  return (
    <WorkspaceFrame
      session={session}
      isOnline={isOnline}
      navItems={navItems}
      activeTab={shownTab}
      onSelectTab={setActiveTab}
      unreadCount={unreadFallback(session.user.role, bootstrap.data)}
      {...(notifications === undefined
        ? {}
        : { notificationCentre: notifications })}
      onOpenNotifications={() => {
        if (tabIds.includes("notifications")) setActiveTab("notifications");
      }}
      onOpenUpdates={onOpenUpdates}
      onProfileUpdated={onProfileUpdated}
      onSwitchAccount={onSwitchAccount}
      onSignOut={onSignOut}
    >
      <TabPanels activeTab={shownTab} scope={scope} panels={panels} />
    </WorkspaceFrame>
  );
}
