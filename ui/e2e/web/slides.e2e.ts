import { readFileSync } from "node:fs";

import ts from "typescript";

import { expect, test } from "./fixtures";

// The slide editor's pictures from files in Chromium, with its real canvas
// and JPEG encoder: the picture module is loaded on its own into a blank
// page (it imports nothing at run time), given generated photographs, and
// what comes back is decoded again to read its size.

const MODULE = ts.transpileModule(
  readFileSync(
    new URL("../../examroom/slidesImage.ts", import.meta.url),
    "utf8",
  ),
  {
    compilerOptions: {
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.ESNext,
    },
  },
).outputText;

interface Outcome {
  fileBytes: number;
  fileType: string;
  resultType: string;
  resultBytes: number;
  width: number;
  height: number;
  unchanged: boolean;
}

test("a large photograph goes in as a 1280 × 960 JPEG, a small one unchanged", async ({
  page,
}) => {
  await page.goto("about:blank");
  const outcomes = await page.evaluate(async (code) => {
    const images = (await import(
      `data:text/javascript;base64,${btoa(code)}`
    )) as typeof import("../../examroom/slidesImage");

    /** A photograph-like picture: gradients under coloured noise. */
    async function photograph(
      width: number,
      height: number,
      quality: number,
    ): Promise<File> {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      if (context === null) throw new Error("no canvas");
      const sky = context.createLinearGradient(0, 0, width, height);
      sky.addColorStop(0, "#0c4a6e");
      sky.addColorStop(1, "#fb923c");
      context.fillStyle = sky;
      context.fillRect(0, 0, width, height);
      const noise = context.getImageData(0, 0, width, height);
      let seed = 7;
      for (let i = 0; i < noise.data.length; i += 4) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        const jitter = (seed >>> 24) - 128;
        noise.data[i] = Math.max(
          0,
          Math.min(255, (noise.data[i] ?? 0) + jitter / 3),
        );
        noise.data[i + 1] = Math.max(
          0,
          Math.min(255, (noise.data[i + 1] ?? 0) + jitter / 4),
        );
      }
      context.putImageData(noise, 0, 0);
      const blob = await new Promise<Blob | null>((resolve) => {
        canvas.toBlob(resolve, "image/jpeg", quality);
      });
      if (blob === null) throw new Error("no JPEG");
      return new File([blob], "photo.jpg", { type: "image/jpeg" });
    }

    async function measure(file: File) {
      const result = await images.pictureForSlide(file);
      const original = await images.readAsDataUrl(file);
      const picture = new Image();
      picture.src = result;
      await picture.decode();
      const base64 = result.slice(result.indexOf(",") + 1);
      return {
        fileBytes: file.size,
        fileType: file.type,
        resultType: result.slice(5, result.indexOf(";")),
        resultBytes: Math.floor((base64.length * 3) / 4),
        width: picture.naturalWidth,
        height: picture.naturalHeight,
        unchanged: result === original,
      };
    }

    return {
      large: await measure(await photograph(4000, 3000, 0.56)),
      tall: await measure(await photograph(3000, 4000, 0.5)),
      small: await measure(await photograph(720, 540, 0.95)),
    };
  }, MODULE);

  const { large, tall, small } = outcomes as Record<string, Outcome>;
  console.log(
    `4000×3000 photograph of ${String(large?.fileBytes)} bytes → ${String(large?.width)}×${String(large?.height)} ${String(large?.resultType)} of ${String(large?.resultBytes)} bytes; ` +
      `${String(small?.fileBytes)}-byte photograph inserted unchanged: ${String(small?.unchanged)}`,
  );
  expect(large?.fileBytes).toBeGreaterThan(1.9 * 1024 * 1024);
  expect(large).toMatchObject({
    resultType: "image/jpeg",
    width: 1280,
    height: 960,
    unchanged: false,
  });
  expect(large?.resultBytes).toBeLessThan(large?.fileBytes ?? 0);
  expect(tall).toMatchObject({ width: 960, height: 1280, unchanged: false });
  expect(small?.fileBytes).toBeLessThanOrEqual(300 * 1024);
  expect(small?.fileBytes).toBeGreaterThan(200 * 1024);
  expect(small).toMatchObject({ width: 720, height: 540, unchanged: true });
});
