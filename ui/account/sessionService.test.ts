// @vitest-environment jsdom
// The session service against the demo portal, in both places it runs: in a
// plain browser (store in web storage, secrets in memory) and inside the host
// (real SQLite behind the SQL facility, the HTTP facility, sealed secrets).
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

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

import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { mirrorKey, sectionCache } from "../data/sectionCache";
import { createPortalStore, type PortalStore } from "../data/portalStore";
import {
  startDemoPortal,
  type DemoPortal,
  pointSettingsAt,
} from "../data/testing/devportal";
import { createHttpHost } from "../platform/testing/httpHost";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import { createSecretsHost } from "../platform/testing/secretsHost";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  ACTIVE_SESSION_KEY,
  createAccountStorage,
  REMEMBERED_PREFIX,
  SAVED_ACCOUNTS_KEY,
  SCHOOL_CONFIG_KEY,
  type AccountStorage,
} from "./accountStorage";
import { DAY_MS } from "./records";
import { createMemoryVault, createHostVault } from "./secretVault";
import {
  ACCESS_REVOKED_MESSAGE,
  createSessionService,
  isTwoFactorRequired,
  MAX_CACHED_LOGO_BYTES,
  OFFLINE_LIMIT_MESSAGE,
  OFFLINE_TIMEOUT_MESSAGE,
  type SessionService,
} from "./sessionService";
import { registerAccountHooks, type ExamStoreHooks } from "./teardownHooks";

const T0 = Date.UTC(2026, 10, 2, 9, 0);

function present<T>(value: T | undefined): T {
  if (value === undefined) throw new Error("expected a value");
  return value;
}

const ACCOUNTS = {
  teacher: ["brookfield", "ngozi.okafor@brookfield.example", "Teacher@2026"],
  student: ["brookfield", "BFP/2021/014", "Student@2026"],
  student2: ["brookfield", "BFP/2021/015", "Student@2026"],
  parent: ["brookfield", "chinedu.okonkwo@example.com", "Parent@2026"],
  director: ["brookfield", "director@brookfield.example", "Director@2026"],
  admin: ["brookfield", "admin.college@brookfield.example", "Admin@2026"],
  hillcrestTeacher: [
    "hillcrest",
    "esi.boateng@hillcrest.example",
    "Teacher@2026",
  ],
  hillcrestAdmin: ["hillcrest", "admin@hillcrest.example", "Admin@2026"],
} as const;
type AccountName = keyof typeof ACCOUNTS;

let portal: DemoPortal;
let logoServer: Server;
let logoBase: string;
let slowLogoAsked: () => void = () => undefined;

beforeAll(async () => {
  logoServer = createServer((request, response) => {
    const size = request.url === "/big.png" ? MAX_CACHED_LOGO_BYTES + 1 : 600;
    const delay = request.url === "/slow.png" ? 300 : 0;
    if (delay > 0) slowLogoAsked();
    setTimeout(() => {
      response.writeHead(200, { "Content-Type": "image/webp" });
      response.end(Buffer.alloc(size, 7));
    }, delay);
  });
  await new Promise<void>((done) => logoServer.listen(0, "127.0.0.1", done));
  logoBase = `http://127.0.0.1:${String((logoServer.address() as AddressInfo).port)}`;
});

afterAll(async () => {
  await new Promise((done) => logoServer.close(done));
});

interface Mode {
  name: "web" | "host";
  setUp(): void;
  tearDown(): void;
  /** Every byte the device keeps: database files and web storage. */
  storedText(): string;
}

let host: HostDouble | undefined;
let sqlite: SqliteHost | undefined;
let folder: string | undefined;

function webStorageText(): string {
  let text = "";
  for (let i = 0; i < localStorage.length; i += 1) {
    const key = localStorage.key(i) ?? "";
    text += `${key}=${localStorage.getItem(key) ?? ""}\n`;
  }
  return text;
}

const webMode: Mode = {
  name: "web",
  setUp() {
    localStorage.clear();
  },
  tearDown() {
    localStorage.clear();
  },
  storedText: webStorageText,
};

