import { readFileSync } from "node:fs";

import type { Page } from "@playwright/test";

import { expect, test } from "./fixtures";

// In a plain browser the data layer reads its settings from the config.json
// beside the UI and keeps its store in web storage: sections and the outbox
// survive a reload, files (kept in memory) do not.

async function automationReady(page: Page): Promise<void> {
  await page.waitForFunction(
    () => globalThis.__KORVANE_AUTOMATION__ !== undefined,
  );
}

test.describe("data layer in web mode", () => {
  test("reads the deployment settings from config.json beside the UI", async ({
    page,
    problems,
  }) => {
    await page.goto("./");
    await automationReady(page);
    const settings = await page.evaluate(() =>
      globalThis.__KORVANE_AUTOMATION__?.loadDeploymentSettings(),
    );
    // The build wrote the file from its settings; the page must see the same.
    const built: unknown = JSON.parse(
      readFileSync(new URL("../../dist/config.json", import.meta.url), "utf8"),
    );
    expect(settings).toEqual(built);
    expect(settings?.portalBaseUrl).toMatch(/^https?:\/\//);
    expect(problems.requests.some((url) => url.endsWith("/config.json"))).toBe(
      true,
    );
    expect(problems.pageErrors).toEqual([]);
  });

  test("keeps sections and queued changes across a reload, but not files", async ({
    page,
    problems,
  }) => {
    await page.goto("./");
    await automationReady(page);
    const written = await page.evaluate(async () => {
      const surface = globalThis.__KORVANE_AUTOMATION__;
      if (surface === undefined) throw new Error("no automation surface");
      const { portalStore, fileCache } = surface;
      await portalStore.init();
      await portalStore.saveSnapshot("parent:u_web:bootstrap", {
        children: [{ id: "stu_1", name: "Chidi Okonkwo" }],
      });
      const staged = await fileCache.stage(
        new File([new Uint8Array([1, 2, 3, 250])], "consent.pdf", {
          type: "application/pdf",
        }),
        { scope: "parent:u_web" },
      );
      await portalStore.enqueueMutation({
        mutationId: "mut_web_1",
        userId: "u_web",
        role: "PARENT",
        campusId: null,
        activeClassId: null,
        action: "PARENT_MESSAGE_READ",
        label: null,
        payload: { messageId: "msg_1" },
        status: "PENDING",
        error: null,
        attempts: 0,
        createdAt: 1767000000000,
        updatedAt: 1767000000000,
        clientTempId: null,
        dependsOnMutationId: null,
      });
      return {
        mode: portalStore.mode,
        blobId: staged.blobId,
        hadFile: await portalStore.hasBlob(staged.blobId),
        keys: Object.keys(localStorage).sort(),
      };
    });
    expect(written.mode).toBe("fallback");
    expect(written.hadFile).toBe(true);
    expect(written.keys).toEqual([
      "korvane_offline_mutations_v1",
      "korvane_snap:parent:u_web:bootstrap",
    ]);

    await page.reload();
    await automationReady(page);
    const read = await page.evaluate(async (blobId) => {
      const surface = globalThis.__KORVANE_AUTOMATION__;
      if (surface === undefined) throw new Error("no automation surface");
      const { portalStore } = surface;
      return {
        snapshot: await portalStore.getSnapshot("parent:u_web:bootstrap"),
        mutations: await portalStore.listMutations("u_web"),
        hasFile: await portalStore.hasBlob(blobId),
      };
    }, written.blobId);
    expect(read.snapshot?.data).toEqual({
      children: [{ id: "stu_1", name: "Chidi Okonkwo" }],
    });
    expect(read.snapshot?.scope).toBe("parent:u_web");
    expect(read.mutations.map((m) => [m.mutationId, m.payload])).toEqual([
      ["mut_web_1", { messageId: "msg_1" }],
    ]);
    expect(read.hasFile).toBe(false);
    expect(problems.pageErrors).toEqual([]);
  });
});
