// @vitest-environment jsdom
// Loading and saving the profile against the demo portal, with a real portal
// store (web storage), section cache, sync engine and session service. Each
// test signs in an account of its own, so that one test's change (a new
// e-mail address or password) does not reach another.
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
} from "vitest";

import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { type PortalStore } from "../data/portalStore";
import { createSectionCache, type SectionCache } from "../data/sectionCache";
import { createSyncEngine, type SyncEngine } from "../data/syncEngine";
import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import {
  json,
  openStore,
  startScriptedPortal,
  unreachableUrl,
  webMode,
} from "../data/testing/storeHarness";
import {
  createProfileService,
  OFFLINE_EMAIL_MESSAGE,
  OFFLINE_PASSWORD_MESSAGE,
  PASSWORD_MISMATCH_MESSAGE,
  PROFILE_SECTION_KEY,
  profileScope,
  SAVE_FAILED_MESSAGE,
  SAVED_MESSAGE,
  SAVED_OFFLINE_MESSAGE,
  viewOfSession,
  type ProfileService,
  type ProfileServiceDeps,
  type ProfileView,
  type SaveInput,
} from "./profileService";
import type { SessionRecord } from "./records";
import type { SessionService } from "./sessionService";
import { webSessionService } from "./testing/webSession";

interface SentRequest {
  url: string;
  method: string;
  body: Record<string, unknown> | null;
}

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
const sent: SentRequest[] = [];

/** The real client, with every request kept for the checks. */
const recordingRequest: typeof requestJson = (url, options) => {
  const body =
    typeof options?.body === "string"
      ? (JSON.parse(options.body) as Record<string, unknown>)
      : null;
  sent.push({ url, method: options?.method ?? "GET", body });
  return requestJson(url, options);
};

function service(deps: ProfileServiceDeps = {}): ProfileService {
  return createProfileService({
    cache,
    engine,
    sessions: () => sessions,
    request: recordingRequest,
    ...deps,
  });
}

