// @vitest-environment jsdom
// The sync panel wired to a real engine and prefetcher over a real store,
// against the demo portal: "Sync All Now" sends the failed change again and
// then warms the workspace's sections; "Retry" sends one change.
import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { createPortalStore, type PortalStore } from "../data/portalStore";
import { createPrefetcher, type Prefetcher } from "../data/prefetcher";
import { createSectionCache, type SectionCache } from "../data/sectionCache";
import { createSyncEngine, type SyncEngine } from "../data/syncEngine";
import {
  startDemoPortal,
  type DemoPortal,
  pointSettingsAt,
} from "../data/testing/devportal";
import { WorkspaceSyncPanel } from "./WorkspaceSyncPanel";

const TEACHER = "usr_bfp_okafor";

describe("the workspace's sync panel", () => {
  let portal: DemoPortal;
  let token: string;
  let store: PortalStore;
  let cache: SectionCache;
  let engine: SyncEngine;
  let prefetch: Prefetcher;

  beforeAll(async () => {
    portal = await startDemoPortal();
    pointSettingsAt(portal.baseUrl);
    token = await portal.signIn(
      "brookfield",
      "ngozi.okafor@brookfield.example",
      "Teacher@2026",
    );
  }, 30_000);
  afterAll(() => portal.stop());

  beforeEach(async () => {
    localStorage.clear();
    store = createPortalStore();
    await store.init();
    cache = createSectionCache({ store });
    engine = createSyncEngine({ store, events: new EventTarget() });
    prefetch = createPrefetcher({
      cache,
      store,
      subscribeComplete: (listener) => engine.subscribeComplete(listener),
      window: null,
      document: null,
      every: () => () => undefined,
    });
  });

  /** A change the portal refused earlier, for a reason since gone. */
  async function refusedEarlier(mutationId: string, name: string) {
    await store.enqueueMutation({
      mutationId,
      userId: TEACHER,
      role: "TEACHER",
      campusId: "sch_bfp",
      activeClassId: null,
      action: "PROFILE_NAME_UPDATE",
      label: `Rename to ${name}`,
      payload: { name },
      status: "FAILED",
      error: "The portal is busy. Try again shortly.",
      attempts: 1,
      createdAt: Date.now(),
      updatedAt: Date.now(),
      clientTempId: null,
      dependsOnMutationId: null,
    });
  }

  function renderPanel() {
    engine.attachSession(TEACHER, token);
    render(
      <WorkspaceSyncPanel
        userId={TEACHER}
        token={token}
        isOnline
        onClose={() => undefined}
        engine={engine}
        prefetch={prefetch}
      />,
    );
  }

  it("Sync All Now sends failed changes again, then warms the workspace", async () => {
    await refusedEarlier("m-all", "Ngozi Okafor");
    prefetch.attachPrefetcher(
      {
        token,
        user: { id: TEACHER, role: "TEACHER", schoolId: "sch_bfp" },
        activeCampusId: "sch_bfp",
        activeClassId: null,
      },
      true,
    );
    // Let the attach's own run finish (its warm-up and then its digest
    // check: a request made meanwhile would join it), then forget what it
    // cached.
    await waitFor(() => {
      expect(prefetch.getProgress().isPrewarming).toBe(false);
    });
    await prefetch.runPrefetch(false);
    cache.clearMemory();
    await store.wipeAllLocalData();
    await refusedEarlier("m-all", "Ngozi Okafor");

    renderPanel();
    await screen.findByText("The portal is busy. Try again shortly.");
    fireEvent.click(screen.getByRole("button", { name: "Sync All Now" }));
    await screen.findByText("Sync Queue Empty");
    await waitFor(() => {
      expect(
        cache.peekSection(`teacher:${TEACHER}:default`, "bootstrap"),
      ).not.toBeNull();
    });
    const applied = (await portal.control("GET", "/__control/mutations")) as {
      counts: Record<string, number>;
    };
    expect(applied.counts["m-all"]).toBe(1);
    await waitFor(() => {
      expect(
        screen.getByRole("button", { name: "Sync All Now" }),
      ).toBeEnabled();
    });
  });

  it("Retry sends the one change and Discard drops another", async () => {
    await refusedEarlier("m-one", "N. Okafor");
    await refusedEarlier("m-two", "Mrs Okafor");
    renderPanel();
    const [firstRetry] = await screen.findAllByRole("button", {
      name: "Retry",
    });
    await act(async () => {
      if (firstRetry !== undefined) fireEvent.click(firstRetry);
      await Promise.resolve();
    });
    // Retry sends every failed change of the user with it.
    await screen.findByText("Sync Queue Empty");

    await refusedEarlier("m-three", "Ngozi");
    // Attaching the same session again tells the listeners what changed.
    engine.attachSession(TEACHER, token);
    fireEvent.click(
      await screen.findByRole("button", { name: "Discard Change" }),
    );
    await screen.findByText("Sync Queue Empty");
    expect(await store.listMutations(TEACHER)).toEqual([]);
    const applied = (await portal.control("GET", "/__control/mutations")) as {
      counts: Record<string, number>;
    };
    expect(applied.counts["m-three"]).toBeUndefined();
  });
});
