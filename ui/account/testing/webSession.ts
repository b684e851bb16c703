// The session service as a page in a plain browser makes it, for tests: the
// portal store in web storage (or the one given), secrets in memory.
import { createPortalStore, type PortalStore } from "../../data/portalStore";
import { createAccountStorage } from "../accountStorage";
import { createMemoryVault } from "../secretVault";
import {
  createSessionService,
  type SessionService,
  type SessionServiceDeps,
} from "../sessionService";

export async function webSessionService(
  options: Omit<SessionServiceDeps, "store" | "storage"> & {
    store?: PortalStore;
  } = {},
): Promise<SessionService> {
  const { store: given, ...deps } = options;
  const store = given ?? createPortalStore();
  await store.init();
  return createSessionService({
    inHost: () => false,
    ...deps,
    store,
    storage: createAccountStorage({ store, vault: createMemoryVault() }),
  });
}
