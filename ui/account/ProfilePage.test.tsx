// The profile page over a real section cache, sync engine and portal store
// (web storage). The layout variants are drawn from a cached profile with no
// connection; saving online goes to the demo portal.
import {
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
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

import { type PortalStore } from "../data/portalStore";
import { createSectionCache, type SectionCache } from "../data/sectionCache";
import { createSyncEngine, type SyncEngine } from "../data/syncEngine";
import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import { openStore, webMode } from "../data/testing/storeHarness";
import { ProfilePage } from "./ProfilePage";
import {
  createProfileService,
  OFFLINE_EMAIL_MESSAGE,
  PROFILE_SECTION_KEY,
  profileScope,
  SAVED_MESSAGE,
  SAVED_OFFLINE_MESSAGE,
  type ProfileRecord,
  type ProfileService,
} from "./profileService";
import {
  buildSessionRecord,
  schoolFromProvision,
  type SessionRecord,
} from "./records";
import type { SessionService } from "./sessionService";
import { webSessionService } from "./testing/webSession";
import type { ProfileUpdate } from "./shellTypes";

const STUDENT_TEXT =
  "Student login PIN updates are managed by your school administrator. Contact your ICT officer or admin office if you need a reset.";
const LOCK_TEXT =
  "Password modification is locked on the public Demonstration institution.";
const STAFF_HINT =
  "Staff policy: minimum 8 characters with uppercase, lowercase, number, and symbol.";
const OTHER_HINT = "Minimum 6 characters required.";
const NOTICE = "Security Notice: Temporary Password Active";

let portal: DemoPortal;
beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);
afterAll(() => portal.stop());

let online = true;
let store: PortalStore;
let cache: SectionCache;
let engine: SyncEngine;
let sessions: SessionService;

beforeEach(async () => {
  webMode.setUp();
  online = true;
  store = await openStore(webMode);
  cache = createSectionCache({ store, isOnline: () => online });
  engine = createSyncEngine({
    store,
    isOnline: () => online,
    events: new EventTarget(),
  });
  sessions = await webSessionService({ store, isOnline: () => online });
});

afterEach(() => {
  webMode.tearDown();
});

function service(): ProfileService {
  return createProfileService({ cache, engine, sessions: () => sessions });
}

function sessionOf(user: Record<string, unknown>): SessionRecord {
  return buildSessionRecord({
    token: "local-token",
    user: { id: "usr_1", schoolId: "sch_1", ...user },
    school: schoolFromProvision({ name: "Brookfield" }, "brookfield"),
    now: 0,
    rememberMe: true,
  });
}

/** A cached profile for the session's user; nothing refreshes it offline. */
async function seed(session: SessionRecord, profile: Partial<ProfileRecord>) {
  online = false;
  await cache.storeSection(profileScope(session.user.id), PROFILE_SECTION_KEY, {
    profile: {
      id: session.user.id,
      name: session.user.name,
      email: session.user.email,
      role: session.user.role,
      roleTitle: null,
      mustChangePassword: false,
      isDemoLocked: false,
      ...profile,
    },
  });
}

/** The page's own header: the avatar, role, name and e-mail. */
function pageHeader(): HTMLElement {
  const region = screen.getByRole("region", { name: "My Profile & Password" });
  const header = region.querySelector("header");
  if (header === null) throw new Error("the page has no header");
  return header;
}

async function renderPage(
  session: SessionRecord,
  isOnline: boolean,
  onProfileUpdated: (update: ProfileUpdate) => void = () => undefined,
) {
  render(
    <ProfilePage
      session={session}
      isOnline={isOnline}
      onProfileUpdated={onProfileUpdated}
      service={service()}
    />,
  );
  await waitFor(() => {
    expect(screen.queryByText("Syncing...")).not.toBeInTheDocument();
  });
}

