import { startDemoPortal, type DemoPortal } from "../../data/testing/devportal";
import { openSignIn, signInWithForm } from "./accountFlows";
import { expect, test } from "./fixtures";

// Offline changes in a plain browser against the demo portal: a change made
// with the connection gone is listed in the sync panel and sent, without any
// user action, when the connection returns; one the portal refuses is shown
// with the portal's reason and can be discarded.

test.describe("offline changes in web mode", () => {
  let portal: DemoPortal;

  test.beforeAll(async () => {
    portal = await startDemoPortal();
  });
  test.afterAll(async () => {
    await portal.stop();
  });

  test("a change made offline is sent when the connection returns; a refused one is discarded", async ({
    page,
    context,
    problems,
  }) => {
    await openSignIn(page, portal, "brookfield");
    await signInWithForm(
      page,
      "ibrahim.musa@brookfield.example",
      "Teacher@2026",
      { campus: "Secondary Campus" },
    );
    await expect(page.getByTestId("workspace")).toHaveAttribute(
      "data-role",
      "TEACHER",
    );
    await page.getByTestId("sync-pill").click();
    const panel = page.getByRole("dialog", {
      name: "Offline Vault & Sync Activity",
    });
    await expect(panel).toContainText("Sync Queue Empty");

    // A change as a screen queues it.
    const queue = (name: string) =>
      page.evaluate(async (newName) => {
        const surface = globalThis.__KORVANE_AUTOMATION__;
        const session = surface?.account.sessionService().getState().session;
        if (surface === undefined || session == null)
          throw new Error("not signed in");
        const { mutation } = await surface.syncEngine.enqueueAndMaybeSync({
          userId: session.user.id,
          role: session.user.role ?? "TEACHER",
          campusId: session.activeCampusId,
          action: "PROFILE_NAME_UPDATE",
          label: `Name: ${newName || "(blank)"}`,
          payload: { name: newName },
          token: session.token,
        });
        return mutation.mutationId;
      }, name);

    await context.setOffline(true);
    await expect(panel).toContainText(
      "Working offline — changes saved locally",
    );
    const offline = await queue("Ibrahim Musa");
    await expect(panel).toContainText("Name: Ibrahim Musa");
    await expect(panel).toContainText("1 Pending");
    await expect(
      panel.getByRole("button", { name: "Sync All Now" }),
    ).toBeDisabled();

    await context.setOffline(false);
    await expect(panel).toContainText("Sync Queue Empty");
    const applied = (await portal.control("GET", "/__control/mutations")) as {
      counts: Record<string, number>;
    };
    expect(applied.counts[offline]).toBe(1);

    await queue("");
    await expect(panel).toContainText("Full name is required.");
    await expect(panel).toContainText("1 item need attention");
    await panel.getByRole("button", { name: "Discard Change" }).click();
    await expect(panel).toContainText("Sync Queue Empty");
    await expect(panel).toContainText("All sections & edits up to date");
    expect(problems.pageErrors).toEqual([]);
  });
});
