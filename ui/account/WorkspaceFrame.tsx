// The frame every role's workspace is drawn in: the side bar with the
// school, the navigation and the account controls; the header with the
// title, the sync pill, the bell, "Updates", the theme toggle and the
// user's initials; the temporary-password notice; and on narrow screens a
// bottom bar with a menu drawer instead of the side bar. The frame also
// attaches the sync engine to the session and routes requests to show
// notifications.
import {
  useCallback,
  useEffect,
  useEffectEvent,
  useId,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
} from "react";

import { resolveMediaUrl } from "../data/endpoints";
import { prefetcher, type Prefetcher } from "../data/prefetcher";
import { syncEngine, type SyncEngine } from "../data/syncEngine";
import { usePrefetchProgress } from "../data/usePrefetchProgress";
import { useSyncStatus } from "../data/useSyncStatus";
import {
  CloseIcon,
  handleDialogKeys,
  pageLoader,
  ThemeToggle,
  useDialogFocus,
  useThemeMode,
} from "../kit";
import {
  BackIcon,
  BellIcon,
  ChevronIcon,
  CollapseIcon,
  ExpandIcon,
  KeyIcon,
  LogOutIcon,
  MenuIcon,
  MoonIcon,
  NavIcon,
  OfflineIcon,
  SunIcon,
  SwitchIcon,
  SyncIcon,
  UpdatesIcon,
} from "./frameIcons";
import {
  bottomBarItems,
  countBadge,
  FRAME_TEXTS,
  frameTitle,
  initialsFor,
  NARROW_QUERY,
  navBadge,
  notificationsTarget,
  parentOfTab,
  SIDEBAR_COLLAPSED_KEY,
  sidebarName,
  syncPillState,
  unreadToShow,
} from "./frameRules";
import { ProfilePage } from "./ProfilePage";
import { roleLabel, type SchoolRecord, type SessionRecord } from "./records";
import {
  OPEN_NOTIFICATIONS_EVENT,
  PROFILE_TAB,
  type NavItem,
  type OpenNotificationsDetail,
  type ProfileUpdate,
} from "./shellTypes";
import { WorkspaceSyncPanel } from "./WorkspaceSyncPanel";

import "./WorkspaceFrame.css";

/** What the frame reads of the notification centre. */
export interface FrameNotificationCentre {
  subscribe(listener: () => void): () => void;
  /** Whether the centre has fetched the list at least once. */
  hasSynced(): boolean;
  unreadCount(): number;
}

export interface WorkspaceFrameProps {
  session: SessionRecord;
  isOnline: boolean;
  navItems: NavItem[];
  activeTab: string;
  onSelectTab: (id: string) => void;
  /** A director looking at one campus: its name, and the way back. */
  campusDrillDown?: { name: string; onExit: () => void } | null;
  /** The unread count until the notification centre has synced. */
  unreadCount: number;
  notificationCentre?: FrameNotificationCentre;
  onOpenNotifications: () => void;
  onOpenUpdates: () => void;
  onProfileUpdated: (update: ProfileUpdate) => void;
  onSwitchAccount: () => void;
  onSignOut: () => void;
  children: ReactNode;
  engine?: SyncEngine;
  prefetch?: Pick<
    Prefetcher,
    "runPrefetch" | "subscribeProgress" | "getProgress"
  >;
}

// ---------------------------------------------------------------------------
// Small hooks

function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (changed: () => void) => {
      if (typeof window.matchMedia !== "function") return () => undefined;
      const list = window.matchMedia(query);
      list.addEventListener("change", changed);
      return () => {
        list.removeEventListener("change", changed);
      };
    },
    [query],
  );
  const read = useCallback(
    () =>
      typeof window.matchMedia === "function" &&
      window.matchMedia(query).matches,
    [query],
  );
  return useSyncExternalStore(subscribe, read, () => false);
}

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(SIDEBAR_COLLAPSED_KEY) === "1";
  } catch {
    return false;
  }
}

