// Finds the system's Chromium: $KORVANE_CHROMIUM, else `chromium` on PATH,
// else /usr/bin/chromium. Browsers are never downloaded by the tests.
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";

const FALLBACK = "/usr/bin/chromium";

function executable(path: string): boolean {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

export function findChromium(env: NodeJS.ProcessEnv = process.env): string {
  const chosen = env.KORVANE_CHROMIUM;
  if (chosen) return chosen;
  for (const dir of (env.PATH ?? "").split(delimiter)) {
    if (!dir) continue;
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (executable(candidate)) return candidate;
    }
  }
  return FALLBACK;
}

// The flags keep Chromium off the network: no background requests, updates,
// sync or first-run pages.
export const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
