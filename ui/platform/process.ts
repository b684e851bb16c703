// Ending the application from the UI.
import { invoke } from "./bridge";

export interface ProcessFacility {
  exit(code?: number): Promise<void>;
}

export const hostProcess: ProcessFacility = {
  async exit(code) {
    await invoke<null>("process_exit", code === undefined ? {} : { code });
  },
};
