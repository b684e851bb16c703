// @vitest-environment jsdom
// The redrawing itself runs in Chromium (e2e/web/slides.e2e.ts); here the
// size rule and the choice of what goes into the slide.
import { describe, expect, it, vi } from "vitest";

import {
  fitWithin,
  IMAGE_KEEP_BYTES,
  needsRedraw,
  pictureForSlide,
} from "./slidesImage";

describe("picture sizes", () => {
  it.each([
    [4000, 3000, 1280, 960],
    [3000, 4000, 960, 1280],
    [2560, 1440, 1280, 720],
    [1281, 1281, 1280, 1280],
    [5000, 10, 1280, 3],
    [1280, 1280, 1280, 1280],
    [1000, 800, 1000, 800],
    [64, 48, 64, 48],
  ])("%i × %i is drawn at %i × %i", (width, height, w, h) => {
    expect(fitWithin({ width, height })).toEqual({ width: w, height: h });
  });

  it.each([
    [IMAGE_KEEP_BYTES, "image/jpeg", false],
    [250 * 1024, "image/png", false],
    [IMAGE_KEEP_BYTES + 1, "image/jpeg", true],
    [2 * 1024 * 1024, "image/webp", true],
    [2 * 1024 * 1024, "application/pdf", false],
    [2 * 1024 * 1024, "", false],
  ])("%i bytes of %j: redrawn %j", (size, type, redrawn) => {
    expect(needsRedraw({ size, type })).toBe(redrawn);
  });
});

describe("a picture from a file", () => {
  const file = (bytes: number, type: string) =>
    new File([new Uint8Array(bytes).fill(65)], "photo", { type });

  it("inserts small files and files of other types as read, larger pictures redrawn", async () => {
    const redraw = vi.fn(() => Promise.resolve("data:image/jpeg;base64,AAAA"));
    const small = await pictureForSlide(file(250 * 1024, "image/png"), redraw);
    expect(small.startsWith("data:image/png;base64,QUFB")).toBe(true);
    expect(small.length).toBeGreaterThan(250 * 1024);
    const other = await pictureForSlide(
      file(400 * 1024, "application/pdf"),
      redraw,
    );
    expect(other.startsWith("data:application/pdf;base64,")).toBe(true);
    expect(redraw).not.toHaveBeenCalled();

    const large = await pictureForSlide(file(400 * 1024, "image/png"), redraw);
    expect(large).toBe("data:image/jpeg;base64,AAAA");
    expect(redraw).toHaveBeenCalledTimes(1);
    expect(String(redraw.mock.calls[0])).toMatch(/^data:image\/png;base64,/);
  });

  it("inserts a picture unchanged when redrawing fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const read = await pictureForSlide(file(400 * 1024, "image/jpeg"), () =>
      Promise.reject(new Error("no canvas")),
    );
    expect(read.startsWith("data:image/jpeg;base64,QUFB")).toBe(true);
    expect(read.length).toBeGreaterThan(400 * 1024);
    expect(warn).toHaveBeenCalled();
  });
});
