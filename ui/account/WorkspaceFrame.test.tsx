// The workspace frame over a real sync engine, prefetcher and portal store
// (web storage); the temporary password is resolved on the real profile
// page against the demo portal.
import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { useState } from "react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import type { PortalStore } from "../data/portalStore";
import { createPrefetcher, type Prefetcher } from "../data/prefetcher";
import { createSectionCache } from "../data/sectionCache";
import { createSyncEngine, type SyncEngine } from "../data/syncEngine";
import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import { openStore, webMode } from "../data/testing/storeHarness";
import { pageLoader } from "../kit";
import { NARROW_QUERY, SIDEBAR_COLLAPSED_KEY } from "./frameRules";
import {
  buildSessionRecord,
  schoolFromProvision,
  type SessionRecord,
} from "./records";
import {
  OPEN_NOTIFICATIONS_EVENT,
  PROFILE_TAB,
  type NavItem,
  type ProfileUpdate,
} from "./shellTypes";
import { WorkspaceFrame, type WorkspaceFrameProps } from "./WorkspaceFrame";

const TEMPORARY_PASSWORD =
  "You are signed in with a temporary password. Update it in My Profile to secure your account.";

const NAV: NavItem[] = [
  { id: "overview", label: "Classroom Overview", icon: "dashboard" },
  { id: "notifications", label: "Notifications", icon: "bell", badge: 4 },
  {
    id: "scores",
    label: "Scores & Results",
    icon: "clipboard",
    children: [
      { id: "score_sheets", label: "Score Sheets" },
      { id: "broadsheet", label: "Master Broadsheet", badge: 2 },
    ],
  },
  { id: "announcements", label: "Announcements", icon: "megaphone" },
];

function sessionOf(
  user: Record<string, unknown>,
  token = "local-token",
): SessionRecord {
  return buildSessionRecord({
    token,
    user: {
      id: "usr_bfc_adebayo",
      schoolId: "sch_bfc",
      role: "TEACHER",
      name: "Folake Adebayo",
      email: "folake.adebayo@brookfield.example",
      ...user,
    },
    school: schoolFromProvision(
      { name: "Brookfield College", subdomain: "brookfield" },
      "brookfield",
    ),
    now: 0,
    rememberMe: true,
  });
}

let store: PortalStore;
let engine: SyncEngine;
let prefetch: Prefetcher;

beforeEach(async () => {
  // Nothing answers there: a screen that asks the portal is told it is away.
  pointSettingsAt("http://127.0.0.1:9");
  webMode.setUp();
  store = await openStore(webMode);
  // Nothing here is sent: the engine never finds itself online.
  engine = createSyncEngine({
    store,
    isOnline: () => false,
    events: new EventTarget(),
  });
  prefetch = createPrefetcher({
    cache: createSectionCache({ store }),
    store,
    subscribeComplete: (listener) => engine.subscribeComplete(listener),
    window: null,
    document: null,
    every: () => () => undefined,
  });
});

afterEach(() => {
  webMode.tearDown();
});

type HarnessProps = Partial<Omit<WorkspaceFrameProps, "activeTab">> & {
  initialTab?: string;
};

/** The frame with the tab state a workspace keeps for it. */
function Harness({ initialTab = "overview", ...props }: HarnessProps) {
  const [tab, setTab] = useState(initialTab);
  return (
    <WorkspaceFrame
      session={sessionOf({})}
      isOnline
      navItems={NAV}
      unreadCount={0}
      onOpenNotifications={() => undefined}
      onOpenUpdates={() => undefined}
      onProfileUpdated={() => undefined}
      onSwitchAccount={() => undefined}
      onSignOut={() => undefined}
      engine={engine}
      prefetch={prefetch}
      {...props}
      activeTab={tab}
      onSelectTab={(id) => {
        props.onSelectTab?.(id);
        setTab(id);
      }}
    >
      <p>Content of {tab}</p>
    </WorkspaceFrame>
  );
}

function title(): string {
  return screen.getByRole("heading", { level: 1 }).textContent;
}

function sideNav(): HTMLElement {
  return screen.getByRole("navigation", { name: "Workspace navigation" });
}

