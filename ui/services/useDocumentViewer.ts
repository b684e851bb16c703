import { useSyncExternalStore } from "react";

import {
  documentViewer,
  type DocumentViewer,
  type DocumentViewerState,
} from "./documentViewerService";

/** The document viewer's state, kept current. */
export function useDocumentViewer(
  viewer: DocumentViewer = documentViewer,
): DocumentViewerState {
  return useSyncExternalStore(
    viewer.subscribe,
    viewer.getSnapshot,
    viewer.getSnapshot,
  );
}
