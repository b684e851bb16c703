import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Test runs never touch the real home folder: HOME, every XDG folder and the
// temporary folder point into one fresh folder per run, named in `marker` so
// that worker processes (which load the config again) reuse it and the
// teardown removes it.
export function testSandbox(
  marker: string,
  prefix: string,
): Record<string, string> {
  const root = process.env[marker] ?? mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    HOME: join(root, "home"),
    XDG_CONFIG_HOME: join(root, "home/.config"),
    XDG_DATA_HOME: join(root, "home/.local/share"),
    XDG_CACHE_HOME: join(root, "home/.cache"),
    XDG_STATE_HOME: join(root, "home/.local/state"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
    TMPDIR: join(root, "tmp"),
  };
  for (const dir of Object.values(dirs))
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env = { ...dirs, [marker]: root };
  Object.assign(process.env, env);
  return env;
}
