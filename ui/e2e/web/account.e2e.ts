import { startDemoPortal, type DemoPortal } from "../../data/testing/devportal";
import { openSignIn, signInWithForm } from "./accountFlows";
import { expect, test } from "./fixtures";

// Sign-in in a plain browser against the demo portal: the page reads its
// settings from a config.json that points at the portal.

test.describe("sign-in in web mode", () => {
  let portal: DemoPortal;

  test.beforeAll(async () => {
    portal = await startDemoPortal();
  });
  test.afterAll(async () => {
    await portal.stop();
  });

  test("signs in with every role and back out", async ({ page, problems }) => {
    await openSignIn(page, portal, "brookfield");
    const accounts: [string, string, string, string?][] = [
      [
        "director@brookfield.example",
        "Director@2026",
        "DIRECTOR",
        "School Director",
      ],
      [
        "admin.primary@brookfield.example",
        "Admin@2026",
        "ADMIN",
        "Primary Campus",
      ],
      ["ngozi.okafor@brookfield.example", "Teacher@2026", "TEACHER"],
      ["BFP/2021/014", "Student@2026", "STUDENT"],
      ["chinedu.okonkwo@example.com", "Parent@2026", "PARENT"],
    ];
    for (const [identifier, password, role, campus] of accounts) {
      await signInWithForm(
        page,
        identifier,
        password,
        campus === undefined ? {} : { campus },
      );
      await expect(page.getByTestId("workspace")).toHaveAttribute(
        "data-role",
        role,
      );
      await page.getByRole("button", { name: "Log out" }).click();
      await expect(
        page.getByRole("heading", { name: /^Welcome to/ }),
      ).toBeVisible();
    }
    // Every account was remembered, newest first.
    await page
      .getByRole("button", { name: /View saved profiles \(5\)/ })
      .click();
    const entries = page
      .getByRole("list", { name: "Saved Profiles" })
      .getByRole("listitem");
    await expect(entries).toHaveCount(5);
    await expect(entries.first()).toContainText(
      "Parent / Guardian · brookfield",
    );
    expect(problems.pageErrors).toEqual([]);
  });

  test("shows the portal's error for a wrong password and asks for the second factor", async ({
    page,
  }) => {
    await openSignIn(page, portal, "hillcrest");
    await signInWithForm(page, "admin@hillcrest.example", "not-the-password");
    await expect(page.getByRole("alert")).toContainText(/invalid/i);

    await page.getByLabel("Password", { exact: true }).fill("Admin@2026");
    await page.getByRole("button", { name: "Sign In" }).click();
    await expect(page.getByRole("status")).toContainText(
      /two-factor|authenticator/i,
    );
    await page.getByLabel("Authenticator / Backup Code").fill("HC9P-5R6N");
    await page.getByRole("button", { name: "Sign In" }).click();
    await expect(page.getByTestId("workspace")).toHaveAttribute(
      "data-role",
      "ADMIN",
    );
  });

  test("a saved profile signs in with one tap, online and with the portal stopped", async ({
    page,
  }) => {
    const own = await startDemoPortal();
    try {
      await openSignIn(page, own, "hillcrest");
      await signInWithForm(page, "HCA/2022/031", "Student@2026");
      await expect(page.getByTestId("workspace")).toHaveAttribute(
        "data-role",
        "STUDENT",
      );
      await page.getByRole("button", { name: "Log out" }).click();

      await page
        .getByRole("button", { name: "← View saved profiles (1)" })
        .click();
      await page.getByRole("button", { name: /Kwame/ }).click();
      await expect(page.getByTestId("workspace")).toContainText("Kwame");
      await page.getByRole("button", { name: "Log out" }).click();
      await page
        .getByRole("button", { name: "← View saved profiles (1)" })
        .click();

      await own.stop();
      await page.getByRole("button", { name: /Kwame/ }).click();
      await expect(page.getByTestId("workspace")).toContainText("Kwame");
    } finally {
      await own.stop();
    }
  });

  test("a revoked session is signed out on its next request with the portal's message", async ({
    page,
  }) => {
    await openSignIn(page, portal, "brookfield");
    await signInWithForm(page, "samuel.eze@brookfield.example", "Teacher@2026");
    await expect(page.getByTestId("workspace")).toBeVisible();
    await portal.control("POST", "/__control/account-state", {
      subdomain: "brookfield",
      identifier: "samuel.eze@brookfield.example",
      state: "SESSION_REVOKED",
    });
    await page.evaluate(() =>
      globalThis.__KORVANE_AUTOMATION__?.account
        .requestProfile()
        .catch(() => null),
    );
    await expect(page.getByTestId("account-banner")).toBeVisible();
    await expect(
      page.getByRole("heading", { name: /^Welcome to/ }),
    ).toBeVisible();
    const stored = await page.evaluate(() =>
      localStorage.getItem("saved_accounts_v1"),
    );
    const profiles = JSON.parse(stored ?? "[]") as Record<string, unknown>[];
    const revoked = profiles.find(
      (p) => p.identifier === "samuel.eze@brookfield.example",
    );
    expect(revoked).toBeDefined();
    expect(revoked).not.toHaveProperty("rememberedPassword");
    expect(revoked).not.toHaveProperty("lastSession");
    // Nothing secret was ever written to web storage.
    const everything = await page.evaluate(() =>
      JSON.stringify(
        Object.keys(localStorage).map((key) => [
          key,
          localStorage.getItem(key),
        ]),
      ),
    );
    expect(everything).not.toContain("Teacher@2026");
  });
});
