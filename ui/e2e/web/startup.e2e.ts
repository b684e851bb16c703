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
  test("moves from the start-up screen to the welcome guide, without a host bridge", async ({
    page,
    problems,
    server,
  }) => {
    await page.goto("/");

    // A device with no school opens the welcome guide once the root restored.
    await expect(
      page.getByRole("heading", { name: "Welcome to Varnel Korvane" }),
    ).toBeVisible();
    await expect(page.getByText("Guide 1 of 3")).toBeVisible();
    const mark = page.locator(".kv-logo-mark svg").first();
    await expect(mark).toBeVisible();
    const box = await mark.boundingBox();
    expect(box?.width).toBeGreaterThan(20);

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
    await expect(page.getByText("Guide 1 of 3")).toBeVisible();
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
      await expect(page.getByText("Guide 1 of 3")).toBeVisible();
      const html = page.locator("html");
      await expect(html).toHaveAttribute("data-theme", "light");
      const light = await background(page);

      await page.emulateMedia({ colorScheme: "dark" });
      await expect(html).toHaveAttribute("data-theme", "neon-dark");
      const dark = await background(page);
      expect(dark).not.toBe(light);
      expect(
        await page.evaluate(
          () => getComputedStyle(document.documentElement).colorScheme,
        ),
      ).toBe("dark");

      // A chosen mode holds whatever the system prefers, after a reload too.
      await page
        .getByRole("group", { name: "Theme mode selector" })
        .getByRole("button", { name: "Light" })
        .click();
      await expect(html).toHaveAttribute("data-theme", "light");
      expect(await background(page)).toBe(light);
      await page.reload();
      await expect(page.getByText(/Guide 1 of 3|Connect School/)).toBeVisible();
      await expect(html).toHaveAttribute("data-theme", "light");
    });
  });
});
