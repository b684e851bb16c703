// Saving a file to the device: inside the host into Downloads/Varnel Korvane
// through `save_download_file`; in a plain browser as a download.
import { base64FromBytes } from "../data/base64";
import { hostCommands, isHost } from "../platform";
import {
  DOWNLOAD_URL_LIFETIME_MS,
  saveFileName,
  saveType,
} from "./viewerRules";

export type SaveMethod = "desktop" | "browser";

export interface SaveResult {
  method: SaveMethod;
  /** The saved file's full path inside the host; the name in a browser. */
  path: string;
}

export async function saveFileToDevice(
  filename: string | undefined,
  content: Blob | Uint8Array,
  mimeType?: string,
): Promise<SaveResult> {
  const name = saveFileName(filename);
  const type = saveType(
    mimeType,
    content instanceof Blob ? content.type : undefined,
  );
  if (isHost()) {
    const bytes =
      content instanceof Blob
        ? new Uint8Array(await content.arrayBuffer())
        : content;
    const path = await hostCommands.saveDownloadFile(
      name,
      base64FromBytes(bytes),
    );
    return { method: "desktop", path: typeof path === "string" ? path : "" };
  }
  const blob = new Blob([content as BlobPart], { type });
  const address = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => {
      URL.revokeObjectURL(address);
    }, DOWNLOAD_URL_LIFETIME_MS);
  }
  return { method: "browser", path: name };
}