describe("the side bar and header", () => {
  it("opens groups, selects children and titles the page after them", () => {
    const selected = vi.fn<(id: string) => void>();
    render(<Harness onSelectTab={selected} />);
    const frame = screen.getByTestId("workspace");
    expect(frame).toHaveAttribute("data-role", "TEACHER");
    expect(screen.getByRole("banner")).toBeInTheDocument();
    expect(screen.getByRole("main")).toHaveTextContent("Content of overview");
    expect(title()).toBe("Classroom Overview");

    const nav = sideNav();
    const group = within(nav).getByRole("button", { name: /Scores & Results/ });
    expect(group).toHaveAttribute("aria-expanded", "false");
    expect(within(nav).queryByText("Score Sheets")).not.toBeInTheDocument();
    fireEvent.click(group);
    expect(group).toHaveAttribute("aria-expanded", "true");
    expect(within(nav).getByText("2")).toBeInTheDocument();

    fireEvent.click(
      within(nav).getByRole("button", { name: /Master Broadsheet/ }),
    );
    expect(selected).toHaveBeenLastCalledWith("broadsheet");
    expect(title()).toBe("Scores & Results — Master Broadsheet");
    // Selecting another tab is a navigation for the page loader.
    expect(pageLoader.getSnapshot().navigationLabel).toBe(
      "Scores & Results — Master Broadsheet",
    );
    expect(
      within(nav).getByRole("button", { name: /Master Broadsheet/ }),
    ).toHaveAttribute("aria-current", "page");

    fireEvent.click(group);
    expect(group).toHaveAttribute("aria-expanded", "false");
    const tick = pageLoader.getSnapshot().navigationTick;
    fireEvent.click(within(nav).getByRole("button", { name: /Notifications/ }));
    expect(selected).toHaveBeenLastCalledWith("notifications");
    expect(pageLoader.getSnapshot().navigationTick).toBe(tick + 1);
    // The same tab again is no navigation.
    fireEvent.click(within(nav).getByRole("button", { name: /Notifications/ }));
    expect(pageLoader.getSnapshot().navigationTick).toBe(tick + 1);
  });

  it("starts with the group of the active tab open", () => {
    render(<Harness initialTab="score_sheets" />);
    expect(
      within(sideNav()).getByRole("button", { name: /Scores & Results/ }),
    ).toHaveAttribute("aria-expanded", "true");
    expect(title()).toBe("Scores & Results — Score Sheets");
  });

  it("shows the school, the user and the initials that open the profile page", () => {
    const selected = vi.fn<(id: string) => void>();
    render(
      <Harness
        session={sessionOf({
          name: "Adaeze",
          role: "ADMIN",
          roleTitle: "Principal",
        })}
        onSelectTab={selected}
      />,
    );
    const side = screen.getByRole("complementary");
    expect(within(side).getByText("Brookfield College")).toBeInTheDocument();
    expect(
      within(side).getByText("Principal • brookfield"),
    ).toBeInTheDocument();
    // No logo: the school's initials stand in.
    expect(within(side).getByText("BC")).toBeInTheDocument();

    const initials = screen.getByRole("button", {
      name: "My Profile & Password",
    });
    expect(initials).toHaveTextContent(/^A$/);
    fireEvent.click(initials);
    expect(selected).toHaveBeenLastCalledWith(PROFILE_TAB);
    expect(title()).toBe("My Profile & Password");
    expect(screen.queryByText(/Content of/)).not.toBeInTheDocument();
    expect(
      screen.getByRole("region", { name: "My Profile & Password" }),
    ).toBeInTheDocument();
  });

  it("the user's entry in the side bar opens the profile page too", () => {
    render(<Harness />);
    fireEvent.click(
      screen.getByRole("button", {
        name: /Folake Adebayo folake\.adebayo@brookfield\.example/,
      }),
    );
    expect(title()).toBe("My Profile & Password");
  });

  it("falls back to initials when the logo cannot be drawn", () => {
    const session = sessionOf({});
    session.school.cachedLogoDataUrl = "data:image/png;base64,broken";
    render(<Harness session={session} />);
    const logo = screen.getByRole("img", { name: "Brookfield College logo" });
    expect(logo).toHaveAttribute("src", "data:image/png;base64,broken");
    fireEvent.error(logo);
    expect(screen.queryByRole("img")).not.toBeInTheDocument();
    expect(screen.getByText("BC")).toBeInTheDocument();
  });

  it("offers the way back to the directorate while a campus is viewed", () => {
    const exit = vi.fn();
    render(
      <Harness
        session={sessionOf({ role: "DIRECTOR", name: "Ada Director" })}
        campusDrillDown={{ name: "Brookfield College", onExit: exit }}
      />,
    );
    fireEvent.click(
      screen.getByRole("button", {
        name: "Back to Directorate (Brookfield College)",
      }),
    );
    expect(exit).toHaveBeenCalledTimes(1);
  });

  it("collapses to icons and remembers it", () => {
    const { unmount } = render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    expect(screen.getByTestId("workspace")).toHaveAttribute(
      "data-collapsed",
      "true",
    );
    expect(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe("1");
    // Icons keep their names for keyboard and screen reader users.
    expect(
      within(sideNav()).getByRole("button", { name: "Classroom Overview" }),
    ).toBeInTheDocument();
    unmount();

    render(<Harness />);
    expect(screen.getByTestId("workspace")).toHaveAttribute(
      "data-collapsed",
      "true",
    );
    // A group in the collapsed bar opens the bar on it.
    fireEvent.click(
      within(sideNav()).getByRole("button", { name: "Scores & Results" }),
    );
    expect(screen.getByTestId("workspace")).not.toHaveAttribute(
      "data-collapsed",
    );
    expect(within(sideNav()).getByText("Score Sheets")).toBeInTheDocument();
    expect(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe("0");
  });

  it("wires Switch, Log out and Updates", () => {
    const switched = vi.fn();
    const signedOut = vi.fn();
    const updates = vi.fn();
    render(
      <Harness
        onSwitchAccount={switched}
        onSignOut={signedOut}
        onOpenUpdates={updates}
      />,
    );
    const switchButton = screen.getByRole("button", { name: "Switch Account" });
    expect(switchButton).toHaveTextContent("Switch");
    expect(switchButton).toHaveAttribute("title", "Switch Account");
    fireEvent.click(switchButton);
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    fireEvent.click(screen.getByRole("button", { name: "Updates" }));
    expect(
      [switched, signedOut, updates].map((fn) => fn.mock.calls.length),
    ).toEqual([1, 1, 1]);
  });
});

describe("the bell", () => {
  function bellCount(): string | null {
    const bell = screen.getByRole("button", {
      name: "Announcements & Notifications",
    });
    return bell.textContent === "" ? null : bell.textContent;
  }

  it("shows the count passed in until the centre has synced, 99+ above 99", () => {
    const opened = vi.fn();
    const listeners = new Set<() => void>();
    const centre = {
      synced: false,
      count: 3,
      subscribe(listener: () => void) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      hasSynced() {
        return this.synced;
      },
      unreadCount() {
        return this.count;
      },
    };
    const { rerender } = render(
      <Harness unreadCount={0} onOpenNotifications={opened} />,
    );
    expect(bellCount()).toBeNull();
    rerender(
      <Harness
        unreadCount={150}
        notificationCentre={centre}
        onOpenNotifications={opened}
      />,
    );
    expect(bellCount()).toBe("99+");
    act(() => {
      centre.synced = true;
      for (const listener of listeners) listener();
    });
    expect(bellCount()).toBe("3");
    fireEvent.click(
      screen.getByRole("button", { name: "Announcements & Notifications" }),
    );
    expect(opened).toHaveBeenCalledTimes(1);
  });
});

describe("requests to open notifications", () => {
  it.each([
    [{ tab: "announcements" }, "announcements", 0],
    [{ tab: "broadsheet" }, "broadsheet", 0],
    [{ tab: "notifications" }, null, 1],
    [{ tab: "fees" }, null, 1],
    [null, null, 1],
  ])("%j selects %s", (detail, tab, openerCalls) => {
    const selected = vi.fn<(id: string) => void>();
    const opened = vi.fn();
    render(<Harness onSelectTab={selected} onOpenNotifications={opened} />);
    act(() => {
      window.dispatchEvent(
        new CustomEvent(OPEN_NOTIFICATIONS_EVENT, { detail }),
      );
    });
    if (tab === null) expect(selected).not.toHaveBeenCalled();
    else expect(selected).toHaveBeenCalledWith(tab);
    expect(opened).toHaveBeenCalledTimes(openerCalls);
  });

  it("stops listening when the workspace closes", () => {
    const opened = vi.fn();
    const { unmount } = render(<Harness onOpenNotifications={opened} />);
    unmount();
    window.dispatchEvent(new CustomEvent(OPEN_NOTIFICATIONS_EVENT));
    expect(opened).not.toHaveBeenCalled();
  });
});

describe("the temporary-password notice", () => {
  it.each([
    ["TEACHER", true, true],
    ["ADMIN", true, true],
    ["PARENT", true, true],
    ["DIRECTOR", true, true],
    ["STUDENT", true, false],
    ["TEACHER", false, false],
  ])("%s with mustChangePassword %s: shown %s", (role, must, shown) => {
    render(<Harness session={sessionOf({ role, mustChangePassword: must })} />);
    if (shown) expect(screen.getByText(TEMPORARY_PASSWORD)).toBeVisible();
    else expect(screen.queryByText(TEMPORARY_PASSWORD)).not.toBeInTheDocument();
  });

  it("Update Password opens the profile page; the close button dismisses it", () => {
    const selected = vi.fn<(id: string) => void>();
    render(
      <Harness
        session={sessionOf({ mustChangePassword: true })}
        onSelectTab={selected}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Update Password" }));
    expect(selected).toHaveBeenLastCalledWith(PROFILE_TAB);
    expect(title()).toBe("My Profile & Password");
    // Not resolved yet: it stays until the password is changed or closed.
    expect(screen.getByText(TEMPORARY_PASSWORD)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(TEMPORARY_PASSWORD)).not.toBeInTheDocument();
  });
});

describe("the sync pill", () => {
  const USER = "usr_bfc_adebayo";

  async function queued(
    mutationId: string,
    status: "PENDING" | "FAILED",
    userId = USER,
  ) {
    await store.enqueueMutation({
      mutationId,
      userId,
      role: "TEACHER",
      campusId: "sch_bfc",
      activeClassId: null,
      action: "PROFILE_NAME_UPDATE",
      label: `Change ${mutationId}`,
      payload: { name: mutationId },
      status,
      error: status === "FAILED" ? "Rejected by the portal." : null,
      attempts: status === "FAILED" ? 1 : 0,
      createdAt: Date.now(),
      updatedAt: Date.now(),
      clientTempId: null,
      dependsOnMutationId: null,
    });
  }

  it("counts the user's waiting changes offline and opens the sync panel", async () => {
    await queued("m-1", "PENDING");
    await queued("m-2", "PENDING");
    await queued("m-3", "FAILED");
    // Another user's change is not this workspace's.
    await queued("m-other", "FAILED", "usr_someone_else");
    render(<Harness isOnline={false} />);
    const pill = await screen.findByRole("button", { name: "Offline (3)" });
    expect(pill).toHaveAttribute(
      "title",
      "Offline mode active — click to view local queue & vault",
    );
    fireEvent.click(pill);
    const panel = await screen.findByRole("dialog", {
      name: "Offline Vault & Sync Activity",
    });
    expect(await within(panel).findByText("Change m-3")).toBeInTheDocument();
    expect(
      within(panel).getByText("Rejected by the portal."),
    ).toBeInTheDocument();
    expect(within(panel).queryByText("Change m-other")).not.toBeInTheDocument();
    fireEvent.click(within(panel).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("reads conflicts online and follows the engine until the workspace closes", async () => {
    await queued("m-1", "FAILED");
    const { unmount } = render(<Harness />);
    expect(
      await screen.findByRole("button", { name: "1 Conflict" }),
    ).toHaveAttribute(
      "title",
      "1 sync conflict(s) need attention — click to inspect",
    );
    await act(async () => {
      await queued("m-2", "FAILED");
      // Attaching the same session again tells the listeners what changed.
      engine.attachSession(USER, "local-token");
    });
    expect(
      await screen.findByRole("button", { name: "2 Conflicts" }),
    ).toBeVisible();
    const attach = vi.spyOn(engine, "attachSession");
    unmount();
    expect(attach).toHaveBeenCalledExactlyOnceWith(null, null);
  });
});

describe("narrow screens", () => {
  let restore: (() => void) | undefined;
  beforeEach(() => {
    const original = Object.getOwnPropertyDescriptor(window, "matchMedia");
    Object.defineProperty(window, "matchMedia", {
      configurable: true,
      value: (query: string) => ({
        matches: query === NARROW_QUERY,
        media: query,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
      }),
    });
    restore = () => {
      if (original === undefined) Reflect.deleteProperty(window, "matchMedia");
      else Object.defineProperty(window, "matchMedia", original);
    };
  });
  afterEach(() => {
    restore?.();
  });

  it("offers a bottom bar and a menu drawer instead of the side bar", () => {
    const selected = vi.fn<(id: string) => void>();
    const switched = vi.fn();
    render(<Harness onSelectTab={selected} onSwitchAccount={switched} />);
    expect(screen.queryByRole("complementary")).not.toBeInTheDocument();

    const bar = screen.getByRole("navigation", { name: "Quick navigation" });
    const entries = within(bar)
      .getAllByRole("button")
      .map((button) => button.textContent);
    expect(entries).toEqual([
      "Classroom Overview",
      "Notifications",
      "Scores & Results",
      "Menu",
    ]);
    fireEvent.click(
      within(bar).getByRole("button", { name: "Scores & Results" }),
    );
    expect(selected).toHaveBeenLastCalledWith("score_sheets");
    expect(title()).toBe("Scores & Results — Score Sheets");

    const menuButton = screen.getByRole("button", {
      name: "Open Navigation Menu",
    });
    menuButton.focus();
    fireEvent.click(menuButton);
    const drawer = screen.getByRole("dialog", { name: "Brookfield College" });
    expect(drawer).toHaveFocus();
    for (const name of ["Dark Mode", "Updates", "Switch User", "Log out"]) {
      expect(within(drawer).getByRole("button", { name })).toBeInTheDocument();
    }
    fireEvent.click(within(drawer).getByRole("button", { name: "Dark Mode" }));
    expect(document.documentElement).toHaveAttribute("data-theme", "neon-dark");
    expect(
      within(drawer).getByRole("button", { name: "Light Mode" }),
    ).toBeInTheDocument();
    fireEvent.click(within(drawer).getByRole("button", { name: "Light Mode" }));

    fireEvent.keyDown(drawer, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(menuButton).toHaveFocus();

    // Choosing a tab in the drawer closes it.
    fireEvent.click(within(bar).getByRole("button", { name: "Menu" }));
    const again = screen.getByRole("dialog", { name: "Brookfield College" });
    fireEvent.click(
      within(again).getByRole("button", { name: /Announcements/ }),
    );
    expect(selected).toHaveBeenLastCalledWith("announcements");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    fireEvent.click(
      screen.getByRole("button", { name: "Open Navigation Menu" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Switch User" }));
    expect(switched).toHaveBeenCalledTimes(1);
  });
});

describe("the temporary password resolved on the profile page", () => {
  let portal: DemoPortal;
  beforeAll(async () => {
    portal = await startDemoPortal();
  }, 30_000);
  afterAll(() => portal.stop());

  it("takes the notice away once the portal confirms the new password", async () => {
    pointSettingsAt(portal.baseUrl);
    const token = await portal.signIn(
      "brookfield",
      "folake.adebayo@brookfield.example",
      "Welcome@2026",
    );
    const updates: ProfileUpdate[] = [];
    render(
      <Harness
        session={sessionOf({ mustChangePassword: true }, token)}
        onProfileUpdated={(update) => updates.push(update)}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Update Password" }));
    await waitFor(() => {
      expect(screen.queryByText("Syncing...")).not.toBeInTheDocument();
    });
    fireEvent.change(screen.getByLabelText("New Password"), {
      target: { value: "Fresh@Start2026" },
    });
    fireEvent.change(screen.getByLabelText("Confirm New Password"), {
      target: { value: "Fresh@Start2026" },
    });
    expect(screen.getByText(TEMPORARY_PASSWORD)).toBeInTheDocument();
    fireEvent.click(
      screen.getByRole("button", { name: "Save Profile Changes" }),
    );
    await waitFor(() => {
      expect(screen.queryByText(TEMPORARY_PASSWORD)).not.toBeInTheDocument();
    });
    expect(updates).toEqual([
      expect.objectContaining({ mustChangePassword: false }),
    ]);
    // The portal took the new password.
    await expect(
      portal.signIn(
        "brookfield",
        "folake.adebayo@brookfield.example",
        "Fresh@Start2026",
      ),
    ).resolves.toEqual(expect.any(String));
  }, 20_000);
});