describe("layout by role", () => {
  it.each([
    {
      name: "a student never sees password fields or the notice",
      user: {
        role: "STUDENT",
        name: "Chidi Okonkwo",
        mustChangePassword: true,
      },
      profile: { mustChangePassword: true },
      shown: ["Login Password", STUDENT_TEXT],
      hidden: [NOTICE, "New Password", STAFF_HINT, OTHER_HINT],
      avatar: "C",
    },
    {
      name: "an administrator sees the role title, read only",
      user: { role: "ADMIN", name: "Grace Bello" },
      profile: { roleTitle: "Head of Primary" },
      shown: ["• Head of Primary", "New Password", STAFF_HINT],
      hidden: [NOTICE, OTHER_HINT, "Login Password"],
      roleTitle: "Head of Primary",
      avatar: "G",
    },
    {
      name: "an administrator without a title is a campus administrator",
      user: { role: "ADMIN", name: "Grace Bello" },
      profile: {},
      shown: ["Change Password (Optional)"],
      hidden: [LOCK_TEXT],
      roleTitle: "Campus Administrator",
      avatar: "G",
    },
    {
      name: "the demonstration lock replaces the fields",
      user: { role: "TEACHER", name: "Ngozi Okafor" },
      profile: { isDemoLocked: true },
      shown: [LOCK_TEXT],
      hidden: ["New Password", STAFF_HINT, "Administrative Role Title"],
      avatar: "N",
    },
    {
      name: "a temporary password named by the profile brings the notice",
      user: { role: "TEACHER", name: "Folake Adebayo" },
      profile: { mustChangePassword: true },
      shown: [NOTICE, "New Password", "Confirm New Password", STAFF_HINT],
      hidden: [OTHER_HINT, LOCK_TEXT],
      avatar: "F",
    },
    {
      name: "a director is staff",
      user: { role: "DIRECTOR", name: "Ada Director" },
      profile: {},
      shown: [STAFF_HINT],
      hidden: [OTHER_HINT, "Administrative Role Title"],
      avatar: "A",
    },
    {
      name: "a parent gets the short hint, and a nameless user a U",
      user: { role: "PARENT", name: "" },
      profile: { name: "" },
      shown: [OTHER_HINT, "Change Password (Optional)"],
      hidden: [STAFF_HINT, NOTICE],
      avatar: "U",
    },
  ])("$name", async ({ user, profile, shown, hidden, roleTitle, avatar }) => {
    const session = sessionOf({ email: "someone@brookfield.example", ...user });
    await seed(session, profile);
    await renderPage(session, false);

    const header = pageHeader();
    expect(within(header).getByText(user.role)).toBeInTheDocument();
    const bullet = within(header).queryByText(/^•/);
    if (profile.roleTitle === undefined) expect(bullet).toBeNull();
    else expect(bullet).toHaveTextContent(`• ${profile.roleTitle}`);
    expect(within(header).getByText(avatar)).toBeInTheDocument();
    expect(
      within(header).getByText("someone@brookfield.example"),
    ).toBeInTheDocument();
    for (const text of shown) expect(screen.getByText(text)).toBeVisible();
    for (const text of hidden) {
      expect(screen.queryByText(text)).not.toBeInTheDocument();
      expect(screen.queryByLabelText(text)).not.toBeInTheDocument();
    }
    expect(screen.getByLabelText("Full Name")).toBeRequired();
    expect(screen.getByLabelText("Email Address")).toHaveValue(
      "someone@brookfield.example",
    );
    const title = screen.queryByLabelText("Administrative Role Title");
    if (roleTitle === undefined) {
      expect(title).not.toBeInTheDocument();
    } else {
      expect(title).toHaveValue(roleTitle);
      expect(title).toHaveAttribute("readonly");
      expect(
        screen.getByText(
          "Managed centrally by your School Director or Admin Directory.",
        ),
      ).toBeInTheDocument();
    }
  });

  it("shows Syncing... until the profile is read, then the cached values", async () => {
    const session = sessionOf({ role: "TEACHER", name: "Session Name" });
    await seed(session, { name: "Cached Name", email: "cached@example.com" });
    render(
      <ProfilePage
        session={session}
        isOnline={false}
        onProfileUpdated={() => undefined}
        service={service()}
      />,
    );
    expect(screen.getByText("Syncing...")).toBeInTheDocument();
    // The field is there at once with the session's name; the cached copy follows.
    await waitFor(() => {
      expect(screen.getByLabelText("Full Name")).toHaveValue("Cached Name");
    });
    await waitFor(() => {
      expect(screen.queryByText("Syncing...")).not.toBeInTheDocument();
    });
    expect(screen.getByLabelText("Email Address")).toHaveValue(
      "cached@example.com",
    );
  });

  it("shows and hides both passwords with one toggle", async () => {
    const session = sessionOf({ role: "TEACHER", name: "Ngozi Okafor" });
    await seed(session, {});
    await renderPage(session, false);
    const fields = [
      screen.getByLabelText("New Password"),
      screen.getByLabelText("Confirm New Password"),
    ];
    for (const field of fields)
      expect(field).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    for (const field of fields) expect(field).toHaveAttribute("type", "text");
    fireEvent.click(screen.getByRole("button", { name: "Hide password" }));
    for (const field of fields)
      expect(field).toHaveAttribute("type", "password");
  });
});

