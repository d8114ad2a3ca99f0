// The choices and arithmetic of an animated GIF export, kept free of the browser so they
// can be tested on their own: the sizes offered, the frame delays, the size estimate shown
// before the export, and when a new palette is made.

import { outputSize } from './render';
import type { Project, ProjectStyle } from './project';

// Widths offered; the source's own width caps them (a GIF is never scaled up).
export const gifWidths = [1280, 960, 640, 480] as const;
export type GifWidth = (typeof gifWidths)[number];
// Frame rates whose frame lasts a whole number of hundredths of a second or nearly so
// (GIF delays are counted in hundredths): 10 and 25 exactly, 15 in steps of 7, 7 and 6.
export const gifFpsChoices = [10, 15, 25] as const;
export type GifFps = (typeof gifFpsChoices)[number];

// The GIF's size for a width choice: the output's shape (the style's aspect ratio), its
// width the choice or the full-size output's width when that is smaller; both even.
export function gifSize(
  project: Project,
  width: GifWidth,
  style: ProjectStyle = project.style,
): { width: number; height: number } {
  const full = outputSize(project, 'source', style);
  const w = Math.min(width, full.width);
  const even = (n: number) => Math.max(2, 2 * Math.round(n / 2));
  return { width: even(w), height: even((w * full.height) / full.width) };
}

// The widths worth offering: the choices below the output's own width, and that width
// itself when it is below the largest choice, so two buttons never give the same size.
export function gifWidthChoices(project: Project, style: ProjectStyle = project.style): GifWidth[] {
  const seen = new Set<number>();
  return gifWidths.filter((w) => {
    const { width } = gifSize(project, w, style);
    if (seen.has(width)) return false;
    seen.add(width);
    return true;
  });
}

// The delay of each frame in hundredths of a second. Rounding each frame alone would make
// every 15 fps frame 7/100 s and the GIF 5 % slow; taking the difference of the rounded
// end times keeps the whole GIF exactly as long as the edited time.
export function gifFrameDelayCs(index: number, fps: number): number {
  return Math.round(((index + 1) * 100) / fps) - Math.round((index * 100) / fps);
}

// What a GIF of a screen recording costs, measured on our fixture sessions (flat areas, a
// grid, a moving bar, three zooms) and rounded up for recordings with more text: the first
// frame is stored whole, at about 0.15 bytes a pixel once LZW-compressed in 256 colours;
// later frames keep only the rectangle that changed, which averages some 0.02 bytes a pixel
// of the picture, plus their control block and, after the first scene, their own palette.
// Measured: 10 s at 15 fps, 1280×720: 1.6 MB (estimate 3.0 MB); 640×360: 0.68 MB (0.85 MB).
const firstFrameBytesPerPixel = 0.15;
const laterFrameBytesPerPixel = 0.02;
const frameOverheadBytes = 800;
const headerBytes = 800; // signature, screen descriptor, global palette, loop block

// About how many bytes the GIF will take: a rough figure (how well frames compress depends
// on what they show) shown before the export so the user can pick a smaller width or rate.
export function estimatedGifBytes(width: number, height: number, fps: number, lengthUs: number): number {
  const frames = Math.max(1, Math.round((lengthUs * fps) / 1e6));
  const framePixels = width * height;
  const later = framePixels * laterFrameBytesPerPixel + frameOverheadBytes;
  return Math.round(headerBytes + framePixels * firstFrameBytesPerPixel + (frames - 1) * later);
}

// Palette per scene. Making a palette (quantising) costs more than the rest of a frame's
// encoding, and a palette made anew for every frame makes flat areas shimmer as their
// colour moves between neighbouring entries. So a palette is kept while it still fits the
// picture, and a new one is made when the picture has moved away from it: a zoom that
// brings new detail into view, a switch to another window, a backdrop change.
//
// The measure is the mean squared colour error of the frame in the palette it would be
// drawn with (sum over red, green and blue, on a sample of pixels). Right after a palette is
// made that error is what quantising this scene costs; a new palette is made when the error
// grows past twice that, but never for less than an error of 48 (about 4 levels in each
// channel, below what one sees in a moving picture) and always beyond 300 (about 10 levels
// per channel: visible banding or wrong colours, whatever the scene's own error was).
export const paletteErrorFloor = 48;
export const paletteErrorCeiling = 300;
export const paletteErrorGrowth = 2;

export function needsNewPalette(errorNow: number, errorAtPalette: number): boolean {
  if (errorNow > paletteErrorCeiling) return true;
  return errorNow > Math.max(paletteErrorFloor, errorAtPalette * paletteErrorGrowth);
}

// The mean squared error of `rgba` drawn with `palette` through `index` (one palette entry
// per pixel), over every `step`-th pixel.
export function paletteError(rgba: Uint8Array | Uint8ClampedArray, index: Uint8Array, palette: number[][], step = 7): number {
  let sum = 0;
  let count = 0;
  for (let p = 0; p < index.length; p += step) {
    const colour = palette[index[p]];
    const dr = rgba[p * 4] - colour[0];
    const dg = rgba[p * 4 + 1] - colour[1];
    const db = rgba[p * 4 + 2] - colour[2];
    sum += dr * dr + dg * dg + db * db;
    count++;
  }
  return count === 0 ? 0 : sum / count;
}

// The rectangle where `now` differs from `before` (both RGBA of the same size), or null when
// nothing changed. A frame after the first only stores this rectangle; the picture before it
// stays around it.
export function changedRect(
  before: Uint8Array | Uint8ClampedArray,
  now: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
): { x: number; y: number; width: number; height: number } | null {
  const a = new Uint32Array(before.buffer, before.byteOffset, width * height);
  const b = new Uint32Array(now.buffer, now.byteOffset, width * height);
  let top = -1;
  for (let y = 0; y < height && top < 0; y++) {
    for (let x = 0, i = y * width; x < width; x++, i++) {
      if (a[i] !== b[i]) {
        top = y;
        break;
      }
    }
  }
  if (top < 0) return null;
  let bottom = top;
  for (let y = height - 1; y > top; y--) {
    let differs = false;
    for (let x = 0, i = y * width; x < width; x++, i++) {
      if (a[i] !== b[i]) {
        differs = true;
        break;
      }
    }
    if (differs) {
      bottom = y;
      break;
    }
  }
  let left = width;
  let right = -1;
  for (let y = top; y <= bottom; y++) {
    const row = y * width;
    for (let x = 0; x < left; x++) {
      if (a[row + x] !== b[row + x]) {
        left = x;
        break;
      }
    }
    for (let x = width - 1; x > right; x--) {
      if (a[row + x] !== b[row + x]) {
        right = x;
        break;
      }
    }
  }
  return { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}
