// The host the exam player needs in component tests: the exam store's SQLite
// and quiet answers to the window commands of the exam lockdown.
import {
  installHostDouble,
  type HostDouble,
} from "../../platform/testing/hostDouble";
import type { SqliteHost } from "../../platform/testing/sqliteHost";

const quiet = () => null;

export function installPlayerHost(sqlite: SqliteHost): HostDouble {
  return installHostDouble({
    ...sqlite.handlers,
    set_exam_active: quiet,
    window_set_fullscreen: quiet,
    window_set_always_on_top: quiet,
    window_set_resizable: quiet,
    window_set_skip_taskbar: quiet,
    window_set_decorations: quiet,
    window_close: quiet,
  });
}
