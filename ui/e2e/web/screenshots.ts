import type { Page, TestInfo } from "@playwright/test";

const THEMES = ["light", "neon-dark"] as const;
const SIZES = [
  { width: 1280, height: 820 },
  { width: 960, height: 640 },
] as const;

async function setTheme(page: Page, theme: (typeof THEMES)[number]) {
  await page.evaluate((mode) => {
    globalThis.__KORVANE_AUTOMATION__?.setThemeMode(mode);
  }, theme);
}

/**
 * PNGs of the page at both sizes in both themes, under the test's output
 * folder; the page goes back to the light theme and its own size after.
 */
export async function screenshots(page: Page, info: TestInfo, name: string) {
  const original = page.viewportSize();
  for (const theme of THEMES) {
    await setTheme(page, theme);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      // Let layout, transitions and the page loader settle.
      await page.waitForTimeout(350);
      await page.screenshot({
        path: info.outputPath(
          `${name}-${theme}-${String(size.width)}x${String(size.height)}.png`,
        ),
      });
    }
  }
  await setTheme(page, "light");
  await page.setViewportSize(original ?? SIZES[0]);
}