const hostMode: Mode = {
  name: "host",
  setUp() {
    localStorage.clear();
    folder = mkdtempSync(join(tmpdir(), "korvane-session-"));
    sqlite = createSqliteHost({ folder });
    host = installHostDouble({
      ...sqlite.handlers,
      ...createHttpHost().handlers,
      ...createSecretsHost().handlers,
      clear_notification_session: () => null,
    });
  },
  tearDown() {
    host?.uninstall();
    sqlite?.closeAll();
    if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
    localStorage.clear();
    host = sqlite = folder = undefined;
  },
  storedText() {
    let text = webStorageText();
    for (const name of readdirSync(folder ?? "")) {
      text += readFileSync(join(folder ?? "", name)).toString("latin1");
    }
    return text;
  },
};

describe.each([webMode, hostMode])("session service ($name)", (mode) => {
  // A portal of its own: the tests purge a school and spend backup codes.
  beforeAll(async () => {
    portal = await startDemoPortal();
    pointSettingsAt(portal.baseUrl);
  }, 30_000);
  afterAll(() => portal.stop());

  let clock = T0;
  let online = true;
  let store: PortalStore;
  let storage: AccountStorage;
  let service: SessionService;
  let detach: () => void = () => undefined;
  const examStore = {
    open: vi.fn<ExamStoreHooks["open"]>(),
    clearStudentData: vi.fn<ExamStoreHooks["clearStudentData"]>(),
    clearAll: vi.fn<ExamStoreHooks["clearAll"]>(),
  };

  // A page's secrets in web mode live as long as the page: a new service
  // keeps them unless it models a reload.
  let pageVault = createMemoryVault();
  function newService({ reload = false } = {}) {
    detach();
    if (reload) pageVault = createMemoryVault();
    storage = createAccountStorage({
      store,
      vault: mode.name === "host" ? createHostVault() : pageVault,
    });
    service = createSessionService({
      store,
      storage,
      now: () => clock,
      isOnline: () => online,
      inHost: () => mode.name === "host",
    });
    detach = service.attach();
    return service;
  }

  function signIn(
    name: AccountName,
    extra: { rememberMe?: boolean; campusId?: string } = {},
  ) {
    const [subdomain, identifier, password] = ACCOUNTS[name];
    return service.signIn({ subdomain, identifier, password, ...extra });
  }

  async function setAccountState(name: AccountName, state: string) {
    const [subdomain, identifier] = ACCOUNTS[name];
    await portal.control("POST", "/__control/account-state", {
      subdomain,
      identifier,
      state,
    });
  }

  /** A request with the session's token, as any workspace makes. */
  async function nextRequestFails() {
    const token = service.getState().session?.token;
    await expect(
      requestJson(endpoints().PROFILE(), { token }),
    ).rejects.toThrow();
  }

  async function waitFor(check: () => boolean) {
    await vi.waitFor(
      () => {
        expect(check()).toBe(true);
      },
      { timeout: 5000 },
    );
  }

  beforeEach(async () => {
    pageVault = createMemoryVault();
    clock = T0;
    online = true;
    mode.setUp();
    store = createPortalStore({ now: () => clock });
    await store.init();
    for (const hook of Object.values(examStore)) hook.mockReset();
    examStore.open.mockResolvedValue();
    examStore.clearStudentData.mockResolvedValue();
    examStore.clearAll.mockResolvedValue();
    registerAccountHooks({ examStore });
    newService();
  });

  afterEach(() => {
    detach();
    detach = () => undefined;
    registerAccountHooks({ examStore: undefined });
    mode.tearDown();
  });

  it.each([
    ["teacher", "TEACHER", "Class Teacher & Subject Teacher", true],
    ["student", "STUDENT", "Student", true],
    ["parent", "PARENT", "Parent / Guardian", true],
    ["director", "DIRECTOR", "School Director", false],
    ["admin", "ADMIN", "Principal", true],
  ] as const)(
    "signs in the %s and remembers the account",
    async (name, role, label, hasCampus) => {
      const session = await signIn(name);
      const [subdomain, identifier, password] = ACCOUNTS[name];
      expect(session.user.role).toBe(role);
      expect(session.token).not.toBe("");
      expect(session.school).toMatchObject({ subdomain, isMultiCampus: true });
      expect(session.activeCampusId === null).toBe(!hasCampus);
      if (name === "student")
        expect(session.user.admissionNumber).toBe(identifier);
      if (name === "parent") expect(session.user.children.length).toBe(2);
      if (name === "teacher") expect(session.activeClassId).not.toBeNull();
      expect(service.getState()).toMatchObject({
        screen: "workspace",
        session,
      });

      const [profile] = await storage.readProfiles();
      expect(profile).toMatchObject({
        identifier,
        roleLabel: label,
        rememberedPassword: password,
        subdomain,
      });
      expect(profile?.lastSession?.token).toBe(session.token);
      expect(await service.rememberedCredentials(subdomain)).toEqual({
        subdomain,
        identifier,
        password,
      });
      // A student signed in inside the host opens the exam store.
      expect(examStore.open).toHaveBeenCalledTimes(
        name === "student" && mode.name === "host" ? 1 : 0,
      );

      // Inside the host the session survives a restart; a plain browser
      // kept its token in the page's memory only, so a reload asks again.
      newService({ reload: true });
      await service.restore();
      if (mode.name === "host") {
        expect(service.getState().screen).toBe("workspace");
        expect(service.getState().session?.token).toBe(session.token);
      } else {
        expect(service.getState()).toMatchObject({
          screen: "login",
          session: null,
        });
        const [again] = await storage.readProfiles();
        expect(again?.rememberedPassword).toBeUndefined();
        expect(again?.lastSession).toBeUndefined();
      }
    },
  );

  it("caches the school logo as a data URL when it is small, never when it is large", async () => {
    const session = await signIn("teacher");
    const small = await service.writeSession({
      ...session,
      school: {
        ...session.school,
        logoUrl: `${logoBase}/small.png`,
        cachedLogoDataUrl: null,
      },
    });
    expect(small.school.cachedLogoDataUrl).toMatch(
      /^data:image\/webp;base64,BwcH/,
    );
    const large = await service.writeSession({
      ...session,
      school: {
        ...session.school,
        logoUrl: `${logoBase}/big.png`,
        cachedLogoDataUrl: null,
      },
    });
    expect(large.school.cachedLogoDataUrl).toBeNull();
    expect(large.school.logoUrl).toBe(`${logoBase}/big.png`);
  });

  it("with Remember me off records nothing until the session is seen alive, then no password or session", async () => {
    await signIn("teacher", { rememberMe: false });
    expect(await storage.readProfiles()).toEqual([]);
    expect(await service.rememberedCredentials("brookfield")).toBeNull();

    clock = T0 + 60_000;
    await service.handleSessionAlive();
    const [profile] = await storage.readProfiles();
    expect(profile?.identifier).toBe(ACCOUNTS.teacher[1]);
    expect(profile?.rememberedPassword).toBeUndefined();
    expect(profile?.lastSession).toBeUndefined();
    expect(service.getState().session?.lastOnlineVerifiedAt).toBe(clock);

    online = false;
    await service.signOut();
    const outcome = await service.tapSavedProfile(present(profile));
    expect(outcome).toMatchObject({
      kind: "form",
      identifier: ACCOUNTS.teacher[1],
      password: "",
    });
  });

  it("asks for the second factor and signs in with a backup code", async () => {
    const error: unknown = await signIn("hillcrestAdmin").catch(
      (e: unknown) => e,
    );
    expect(isTwoFactorRequired(error)).toBe(true);
    const [subdomain, identifier, password] = ACCOUNTS.hillcrestAdmin;
    const session = await service.signIn({
      subdomain,
      identifier,
      password,
      totpCode: " HC7K-2M9Q ",
    });
    expect(session.user.role).toBe("ADMIN");

    // A tapped profile whose server now wants the code again opens the form with it.
    const [profile] = await storage.readProfiles();
    await service.signOut();
    const outcome = await service.tapSavedProfile(present(profile));
    expect(outcome).toMatchObject({ kind: "form", showCode: true, password });
  });

  it("reports a wrong password with the portal's message", async () => {
    await expect(
      service.signIn({
        subdomain: "brookfield",
        identifier: ACCOUNTS.teacher[1],
        password: "nope",
      }),
    ).rejects.toThrow(/invalid/i);
    expect(service.getState().session).toBeNull();
  });

  it("enforces the school's offline limit at start-up and on a tapped profile, never online", async () => {
    await signIn("hillcrestTeacher");
    const [profile] = await storage.readProfiles();

    // Eight days later, offline: signed out with the timeout text.
    clock = T0 + 8 * DAY_MS;
    online = false;
    newService();
    await service.restore();
    expect(service.getState()).toMatchObject({
      screen: "login",
      session: null,
      banner: OFFLINE_TIMEOUT_MESSAGE,
    });
    expect(await storage.readSession()).toBeNull();
    const withoutPassword = { ...present(profile) };
    delete withoutPassword.rememberedPassword;
    expect(await service.tapSavedProfile(withoutPassword)).toEqual({
      kind: "offline-limit",
      identifier: ACCOUNTS.hillcrestTeacher[1],
      message: OFFLINE_LIMIT_MESSAGE,
    });

    // Six days after the last verification, the profile still opens offline.
    clock = T0 + 6 * DAY_MS;
    expect(await service.tapSavedProfile(withoutPassword)).toEqual({
      kind: "workspace",
    });

    // Online eight days later the stored session is simply restored.
    clock = T0 + 8 * DAY_MS;
    online = true;
    newService();
    await service.restore();
    expect(service.getState().screen).toBe("workspace");
  });

  it("a tapped profile signs in offline from its last session when the portal cannot be reached", async () => {
    const session = await signIn("student");
    const [profile] = await storage.readProfiles();
    await service.signOut();
    const unreachable = { ...present(profile), subdomain: "brookfield" };
    pointSettingsAt("http://127.0.0.1:9");
    try {
      expect(await service.tapSavedProfile(unreachable)).toEqual({
        kind: "workspace",
      });
      expect(service.getState().session?.user.id).toBe(session.user.id);
    } finally {
      pointSettingsAt(portal.baseUrl);
    }
  });

  it("a revoked session keeps the saved profile without password or last session", async () => {
    await signIn("teacher");
    await setAccountState("teacher", "SESSION_REVOKED");
    await nextRequestFails();
    await waitFor(() => service.getState().screen === "login");
    expect(service.getState().session).toBeNull();
    expect(service.getState().banner).not.toBe("");
    expect(await storage.readSession()).toBeNull();
    const [profile] = await storage.readProfiles();
    expect(profile?.identifier).toBe(ACCOUNTS.teacher[1]);
    expect(profile?.rememberedPassword).toBeUndefined();
    expect(profile?.lastSession).toBeUndefined();
    expect(await service.rememberedCredentials("brookfield")).toEqual({
      subdomain: "brookfield",
      identifier: ACCOUNTS.teacher[1],
    });
    // Offline, the profile can only open the form.
    online = false;
    expect(await service.tapSavedProfile(present(profile))).toMatchObject({
      kind: "form",
      password: "",
    });
    await setAccountState("teacher", "ACTIVE");
  });

  it("termination of the only saved user leaves an empty store", async () => {
    const session = await signIn("student");
    const id = session.user.id;
    await store.saveSnapshot(`portal:${id}:dashboard`, { marks: [1, 2] });
    await store.enqueueMutation({
      mutationId: "m-1",
      userId: id,
      role: "STUDENT",
      campusId: session.activeCampusId,
      activeClassId: null,
      action: "PROFILE_NAME_UPDATE",
      label: null,
      payload: { name: "x" },
      status: "PENDING",
      error: null,
      attempts: 0,
      createdAt: clock,
      updatedAt: clock,
      clientTempId: null,
      dependsOnMutationId: null,
    });
    await setAccountState("student", "TERMINATED");
    await nextRequestFails();
    await waitFor(() => service.getState().screen === "welcome");

    expect(service.getState().banner).toMatch(/terminated/i);
    expect(await storage.readProfiles()).toEqual([]);
    for (const key of [
      ACTIVE_SESSION_KEY,
      SCHOOL_CONFIG_KEY,
      REMEMBERED_PREFIX + "brookfield",
    ]) {
      expect(await store.getKv(key)).toBeNull();
    }
    expect(await store.listSnapshotsForScope("")).toEqual([]);
    expect(await store.listMutations()).toEqual([]);
    if (mode.name === "host") {
      // Only the terminated student's unsent exam work goes.
      const profile = session.user.studentProfileId;
      expect(examStore.clearAll).toHaveBeenCalledWith({
        keepUnsentOfOthersThan:
          profile === null || profile === id ? [id] : [id, profile],
      });
    } else {
      expect(examStore.clearAll).not.toHaveBeenCalled();
    }
    await setAccountState("student", "ACTIVE");
  });

  it("termination with other saved profiles removes only that user's data", async () => {
    const other = await signIn("student2");
    await store.saveSnapshot(`portal:${other.user.id}:dashboard`, {
      mine: true,
    });
    const session = await signIn("student");
    await store.saveSnapshot(`portal:${session.user.id}:dashboard`, {
      mine: true,
    });
    // The workspace cache holds both students' sections.
    const ownScope = `student:${session.user.id}`;
    const otherScope = `student:${other.user.id}`;
    await sectionCache.storeSection(ownScope, "bootstrap", { mine: true });
    await sectionCache.storeSection(otherScope, "bootstrap", { mine: true });
    await setAccountState("student", "TERMINATED");
    await nextRequestFails();
    await waitFor(() => service.getState().screen === "login");

    expect((await storage.readProfiles()).map((p) => p.userId)).toEqual([
      other.user.id,
    ]);
    expect(
      await store.getSnapshot(`portal:${session.user.id}:dashboard`),
    ).toBeNull();
    expect(
      await store.getSnapshot(`portal:${other.user.id}:dashboard`),
    ).not.toBeNull();
    // The terminated student's sections are gone from memory and the mirror.
    expect(sectionCache.peekSection(ownScope, "bootstrap")).toBeNull();
    expect(localStorage.getItem(mirrorKey(ownScope, "bootstrap"))).toBeNull();
    expect(sectionCache.peekSection(otherScope, "bootstrap")?.data).toEqual({
      mine: true,
    });
    // The remembered credentials were the terminated student's.
    expect(await service.rememberedCredentials("brookfield")).toBeNull();
    if (mode.name === "host") {
      expect(examStore.clearStudentData).toHaveBeenCalledWith({
        userId: session.user.id,
        studentId: session.user.studentProfileId ?? session.user.id,
      });
    }
    expect(examStore.clearAll).not.toHaveBeenCalled();
    await setAccountState("student", "ACTIVE");
  });

  it("a deleted school portal wipes everything the device kept for it", async () => {
    const teacher = await signIn("hillcrestTeacher");
    for (const key of [
      ACTIVE_SESSION_KEY,
      SAVED_ACCOUNTS_KEY,
      SCHOOL_CONFIG_KEY,
    ]) {
      expect(localStorage.getItem(key)).not.toBeNull();
    }
    await portal.control("POST", "/__control/purge-tenant", {
      subdomain: "hillcrest",
    });
    await nextRequestFails();
    await waitFor(() => service.getState().screen === "welcome");
    for (const key of [
      ACTIVE_SESSION_KEY,
      SAVED_ACCOUNTS_KEY,
      SCHOOL_CONFIG_KEY,
    ]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
    expect(await store.getKv(SAVED_ACCOUNTS_KEY)).toBeNull();
    expect(service.getState()).toMatchObject({
      session: null,
      school: null,
      savedProfiles: [],
    });
    expect(service.getState().banner).toMatch(/permanently deleted/);
    // The signed-in user's unsent exam work goes with the school; that of
    // anyone else who used the device stays.
    if (mode.name === "host") {
      expect(examStore.clearAll).toHaveBeenCalledWith({
        keepUnsentOfOthersThan: [teacher.user.id],
      });
    }
  });

  it("a sign-out during an update of the session is not undone by that update", async () => {
    await signIn("teacher");
    // The update waits on the school's new logo while the user signs out.
    const asked = new Promise<void>((resolve) => {
      slowLogoAsked = resolve;
    });
    const update = service.updateSession({
      school: { logoUrl: `${logoBase}/slow.png`, cachedLogoDataUrl: null },
    });
    await asked;
    await service.signOut();
    await update;
    expect(service.getState().session).toBeNull();
    newService();
    await service.restore();
    expect(service.getState().session).toBeNull();
    expect(service.getState().screen).toBe("login");
  });

  it("a sign-out holds across a restart even when web storage kept the old copy", async () => {
    await signIn("teacher");
    const stale = localStorage.getItem(ACTIVE_SESSION_KEY);
    expect(stale).not.toBeNull();
    await service.signOut();
    // The removal from web storage did not reach the disk before the exit.
    if (mode.name === "host")
      localStorage.setItem(ACTIVE_SESSION_KEY, stale ?? "");
    newService();
    await service.restore();
    expect(service.getState().session).toBeNull();
    expect(service.getState().screen).toBe("login");
  });

  it("keeps tokens and passwords out of every stored byte", async () => {
    const session = await signIn("teacher");
    await service.handleSessionAlive();
    const stored = mode.storedText();
    expect(stored).toContain(session.user.id);
    expect(stored).not.toContain(session.token);
    expect(stored).not.toContain(ACCOUNTS.teacher[2]);
  });

  it("rewrites records written in the clear in protected form", async () => {
    const session = await signIn("teacher");
    await service.signOut();
    const password = ACCOUNTS.teacher[2];
    const clear = { ...session, lastOnlineVerifiedAt: clock };
    await store.setKv(ACTIVE_SESSION_KEY, JSON.stringify(clear));
    const profiles = JSON.parse(
      (await store.getKv(SAVED_ACCOUNTS_KEY)) ?? "[]",
    ) as Record<string, unknown>[];
    profiles[0] = {
      ...profiles[0],
      rememberedPassword: password,
      lastSession: clear,
    };
    await store.setKv(SAVED_ACCOUNTS_KEY, JSON.stringify(profiles));
    await store.setKv(
      REMEMBERED_PREFIX + "brookfield",
      JSON.stringify({ subdomain: "brookfield", identifier: "x", password }),
    );
    expect(mode.storedText()).toContain(session.token);

    newService();
    await service.restore();
    expect(service.getState().session?.token).toBe(session.token);
    expect(service.getState().savedProfiles[0]?.rememberedPassword).toBe(
      password,
    );
    expect((await service.rememberedCredentials("brookfield"))?.password).toBe(
      password,
    );
    await store.getKv(ACTIVE_SESSION_KEY); // let the rewrites land
    for (const key of [
      ACTIVE_SESSION_KEY,
      SAVED_ACCOUNTS_KEY,
      REMEMBERED_PREFIX + "brookfield",
    ]) {
      const text = (await store.getKv(key)) ?? "";
      expect(text).toContain(mode.name === "host" ? "kvp1:" : "kvm:");
      expect(text).not.toContain(session.token);
      expect(text).not.toContain(password);
    }
  });

  it("restores without a session to the sign-in screen of the stored school, else the welcome screen", async () => {
    await service.restore();
    expect(service.getState().screen).toBe("welcome");
    await service.provision("https://www.Brookfield.varnelportal.com/login");
    newService();
    await service.restore();
    expect(service.getState()).toMatchObject({
      screen: "login",
      school: { subdomain: "brookfield" },
    });
    expect(service.getState().school?.cachedLogoDataUrl).toMatch(
      /^data:image\//,
    );
  });

  it("a second copy of the signal leaves the next user's remembered credentials alone", async () => {
    await signIn("student2");
    await signIn("student", { rememberMe: false });
    const change = { code: "SESSION_REVOKED", message: "" } as const;
    await Promise.all([
      service.handleAccountStateChange(change),
      service.handleAccountStateChange(change),
    ]);
    expect(await service.rememberedCredentials("brookfield")).toEqual({
      subdomain: "brookfield",
      identifier: ACCOUNTS.student2[1],
      password: ACCOUNTS.student2[2],
    });
    const [profile] = await storage.readProfiles();
    expect(profile?.rememberedPassword).toBe(ACCOUNTS.student2[2]);
  });

  it("names the access revoked text when the portal gives none", async () => {
    await signIn("parent");
    await service.handleAccountStateChange({
      code: "ACCOUNT_SUSPENDED",
      message: "",
    });
    expect(service.getState()).toMatchObject({
      screen: "login",
      banner: ACCESS_REVOKED_MESSAGE,
    });
  });
});