describe("saving offline", () => {
  it("refuses a new e-mail address, then saves and reports a new name", async () => {
    const session = sessionOf({
      role: "TEACHER",
      name: "Ngozi Okafor",
      email: "ngozi@brookfield.example",
    });
    await seed(session, { roleTitle: "Form Tutor" });
    const reported = vi.fn<(update: ProfileUpdate) => void>();
    await renderPage(session, false, reported);

    fireEvent.change(screen.getByLabelText("Email Address"), {
      target: { value: "new@brookfield.example" },
    });
    fireEvent.click(
      screen.getByRole("button", { name: "Save Profile Changes" }),
    );
    expect(await screen.findByRole("alert")).toHaveTextContent(
      OFFLINE_EMAIL_MESSAGE,
    );
    expect(reported).not.toHaveBeenCalled();
    await expect(store.listMutations(session.user.id)).resolves.toEqual([]);

    fireEvent.change(screen.getByLabelText("Email Address"), {
      target: { value: "ngozi@brookfield.example" },
    });
    fireEvent.change(screen.getByLabelText("Full Name"), {
      target: { value: "Ngozi Adaeze Okafor" },
    });
    fireEvent.click(
      screen.getByRole("button", { name: "Save Profile Changes" }),
    );
    expect(await screen.findByRole("status")).toHaveTextContent(
      SAVED_OFFLINE_MESSAGE,
    );
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(reported).toHaveBeenCalledExactlyOnceWith({
      name: "Ngozi Adaeze Okafor",
      email: "ngozi@brookfield.example",
      roleTitle: "Form Tutor",
      mustChangePassword: false,
    });
    expect(
      within(pageHeader()).getByText("Ngozi Adaeze Okafor"),
    ).toBeInTheDocument();
    await expect(store.listMutations(session.user.id)).resolves.toHaveLength(1);
  });
});

describe("saving online", () => {
  it("replaces a temporary password, clears the notice and reports it", async () => {
    const session = await sessions.signIn({
      subdomain: "brookfield",
      identifier: "folake.adebayo@brookfield.example",
      password: "Welcome@2026",
    });
    const reported = vi.fn<(update: ProfileUpdate) => void>();
    await renderPage(session, true, reported);
    expect(screen.getByText(NOTICE)).toBeVisible();

    fireEvent.change(screen.getByLabelText("New Password"), {
      target: { value: "Folake#Own2026" },
    });
    fireEvent.change(screen.getByLabelText("Confirm New Password"), {
      target: { value: "Folake#Own2026" },
    });
    const button = screen.getByRole("button", { name: "Save Profile Changes" });
    fireEvent.click(button);
    expect(button).toBeDisabled();

    await waitFor(() => {
      expect(reported).toHaveBeenCalledExactlyOnceWith({
        name: session.user.name,
        email: "folake.adebayo@brookfield.example",
        roleTitle: null,
        mustChangePassword: false,
      });
    });
    expect(screen.getByRole("status")).toHaveTextContent(SAVED_MESSAGE);
    expect(screen.queryByText(NOTICE)).not.toBeInTheDocument();
    expect(screen.getByLabelText("New Password")).toHaveValue("");
    expect(screen.getByLabelText("Confirm New Password")).toHaveValue("");
    expect(button).toBeEnabled();
    await expect(
      portal.signIn(
        "brookfield",
        "folake.adebayo@brookfield.example",
        "Folake#Own2026",
      ),
    ).resolves.toEqual(expect.any(String));
  });
});
