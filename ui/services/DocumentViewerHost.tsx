import { DocumentViewer } from "./DocumentViewer";
import {
  documentViewer,
  type DocumentViewer as DocumentViewerService,
} from "./documentViewerService";
import { useDocumentViewer } from "./useDocumentViewer";

export interface DocumentViewerHostProps {
  viewer?: DocumentViewerService;
}

/** Shows the document viewer while a document is open. Mounted once, beside the application root. */
export function DocumentViewerHost({
  viewer = documentViewer,
}: DocumentViewerHostProps) {
  const state = useDocumentViewer(viewer);
  if (state.request === null) return null;
  return <DocumentViewer state={state} viewer={viewer} />;
}
