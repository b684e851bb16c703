import { startDemoPortal, type DemoPortal } from "../../data/testing/devportal";
import { openSignIn, signInWithForm } from "./accountFlows";
import { expect, test } from "./fixtures";
import { screenshots } from "./screenshots";

// The update screen in a plain browser: the frame's "Updates" button checks
// the demo portal's release manifest, the screen offers the newer release
// with its size and notes, and the installer downloads through the browser,
// there being no updater outside the desktop host.

test.describe("the update screen in web mode", () => {
  let portal: DemoPortal;

  test.beforeAll(async () => {
    portal = await startDemoPortal();
  });
  test.afterAll(async () => {
    await portal.stop();
  });

  test("checks the release manifest, offers the newer release and downloads it in the browser", async ({
    page,
    problems,
  }, info) => {
    const manifest = (await (
      await fetch(`${portal.baseUrl}/api/korvane/version`)
    ).json()) as {
      version: string;
      releaseNotes: string;
      downloads: Record<string, string>;
    };
    await openSignIn(page, portal, "brookfield");
    await signInWithForm(
      page,
      "ngozi.okafor@brookfield.example",
      "Teacher@2026",
    );
    const frame = page.getByTestId("workspace");
    await expect(frame).toHaveAttribute("data-role", "TEACHER");

    await frame
      .getByRole("banner")
      .getByRole("button", { name: "Updates" })
      .click();
    const dialog = page.getByRole("dialog", { name: "Varnel Korvane Updates" });
    await expect(dialog.getByText("Installed v0.1.2")).toBeVisible();
    await expect(
      dialog.getByRole("heading", {
        name: `New Release v${manifest.version} Available`,
      }),
    ).toBeVisible();
    await expect(dialog.getByText(manifest.releaseNotes)).toBeVisible();
    await expect(dialog.getByTestId("update-size")).toHaveText("3.0 MB");
    // The manifest was asked for with the cache-busting key.
    expect(
      problems.requests.filter((url) =>
        /\/api\/korvane\/version\?t=\d{13}$/.test(url),
      ),
    ).toHaveLength(1);
    await expect(dialog).toBeFocused();
    await screenshots(page, info, "update-available");

    // Without the host, the installer downloads in the browser.
    const platform = dialog.getByRole("group", { name: "Platform" });
    await platform.getByRole("button", { name: "x86" }).click();
    await expect(platform.getByRole("button", { name: "x86" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    const fetched = page
      .context()
      .waitForEvent(
        "request",
        (request) => request.url() === manifest.downloads.x86,
      );
    await dialog.getByRole("button", { name: "Download & Install" }).click();
    await fetched;

    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);

    // Offline, the check asks nobody.
    await page.context().setOffline(true);
    const before = problems.requests.length;
    await frame
      .getByRole("banner")
      .getByRole("button", { name: "Updates" })
      .click();
    await expect(dialog.getByRole("alert")).toHaveText(
      "Connect to the internet to check for Varnel Korvane updates.",
    );
    expect(
      problems.requests
        .slice(before)
        .filter((url) => url.includes("/api/korvane/version")),
    ).toEqual([]);
    await screenshots(page, info, "update-offline");
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await expect(dialog).toHaveCount(0);
    await page.context().setOffline(false);
    expect(problems.pageErrors).toEqual([]);
  });
});
