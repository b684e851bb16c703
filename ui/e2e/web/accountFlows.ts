// Steps the web suites share: opening the sign-in screen of a school on the
// demo portal (the page reads its settings from a config.json that points at
// the portal) and signing in through the form.
import type { Page } from "@playwright/test";

import type { DemoPortal } from "../../data/testing/devportal";
import { expect } from "./fixtures";

/** Points the page at the demo portal and opens it; resolves once it restored. */
export async function openApp(page: Page, portal: DemoPortal) {
  await page.route("**/config.json", (route) =>
    route.fulfill({
      json: {
        portalBaseUrl: portal.baseUrl,
        examServiceBaseUrl: portal.baseUrl,
        currentPortalDomain: "varnelportal.com",
        legacyPortalDomain: "varnelportal.net",
      },
    }),
  );
  await page.goto("./");
  await page.waitForFunction(
    () => globalThis.__KORVANE_AUTOMATION__ !== undefined,
  );
  await page.evaluate(async () => {
    await globalThis.__KORVANE_AUTOMATION__?.account.ready();
  });
}

export async function openSignIn(page: Page, portal: DemoPortal, code: string) {
  await openApp(page, portal);
  await page.evaluate(async (schoolCode) => {
    const account = globalThis.__KORVANE_AUTOMATION__?.account;
    if (account === undefined) throw new Error("no automation surface");
    await account.sessionService().provision(schoolCode);
    account.sessionService().showLogin();
  }, code);
  await expect(
    page.getByRole("heading", { name: /^Welcome to/ }),
  ).toBeVisible();
}

export async function signInWithForm(
  page: Page,
  identifier: string,
  password: string,
  options: { campus?: string; remember?: boolean } = {},
) {
  const another = page.getByRole("button", {
    name: "Sign in with another account",
  });
  if (await another.isVisible()) await another.click();
  if (options.campus !== undefined) {
    await page
      .getByRole("combobox", { name: /Select Campus/ })
      .selectOption({ label: options.campus });
  }
  await page.getByLabel("Email or Admission Number").fill(identifier);
  await page.getByLabel("Password", { exact: true }).fill(password);
  if (options.remember === false)
    await page.getByLabel("Remember me").uncheck();
  await page.getByRole("button", { name: "Sign In" }).click();
}