beforeEach(async () => {
  webMode.setUp();
  online = true;
  sent.length = 0;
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

function signIn(identifier: string, password: string): Promise<SessionRecord> {
  return sessions.signIn({ subdomain: "brookfield", identifier, password });
}

function input(
  session: SessionRecord,
  extra: Partial<SaveInput> = {},
): SaveInput {
  const loaded = extra.loaded ?? viewOfSession(session);
  return {
    session,
    online,
    loaded,
    name: loaded.name,
    email: loaded.email,
    newPassword: "",
    confirmPassword: "",
    ...extra,
  };
}

async function portalProfile(token: string): Promise<Record<string, unknown>> {
  const reply = await requestJson<{ profile: Record<string, unknown> }>(
    endpoints().PROFILE(),
    { token },
  );
  return reply.profile;
}

function sessionUser() {
  return sessions.getState().session?.user;
}

const profilePatches = () =>
  sent.filter(
    (request) =>
      request.url === endpoints().PROFILE() && request.method === "PATCH",
  );

describe("saving online", () => {
  it("changes the name and e-mail on the portal, in the section and in the session", async () => {
    const session = await signIn(
      "ngozi.okafor@brookfield.example",
      "Teacher@2026",
    );
    const result = await service().save(
      input(session, {
        name: "  Ngozi A. Okafor ",
        email: " ngozi.a.okafor@brookfield.example ",
      }),
    );

    expect(result).toMatchObject({
      ok: true,
      queued: false,
      message: SAVED_MESSAGE,
      update: {
        name: "Ngozi A. Okafor",
        email: "ngozi.a.okafor@brookfield.example",
        mustChangePassword: false,
      },
    });
    expect(profilePatches().map((request) => request.body)).toEqual([
      {
        name: "Ngozi A. Okafor",
        email: "ngozi.a.okafor@brookfield.example",
      },
    ]);
    await expect(portalProfile(session.token)).resolves.toMatchObject({
      name: "Ngozi A. Okafor",
      email: "ngozi.a.okafor@brookfield.example",
    });
    const entry = cache.peekSection(
      profileScope(session.user.id),
      PROFILE_SECTION_KEY,
    );
    expect(entry?.source).toBe("network");
    expect(entry?.data).toEqual({
      profile: {
        id: session.user.id,
        name: "Ngozi A. Okafor",
        email: "ngozi.a.okafor@brookfield.example",
        role: "TEACHER",
        roleTitle: null,
        mustChangePassword: false,
        isDemoLocked: false,
      },
    });
    expect(sessionUser()).toMatchObject({
      name: "Ngozi A. Okafor",
      email: "ngozi.a.okafor@brookfield.example",
    });
    // The address is the sign-in identifier from now on.
    await expect(
      portal.signIn(
        "brookfield",
        "ngozi.a.okafor@brookfield.example",
        "Teacher@2026",
      ),
    ).resolves.toEqual(expect.any(String));
  });

  it("clears the temporary-password flag once the server accepts a new password", async () => {
    const session = await signIn(
      "folake.adebayo@brookfield.example",
      "Welcome@2026",
    );
    expect(session.user.mustChangePassword).toBe(true);

    const result = await service().save(
      input(session, {
        newPassword: "Folake#Own2026",
        confirmPassword: "Folake#Own2026",
      }),
    );

    expect(result).toMatchObject({
      ok: true,
      message: SAVED_MESSAGE,
      update: { mustChangePassword: false },
    });
    expect(profilePatches()[0]?.body).toMatchObject({
      password: "Folake#Own2026",
    });
    await expect(portalProfile(session.token)).resolves.toMatchObject({
      mustChangePassword: false,
    });
    expect(sessionUser()?.mustChangePassword).toBe(false);
    expect(
      cache.peekSection(profileScope(session.user.id), PROFILE_SECTION_KEY)
        ?.data,
    ).toMatchObject({ profile: { mustChangePassword: false } });
    await expect(
      portal.signIn(
        "brookfield",
        "folake.adebayo@brookfield.example",
        "Folake#Own2026",
      ),
    ).resolves.toEqual(expect.any(String));
    await expect(
      portal.signIn(
        "brookfield",
        "folake.adebayo@brookfield.example",
        "Welcome@2026",
      ),
    ).rejects.toThrow();
  });

  it("never sends a student's password, even when both fields were filled", async () => {
    const session = await signIn("BFP/2021/014", "Student@2026");
    const loaded = viewOfSession(session);
    const result = await service().save(
      input(session, {
        name: `${loaded.name} Jr`,
        newPassword: "Chidi#New2026",
        // Not even a mismatch counts: the fields are not the student's.
        confirmPassword: "something else",
      }),
    );

    expect(result).toMatchObject({ ok: true, message: SAVED_MESSAGE });
    const bodies = profilePatches().map((request) => request.body);
    expect(bodies).toHaveLength(1);
    expect(bodies[0]).not.toHaveProperty("password");
    await expect(
      portal.signIn("brookfield", "BFP/2021/014", "Student@2026"),
    ).resolves.toEqual(expect.any(String));
  });

  it("passes the server's refusal on and changes nothing", async () => {
    const session = await signIn(
      "ibrahim.musa@brookfield.example",
      "Teacher@2026",
    );
    const cases = [
      {
        change: { email: "samuel.eze@brookfield.example" },
        message:
          "Another account of this school already uses that e-mail address.",
      },
      {
        change: { newPassword: "short", confirmPassword: "short" },
        message:
          "Password must be at least 8 characters with uppercase, lowercase, a number, and a special character.",
      },
    ];
    for (const { change, message } of cases) {
      const result = await service().save(input(session, change));
      expect(result).toEqual({ ok: false, message });
      expect(result.message).not.toBe(SAVE_FAILED_MESSAGE);
    }
    expect(
      cache.peekSection(profileScope(session.user.id), PROFILE_SECTION_KEY),
    ).toBeNull();
    await expect(portalProfile(session.token)).resolves.toMatchObject({
      email: "ibrahim.musa@brookfield.example",
    });
  });

  it("falls back to a fixed text when a failure says nothing", async () => {
    const session = await signIn(
      "ibrahim.musa@brookfield.example",
      "Teacher@2026",
    );
    const silent = service({
      request: () => Promise.reject(new Error("")),
    });
    await expect(
      silent.save(input(session, { name: "Ibrahim Musa" })),
    ).resolves.toEqual({ ok: false, message: SAVE_FAILED_MESSAGE });

    // A portal that accepts the change but does not say what the profile
    // now is confirms nothing.
    const scripted = await startScriptedPortal();
    try {
      pointSettingsAt(scripted.baseUrl);
      scripted.route("/api/portal/profile", json(200, { success: true }));
      await expect(
        service().save(input(session, { name: "Ibrahim Musa" })),
      ).resolves.toEqual({ ok: false, message: SAVE_FAILED_MESSAGE });
      expect(scripted.hits("/api/portal/profile")).toBe(1);
    } finally {
      pointSettingsAt(portal.baseUrl);
      await scripted.close();
    }
    expect(
      cache.peekSection(profileScope(session.user.id), PROFILE_SECTION_KEY),
    ).toBeNull();
  });

  it("refuses a new password that differs from its confirmation before sending anything", async () => {
    const session = await signIn(
      "ibrahim.musa@brookfield.example",
      "Teacher@2026",
    );
    for (const flag of [true, false]) {
      online = flag;
      await expect(
        service().save(
          input(session, {
            newPassword: "Ibrahim#2026",
            confirmPassword: "Ibrahim#2027",
          }),
        ),
      ).resolves.toEqual({ ok: false, message: PASSWORD_MISMATCH_MESSAGE });
    }
    expect(profilePatches()).toEqual([]);
  });
});

describe("saving offline", () => {
  it("stores and queues a new name, which reaches the portal once online", async () => {
    const session = await signIn(
      "samuel.eze@brookfield.example",
      "Teacher@2026",
    );
    online = false;
    const loaded: ProfileView = {
      ...viewOfSession(session),
      roleTitle: "Science Lead",
    };
    const result = await service().save(
      input(session, { loaded, name: " Samuel O. Eze " }),
    );

    expect(result).toEqual({
      ok: true,
      queued: true,
      message: SAVED_OFFLINE_MESSAGE,
      view: { ...loaded, name: "Samuel O. Eze" },
      update: {
        name: "Samuel O. Eze",
        email: "samuel.eze@brookfield.example",
        roleTitle: "Science Lead",
        mustChangePassword: false,
      },
    });
    expect(profilePatches()).toEqual([]);
    const scope = profileScope(session.user.id);
    const entry = cache.peekSection(scope, PROFILE_SECTION_KEY);
    expect(entry?.source).toBe("ram");
    expect(entry?.data).toEqual({
      profile: {
        id: session.user.id,
        name: "Samuel O. Eze",
        email: "samuel.eze@brookfield.example",
        role: "TEACHER",
        roleTitle: "Science Lead",
        mustChangePassword: false,
        isDemoLocked: false,
      },
    });
    expect(sessionUser()?.name).toBe("Samuel O. Eze");

    const outbox = await store.listMutations(session.user.id);
    expect(outbox).toHaveLength(1);
    expect(outbox[0]).toMatchObject({
      action: "PROFILE_NAME_UPDATE",
      payload: { name: "Samuel O. Eze" },
      label: "Update profile name to Samuel O. Eze",
      campusId: session.activeCampusId,
      status: "PENDING",
      snapshotPatches: [{ scope, key: PROFILE_SECTION_KEY }],
    });
    expect(session.activeCampusId).not.toBeNull();

    online = true;
    await expect(engine.flush(session.user.id, session.token)).resolves.toEqual(
      { appliedCount: 1, failedCount: 0 },
    );
    await expect(portalProfile(session.token)).resolves.toMatchObject({
      name: "Samuel O. Eze",
    });
  });

  it.each([
    {
      what: "a new password",
      change: { newPassword: "Samuel#2026", confirmPassword: "Samuel#2026" },
      message: OFFLINE_PASSWORD_MESSAGE,
    },
    {
      what: "a new e-mail address",
      change: { name: "Samuel Eze", email: "sam.eze@brookfield.example" },
      message: OFFLINE_EMAIL_MESSAGE,
    },
  ])("refuses $what and stores nothing", async ({ change, message }) => {
    const session = await signIn(
      "samuel.eze@brookfield.example",
      "Teacher@2026",
    );
    const before = sessionUser();
    online = false;
    await expect(
      service().save(input(session, { name: "Sam Eze", ...change })),
    ).resolves.toEqual({ ok: false, message });

    expect(
      cache.peekSection(profileScope(session.user.id), PROFILE_SECTION_KEY),
    ).toBeNull();
    await expect(store.listMutations(session.user.id)).resolves.toEqual([]);
    expect(sessionUser()).toEqual(before);
    expect(sent).toEqual([]);
  });
});

describe("loading", () => {
  it("fills the view from the portal, then from the cached copy offline", async () => {
    const session = await signIn(
      "admin.college@brookfield.example",
      "Admin@2026",
    );
    let view: ProfileView = { ...viewOfSession(session), roleTitle: null };
    const apply = (update: (previous: ProfileView) => ProfileView) => {
      view = update(view);
    };
    await service().load(session, apply);
    expect(view).toMatchObject({
      email: "admin.college@brookfield.example",
      roleTitle: "Principal",
      isDemoLocked: false,
      mustChangePassword: false,
    });
    const scope = profileScope(session.user.id);
    expect(cache.peekSection(scope, PROFILE_SECTION_KEY)?.source).toBe(
      "network",
    );

    online = false;
    sent.length = 0;
    view = viewOfSession(session);
    view.roleTitle = null;
    await service().load(session, apply);
    expect(view.roleTitle).toBe("Principal");
    expect(sent).toEqual([]);

    // Nothing cached and no portal: the view stays as the session has it.
    localStorage.clear();
    const empty = createSectionCache({
      store: await openStore(webMode),
      isOnline: () => online,
    });
    const untouched = viewOfSession(session);
    view = untouched;
    pointSettingsAt(await unreachableUrl(""));
    try {
      await expect(
        service({ cache: empty }).load(session, apply),
      ).resolves.toBeUndefined();
    } finally {
      pointSettingsAt(portal.baseUrl);
    }
    expect(view).toBe(untouched);
  });
});