function storeCollapsed(collapsed: boolean): void {
  try {
    localStorage.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0");
  } catch {
    // Without storage the choice lasts as long as the page.
  }
}

const NO_CENTRE = () => () => undefined;

/** The centre's unread count once it has synced, else null. */
function useCentreUnread(
  centre: FrameNotificationCentre | undefined,
): number | null {
  const subscribe = useCallback(
    (changed: () => void) =>
      centre === undefined ? NO_CENTRE() : centre.subscribe(changed),
    [centre],
  );
  const read = useCallback(
    () =>
      centre !== undefined && centre.hasSynced() ? centre.unreadCount() : null,
    [centre],
  );
  return useSyncExternalStore(subscribe, read, read);
}

// ---------------------------------------------------------------------------
// Pieces

function SchoolMark({ school, name }: { school: SchoolRecord; name: string }) {
  const source = school.cachedLogoDataUrl ?? resolveMediaUrl(school.logoUrl);
  const [brokenSource, setBrokenSource] = useState<string | null>(null);
  if (source === null || source === brokenSource) {
    return (
      <span className="kv-frame__mark" aria-hidden="true">
        {initialsFor(name, "VP")}
      </span>
    );
  }
  return (
    <img
      className="kv-frame__mark kv-frame__mark--logo"
      src={source}
      alt={`${name} logo`}
      onError={() => {
        setBrokenSource(source);
      }}
    />
  );
}

function Badge({ text }: { text: string | null }) {
  if (text === null) return null;
  return <span className="kv-nav__badge tabular-nums">{text}</span>;
}

interface NavListProps {
  items: readonly NavItem[];
  activeTab: string;
  collapsed: boolean;
  isOpen: (item: NavItem) => boolean;
  onToggle: (item: NavItem) => void;
  onSelect: (tab: string) => void;
}

