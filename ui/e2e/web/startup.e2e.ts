import { expect, test } from "./fixtures";

// The policy the entry page ships with, directive by directive.
const EXPECTED_POLICY: Record<string, string[]> = {
  "default-src": ["'self'"],
  "script-src": ["'self'"],
  "style-src": ["'self'", "'unsafe-inline'"],
  "img-src": [
    "'self'",
    "data:",
    "blob:",
    "https:",
    "http://127.0.0.1:*",
    "http://localhost:*",
  ],
  "font-src": ["'self'", "data:"],
  "connect-src": [
    "'self'",
    "https:",
    "http://127.0.0.1:*",
    "http://localhost:*",
  ],
  "media-src": ["'self'", "data:", "blob:", "https:"],
  "worker-src": ["'self'", "blob:"],
  "object-src": ["'none'"],
  "base-uri": ["'self'"],
};

function parsePolicy(text: string): Record<string, string[]> {
  const policy: Record<string, string[]> = {};
  for (const part of text.split(";")) {
    const [name, ...sources] = part.trim().split(/\s+/);
    if (name) policy[name] = sources;
  }
  return policy;
}

test.describe("start-up screen in web mode", () => {
  test("shows the logo, the name and the loading text, without a host bridge", async ({
    page,
    problems,
    server,
  }) => {
    await page.goto("/");

    const ring = page.getByRole("progressbar", {
      name: "Loading workspace...",
    });
    await expect(ring).toBeVisible();
    await expect(page.getByRole("status")).toHaveText("Loading workspace...");
    await expect(page.locator(".kv-startup__name")).toHaveText(
      "Varnel Korvane",
    );

    const mark = ring.locator(".kv-logo-mark svg");
    await expect(mark).toBeVisible();
    const box = await mark.boundingBox();
    expect(box?.width).toBeGreaterThan(40);
    expect(box?.height).toBeGreaterThan(40);

    expect(await page.evaluate(() => typeof window.__KORVANE_INTERNALS__)).toBe(
      "undefined",
    );

    // The bundled Inter is in use; no font or script came from elsewhere.
    await page.evaluate(() => document.fonts.ready);
    expect(
      await page.evaluate(() => document.fonts.check('16px "Inter Variable"')),
    ).toBe(true);
    const inter = await page.evaluate(
      () =>
        [...document.fonts].filter(
          (face) => face.family.includes("Inter") && face.status === "loaded",
        ).length,
    );
    expect(inter).toBeGreaterThan(0);
    const foreign = problems.requests.filter(
      (url) => !url.startsWith(server.url) && !url.startsWith("data:"),
    );
    expect(foreign).toEqual([]);

    const policy = await page
      .locator('meta[http-equiv="Content-Security-Policy"]')
      .getAttribute("content");
    expect(policy).not.toBeNull();
    expect(parsePolicy(policy ?? "")).toEqual(EXPECTED_POLICY);

    const violations = await page.evaluate(
      () =>
        (window as unknown as { __cspViolations: string[] }).__cspViolations,
    );
    expect(violations).toEqual([]);
    expect(problems.pageErrors).toEqual([]);
    expect(problems.consoleErrors).toEqual([]);
  });

  test.describe("before any script runs", () => {
    test.use({ javaScriptEnabled: false });

    test("the entry page already shows the start-up screen", async ({
      page,
    }) => {
      await page.goto("/");
      await expect(page.getByRole("status")).toHaveText("Loading workspace...");
      await expect(page.locator(".kv-startup__name")).toHaveText(
        "Varnel Korvane",
      );
      await expect(page.locator(".kv-logo-mark svg")).toBeVisible();
    });
  });

  test("refuses inline scripts under the shipped policy", async ({
    page,
    problems,
  }) => {
    await page.goto("/");
    await expect(page.getByRole("status")).toHaveText("Loading workspace...");
    const ran = await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.body.append(script);
      return "__inlineRan" in window;
    });
    expect(ran).toBe(false);
    await expect
      .poll(() =>
        page.evaluate(
          () =>
            (window as unknown as { __cspViolations: string[] })
              .__cspViolations,
        ),
      )
      .toEqual(["script-src-elem inline"]);
    expect(problems.consoleErrors.join("\n")).toContain(
      "Content Security Policy",
    );
  });

  test.describe("themes", () => {
    const background = (page: import("@playwright/test").Page) =>
      page.evaluate(() => getComputedStyle(document.body).backgroundColor);

    test("follows the system's dark preference until a theme is chosen", async ({
      page,
    }) => {
      await page.emulateMedia({ colorScheme: "light" });
      await page.goto("/");
      await expect(page.getByRole("status")).toBeVisible();
      const light = await background(page);

      await page.emulateMedia({ colorScheme: "dark" });
      const preferredDark = await background(page);
      expect(preferredDark).not.toBe(light);

      await page.evaluate(() => {
        document.documentElement.setAttribute("data-theme", "light");
      });
      expect(await background(page)).toBe(light);

      await page.emulateMedia({ colorScheme: "light" });
      await page.evaluate(() => {
        document.documentElement.setAttribute("data-theme", "neon-dark");
      });
      expect(await background(page)).toBe(preferredDark);
      expect(
        await page.evaluate(
          () => getComputedStyle(document.documentElement).colorScheme,
        ),
      ).toBe("dark");
    });
  });
});
