// Pictures from a file for the slide editor. Small files, and files that
// are not pictures, go in as they were read. A larger picture is redrawn so
// that neither side exceeds 1280 pixels and kept as a JPEG: a deck is saved
// whole on every change. When redrawing fails the file goes in unchanged.
// This module imports nothing at run time, so it can be loaded on its own.

/** Files up to this size are inserted as read. */
export const IMAGE_KEEP_BYTES = 300 * 1024;
/** The longest side a redrawn picture may have. */
export const IMAGE_MAX_SIDE = 1280;
export const JPEG_QUALITY = 0.82;

export interface Size {
  width: number;
  height: number;
}

/** The size a picture is redrawn at: within the limit on both sides, in proportion. */
export function fitWithin(size: Size, max = IMAGE_MAX_SIDE): Size {
  const { width, height } = size;
  if (width <= max && height <= max) return { width, height };
  const scale = max / Math.max(width, height);
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

/** A file is redrawn when it is a picture larger than the kept size. */
export function needsRedraw(file: { size: number; type: string }): boolean {
  return file.size > IMAGE_KEEP_BYTES && file.type.startsWith("image/");
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      resolve(typeof reader.result === "string" ? reader.result : "");
    };
    reader.onerror = () => {
      reject(reader.error ?? new Error("The file could not be read."));
    };
    reader.readAsDataURL(file);
  });
}

function loadPicture(address: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const picture = new Image();
    picture.onload = () => {
      resolve(picture);
    };
    picture.onerror = () => {
      reject(new Error("The picture could not be decoded."));
    };
    picture.src = address;
  });
}

/** The picture redrawn within the limit as a JPEG data URL; throws when it cannot be. */
export async function redrawAsJpeg(address: string): Promise<string> {
  const picture = await loadPicture(address);
  const target = fitWithin({
    width: picture.naturalWidth,
    height: picture.naturalHeight,
  });
  if (target.width === 0 || target.height === 0) {
    throw new Error("The picture has no size.");
  }
  const canvas = document.createElement("canvas");
  canvas.width = target.width;
  canvas.height = target.height;
  const context = canvas.getContext("2d");
  if (context === null) throw new Error("No canvas to draw on.");
  // A transparent picture turns black in a JPEG: draw it on white.
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, target.width, target.height);
  context.drawImage(picture, 0, 0, target.width, target.height);
  const jpeg = canvas.toDataURL("image/jpeg", JPEG_QUALITY);
  if (!jpeg.startsWith("data:image/jpeg")) {
    throw new Error("The picture could not be encoded.");
  }
  return jpeg;
}

/** The address a file goes into a slide with (see the rules above). */
export async function pictureForSlide(
  file: File,
  redraw: (address: string) => Promise<string> = redrawAsJpeg,
): Promise<string> {
  const read = await readAsDataUrl(file);
  if (!needsRedraw(file)) return read;
  try {
    return await redraw(read);
  } catch (error) {
    console.warn("[CBT] The picture is inserted as it is:", error);
    return read;
  }
}