function NavList({
  items,
  activeTab,
  collapsed,
  isOpen,
  onToggle,
  onSelect,
}: NavListProps) {
  const baseId = useId();
  return (
    <ul className="kv-nav">
      {items.map((item) => {
        const label = (
          <span className={collapsed ? "visually-hidden" : "kv-nav__label"}>
            {item.label}
          </span>
        );
        const badge = navBadge(item.badge);
        const children = item.children ?? [];
        if (children.length === 0) {
          const active = item.id === activeTab;
          return (
            <li key={item.id}>
              <button
                type="button"
                className="kv-nav__item"
                aria-current={active ? "page" : undefined}
                title={collapsed ? item.label : undefined}
                onClick={() => {
                  onSelect(item.id);
                }}
              >
                <NavIcon name={item.icon} className="kv-nav__icon" />
                {label}
                {collapsed ? (
                  badge !== null && <span className="kv-nav__dot" />
                ) : (
                  <Badge text={badge} />
                )}
              </button>
            </li>
          );
        }
        const open = !collapsed && isOpen(item);
        const holdsActive = children.some((child) => child.id === activeTab);
        const groupId = `${baseId}-${item.id}`;
        return (
          <li key={item.id}>
            <button
              type="button"
              className={
                holdsActive
                  ? "kv-nav__item kv-nav__item--holds-active"
                  : "kv-nav__item"
              }
              aria-expanded={open}
              aria-controls={open ? groupId : undefined}
              title={collapsed ? item.label : undefined}
              onClick={() => {
                onToggle(item);
              }}
            >
              <NavIcon name={item.icon} className="kv-nav__icon" />
              {label}
              {collapsed ? (
                badge !== null && <span className="kv-nav__dot" />
              ) : (
                <>
                  <Badge text={badge} />
                  <ChevronIcon className="kv-nav__chevron" />
                </>
              )}
            </button>
            {open && (
              <ul id={groupId} className="kv-nav__children">
                {children.map((child) => (
                  <li key={child.id}>
                    <button
                      type="button"
                      className="kv-nav__child"
                      aria-current={child.id === activeTab ? "page" : undefined}
                      onClick={() => {
                        onSelect(child.id);
                      }}
                    >
                      <span className="kv-nav__label">{child.label}</span>
                      <Badge text={navBadge(child.badge)} />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function DrillDownExit({
  drillDown,
  collapsed = false,
}: {
  drillDown: { name: string; onExit: () => void };
  collapsed?: boolean;
}) {
  const text = `Back to Directorate (${drillDown.name})`;
  return (
    <button
      type="button"
      className="kv-frame__back"
      title={collapsed ? text : undefined}
      onClick={drillDown.onExit}
    >
      <BackIcon className="kv-frame__back-icon" />
      <span className={collapsed ? "visually-hidden" : undefined}>{text}</span>
    </button>
  );
}

interface MenuDrawerProps {
  school: SchoolRecord;
  name: string;
  subtitle: string;
  userName: string;
  userEmail: string;
  drillDown: { name: string; onExit: () => void } | null;
  navigation: Omit<NavListProps, "collapsed">;
  onProfile: () => void;
  onUpdates: () => void;
  onSwitchAccount: () => void;
  onSignOut: () => void;
  onClose: () => void;
}

function MenuDrawer({
  school,
  name,
  subtitle,
  userName,
  userEmail,
  drillDown,
  navigation,
  onProfile,
  onUpdates,
  onSwitchAccount,
  onSignOut,
  onClose,
}: MenuDrawerProps) {
  const dialog = useRef<HTMLDivElement>(null);
  useDialogFocus(dialog);
  const [mode, setMode] = useThemeMode();
  const dark = mode === "neon-dark";
  const titleId = useId();

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    handleDialogKeys(event, dialog.current, onClose);
  }

  return (
    <div className="kv-drawer-layer">
      <div className="kv-drawer-layer__scrim" onClick={onClose} />
      <div
        ref={dialog}
        className="kv-drawer"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div className="kv-drawer__header">
          <SchoolMark school={school} name={name} />
          <div className="kv-frame__brand-text">
            <span id={titleId} className="kv-frame__brand-name">
              {name}
            </span>
            <span className="kv-frame__brand-meta">{subtitle}</span>
          </div>
          <button
            type="button"
            className="kv-frame__icon-button"
            aria-label={FRAME_TEXTS.closeMenu}
            title={FRAME_TEXTS.closeMenu}
            onClick={onClose}
          >
            <CloseIcon />
          </button>
        </div>
        <div className="kv-drawer__body">
          {drillDown !== null && <DrillDownExit drillDown={drillDown} />}
          <nav aria-label={FRAME_TEXTS.navigation}>
            <NavList {...navigation} collapsed={false} />
          </nav>
        </div>
        <div className="kv-drawer__footer">
          <button
            type="button"
            className="kv-frame__user"
            title={FRAME_TEXTS.profileTitle}
            onClick={onProfile}
          >
            <span className="kv-frame__avatar" aria-hidden="true">
              {initialsFor(userName)}
            </span>
            <span className="kv-frame__user-text">
              <span className="kv-frame__user-name">{userName}</span>{" "}
              <span className="kv-frame__user-email">{userEmail}</span>
            </span>
          </button>
          <div className="kv-drawer__actions">
            <button
              type="button"
              className="kv-frame__action"
              onClick={() => {
                setMode(dark ? "light" : "neon-dark");
              }}
            >
              {dark ? <SunIcon /> : <MoonIcon />}
              {dark ? FRAME_TEXTS.lightMode : FRAME_TEXTS.darkMode}
            </button>
            <button
              type="button"
              className="kv-frame__action"
              onClick={onUpdates}
            >
              <UpdatesIcon />
              {FRAME_TEXTS.updates}
            </button>
            <button
              type="button"
              className="kv-frame__action"
              onClick={onSwitchAccount}
            >
              <SwitchIcon />
              {FRAME_TEXTS.switchUser}
            </button>
            <button
              type="button"
              className="kv-frame__action kv-frame__action--danger"
              onClick={onSignOut}
            >
              <LogOutIcon />
              {FRAME_TEXTS.logOut}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------
// The frame

export function WorkspaceFrame({
  session,
  isOnline,
  navItems,
  activeTab,
  onSelectTab,
  campusDrillDown = null,
  unreadCount,
  notificationCentre,
  onOpenNotifications,
  onOpenUpdates,
  onProfileUpdated,
  onSwitchAccount,
  onSignOut,
  children,
  engine = syncEngine,
  prefetch = prefetcher,
}: WorkspaceFrameProps) {
  const { user, school, token } = session;
  const role = user.role ?? "";
  const userName = user.name ?? "";
  const userEmail = user.email ?? "";
  const name = sidebarName(school);
  const subtitle = [roleLabel(user), school.subdomain]
    .filter((part) => part !== "")
    .join(" • ");
  const title = frameTitle(navItems, activeTab);
  const narrow = useMediaQuery(NARROW_QUERY);

  // The sync engine follows the signed-in user; it lets go when the
  // workspace closes.
  useEffect(() => {
    engine.attachSession(user.id, token);
  }, [engine, user.id, token]);
  useEffect(
    () => () => {
      engine.attachSession(null, null);
    },
    [engine],
  );
  const status = useSyncStatus(engine);
  const progress = usePrefetchProgress(prefetch);
  const pill = syncPillState(status, progress, isOnline);
  const [syncOpen, setSyncOpen] = useState(false);

  const unread = unreadToShow(useCentreUnread(notificationCentre), unreadCount);
  const unreadText = countBadge(unread);

  // Side bar: collapsed to icons when the user chose so on this device.
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const toggleCollapsed = () => {
    setCollapsed((was) => {
      storeCollapsed(!was);
      return !was;
    });
  };

  // Groups open and close; the one holding the active tab opens whenever
  // the active tab moves into it.
  const [toggled, setToggled] = useState<Readonly<Record<string, boolean>>>({});
  const [seenTab, setSeenTab] = useState(activeTab);
  if (seenTab !== activeTab) {
    setSeenTab(activeTab);
    const parent = parentOfTab(navItems, activeTab);
    if (parent !== null && toggled[parent.id] === false) {
      setToggled(
        Object.fromEntries(
          Object.entries(toggled).filter(([id]) => id !== parent.id),
        ),
      );
    }
  }
  const isOpen = (item: NavItem) =>
    toggled[item.id] ??
    (item.children ?? []).some((child) => child.id === activeTab);

  const [drawerOpen, setDrawerOpen] = useState(false);
  const showDrawer = drawerOpen && narrow;

  const select = (tab: string) => {
    setDrawerOpen(false);
    if (tab !== activeTab) pageLoader.navigate(frameTitle(navItems, tab));
    onSelectTab(tab);
  };

  const toggleGroup = (item: NavItem) => {
    if (collapsed) {
      // Icons only: open the side bar on the group instead.
      setCollapsed(false);
      storeCollapsed(false);
      setToggled((was) => ({ ...was, [item.id]: true }));
      return;
    }
    setToggled((was) => ({ ...was, [item.id]: !isOpen(item) }));
  };

  const navigation = {
    items: navItems,
    activeTab,
    isOpen,
    onToggle: toggleGroup,
    onSelect: select,
  };

  // Requests from anywhere on the page to show notifications.
  const onOpenRequest = useEffectEvent((event: Event) => {
    const detail = (event as CustomEvent<OpenNotificationsDetail | null>)
      .detail;
    const target = notificationsTarget(navItems, detail?.tab);
    if (target === null) onOpenNotifications();
    else select(target);
  });
  useEffect(() => {
    const listener = (event: Event) => {
      onOpenRequest(event);
    };
    window.addEventListener(OPEN_NOTIFICATIONS_EVENT, listener);
    return () => {
      window.removeEventListener(OPEN_NOTIFICATIONS_EVENT, listener);
    };
  }, []);

  // The temporary-password notice, until dismissed or resolved here.
  const [noticeGoneFor, setNoticeGoneFor] = useState<string | null>(null);
  const showNotice =
    role !== "STUDENT" &&
    user.mustChangePassword === true &&
    noticeGoneFor !== user.id;
  const profileUpdated = (update: ProfileUpdate) => {
    if (!update.mustChangePassword) setNoticeGoneFor(user.id);
    onProfileUpdated(update);
  };

  const openProfile = () => {
    select(PROFILE_TAB);
  };

  const PillIcon = isOnline ? SyncIcon : OfflineIcon;

  return (
    <div
      className="kv-frame"
      data-testid="workspace"
      data-role={role}
      data-collapsed={collapsed && !narrow ? "true" : undefined}
      data-narrow={narrow ? "true" : undefined}
    >
      {!narrow && (
        <aside className="kv-frame__sidebar">
          <div className="kv-frame__brand">
            <SchoolMark school={school} name={name} />
            {!collapsed && (
              <div className="kv-frame__brand-text">
                <span className="kv-frame__brand-name">{name}</span>
                <span className="kv-frame__brand-meta">{subtitle}</span>
              </div>
            )}
          </div>
          {campusDrillDown !== null && (
            <DrillDownExit drillDown={campusDrillDown} collapsed={collapsed} />
          )}
          <nav className="kv-frame__nav" aria-label={FRAME_TEXTS.navigation}>
            <NavList {...navigation} collapsed={collapsed} />
          </nav>
          <div className="kv-frame__account">
            <button
              type="button"
              className="kv-frame__user"
              aria-current={activeTab === PROFILE_TAB ? "page" : undefined}
              title={FRAME_TEXTS.profileTitle}
              onClick={openProfile}
            >
              <span className="kv-frame__avatar" aria-hidden="true">
                {initialsFor(userName)}
              </span>
              <span
                className={
                  collapsed ? "visually-hidden" : "kv-frame__user-text"
                }
              >
                <span className="kv-frame__user-name">{userName}</span>{" "}
                <span className="kv-frame__user-email">{userEmail}</span>
              </span>
            </button>
            <div className="kv-frame__account-actions">
              <button
                type="button"
                className="kv-frame__action"
                aria-label={FRAME_TEXTS.switchAccount}
                title={FRAME_TEXTS.switchAccount}
                onClick={onSwitchAccount}
              >
                <SwitchIcon />
                {!collapsed && FRAME_TEXTS.switchShort}
              </button>
              <button
                type="button"
                className="kv-frame__action kv-frame__action--danger"
                aria-label={collapsed ? FRAME_TEXTS.logOut : undefined}
                title={collapsed ? FRAME_TEXTS.logOut : undefined}
                onClick={onSignOut}
              >
                <LogOutIcon />
                {!collapsed && FRAME_TEXTS.logOut}
              </button>
              <button
                type="button"
                className="kv-frame__action kv-frame__collapse"
                aria-label={
                  collapsed ? FRAME_TEXTS.expand : FRAME_TEXTS.collapse
                }
                title={collapsed ? FRAME_TEXTS.expand : FRAME_TEXTS.collapse}
                onClick={toggleCollapsed}
              >
                {collapsed ? <ExpandIcon /> : <CollapseIcon />}
              </button>
            </div>
          </div>
        </aside>
      )}

      <div className="kv-frame__body">
        <header className="kv-frame__header">
          {narrow && (
            <button
              type="button"
              className="kv-frame__icon-button"
              aria-label={FRAME_TEXTS.openMenu}
              title={FRAME_TEXTS.openMenu}
              aria-expanded={showDrawer}
              onClick={() => {
                setDrawerOpen(true);
              }}
            >
              <MenuIcon />
            </button>
          )}
          <div className="kv-frame__heading">
            <span className="kv-frame__eyebrow">{name}</span>
            <h1 className="kv-frame__title">{title}</h1>
          </div>
          <div className="kv-frame__tools">
            <button
              type="button"
              className={`kv-pill kv-pill--${pill.tone}`}
              title={pill.title}
              data-testid="sync-pill"
              onClick={() => {
                setSyncOpen(true);
              }}
            >
              <PillIcon className="kv-pill__icon" />
              <span className="tabular-nums">{pill.label}</span>
            </button>
            <button
              type="button"
              className="kv-frame__icon-button kv-frame__bell"
              aria-label={FRAME_TEXTS.notifications}
              title={FRAME_TEXTS.notifications}
              onClick={onOpenNotifications}
            >
              <BellIcon />
              {unreadText !== null && (
                <span className="kv-frame__count tabular-nums">
                  {unreadText}
                </span>
              )}
            </button>
            {!narrow && (
              <>
                <button
                  type="button"
                  className="kv-tool-button"
                  onClick={onOpenUpdates}
                >
                  <UpdatesIcon />
                  {FRAME_TEXTS.updates}
                </button>
                <ThemeToggle />
              </>
            )}
            <button
              type="button"
              className="kv-frame__avatar kv-frame__avatar--button"
              aria-label={FRAME_TEXTS.profileTitle}
              title={FRAME_TEXTS.profileTitle}
              onClick={openProfile}
            >
              {initialsFor(userName)}
            </button>
          </div>
        </header>

        <main className="kv-frame__main">
          {showNotice && (
            <div className="kv-frame__notice" role="status">
              <KeyIcon className="kv-frame__notice-icon" />
              <p>{FRAME_TEXTS.temporaryPassword}</p>
              <button
                type="button"
                className="kv-button kv-button--primary kv-frame__notice-action"
                onClick={openProfile}
              >
                {FRAME_TEXTS.updatePassword}
              </button>
              <button
                type="button"
                className="kv-frame__icon-button"
                aria-label={FRAME_TEXTS.dismissNotice}
                title={FRAME_TEXTS.dismissNotice}
                onClick={() => {
                  setNoticeGoneFor(user.id);
                }}
              >
                <CloseIcon />
              </button>
            </div>
          )}
          {activeTab === PROFILE_TAB ? (
            <ProfilePage
              session={session}
              isOnline={isOnline}
              onProfileUpdated={profileUpdated}
            />
          ) : (
            children
          )}
        </main>

        {narrow && (
          <nav
            className="kv-frame__bottom-bar"
            aria-label={FRAME_TEXTS.quickNavigation}
          >
            {bottomBarItems(navItems).map(({ item, tab }) => {
              const active =
                tab === activeTab ||
                (item.children ?? []).some((child) => child.id === activeTab);
              return (
                <button
                  key={item.id}
                  type="button"
                  className="kv-frame__bottom-item"
                  aria-current={active ? "page" : undefined}
                  onClick={() => {
                    select(tab);
                  }}
                >
                  <NavIcon name={item.icon} />
                  <span>{item.label}</span>
                </button>
              );
            })}
            <button
              type="button"
              className="kv-frame__bottom-item"
              aria-expanded={showDrawer}
              onClick={() => {
                setDrawerOpen(true);
              }}
            >
              <MenuIcon />
              <span>{FRAME_TEXTS.menu}</span>
            </button>
          </nav>
        )}
      </div>

      {showDrawer && (
        <MenuDrawer
          school={school}
          name={name}
          subtitle={subtitle}
          userName={userName}
          userEmail={userEmail}
          drillDown={campusDrillDown}
          navigation={navigation}
          onProfile={openProfile}
          onUpdates={() => {
            setDrawerOpen(false);
            onOpenUpdates();
          }}
          onSwitchAccount={onSwitchAccount}
          onSignOut={onSignOut}
          onClose={() => {
            setDrawerOpen(false);
          }}
        />
      )}

      {syncOpen && (
        <WorkspaceSyncPanel
          userId={user.id}
          token={token}
          isOnline={isOnline}
          engine={engine}
          prefetch={prefetch}
          onClose={() => {
            setSyncOpen(false);
          }}
        />
      )}
    </div>
  );
}
