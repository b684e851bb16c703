// The system's default handler for URLs, and the file manager.
import { invoke } from "./bridge";

export interface OpenerFacility {
  /** Opens a "http", "https", "mailto" or "tel" URL outside the application. */
  openUrl(url: string): Promise<void>;
  /** Shows a file in the file manager. */
  reveal(path: string): Promise<void>;
}

export const opener: OpenerFacility = {
  async openUrl(url) {
    await invoke<null>("opener_open_url", { url });
  },
  async reveal(path) {
    await invoke<null>("opener_reveal", { path });
  },
};
