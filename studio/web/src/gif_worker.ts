// A worker that encodes the frames of an animated GIF export with gifenc, off the page's
// thread. Messages: "setup" once, then "frame" with a drawn frame handed over, then
// "finish"; each frame is answered with its bytes, in order, and "finish" with the last.
//
// Each frame after the first keeps only the rectangle that changed since the one before
// (the rest of the picture stays on screen), and a palette is kept for a whole scene: see
// needsNewPalette for when a new one is made. The first scene's palette is the GIF's
// global colour table; later scenes carry theirs in every frame (768 bytes, a small part of
// a frame).

import { GIFEncoder, applyPalette, quantize, type Palette } from 'gifenc';
import { changedRect, gifFrameDelayCs, needsNewPalette, paletteError } from './gif_plan';

export interface GifSetup {
  width: number;
  height: number;
  fps: number;
  loop: boolean;
}

export type ToGifWorker = { kind: 'setup'; setup: GifSetup } | { kind: 'frame'; index: number; frame: VideoFrame } | { kind: 'finish' };

export type FromGifWorker =
  | { kind: 'encoded'; index: number; bytes: Uint8Array; newPalette: boolean; encodeMs: number }
  | { kind: 'finished'; bytes: Uint8Array; palettes: number }
  | { kind: 'failed'; message: string };

const scope = self as unknown as {
  postMessage(message: FromGifWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToGifWorker>) => void) | null;
};

class GifFrames {
  private readonly gif = GIFEncoder({ auto: false, initialCapacity: 1 << 20 });
  private readonly context: OffscreenCanvasRenderingContext2D;
  private before: Uint8ClampedArray | null = null;
  private palette: Palette | null = null;
  private paletteIsGlobal = false;
  private errorAtPalette = 0;
  palettes = 0;

  constructor(private readonly setup: GifSetup) {
    const canvas = new OffscreenCanvas(setup.width, setup.height);
    const context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    if (!context) throw new Error('2D canvas unavailable');
    this.context = context;
  }

  encode(index: number, frame: VideoFrame): { bytes: Uint8Array; newPalette: boolean } {
    const { width, height } = this.setup;
    this.context.drawImage(frame, 0, 0, width, height);
    const rgba = this.context.getImageData(0, 0, width, height).data;
    const first = this.before === null;
    let rect = first ? null : changedRect(this.before!, rgba, width, height);
    // A frame that shows no change still lasts its time: one pixel, as it was.
    rect ??= first ? { x: 0, y: 0, width, height } : { x: 0, y: 0, width: 1, height: 1 };
    let pixels = crop(rgba, width, rect);
    let indices: Uint8Array | null = null;
    let newPalette = false;
    if (this.palette) {
      indices = applyPalette(pixels, this.palette);
      newPalette = needsNewPalette(paletteError(pixels, indices, this.palette), this.errorAtPalette);
    }
    if (!this.palette || newPalette) {
      // A new scene: its palette from the whole picture, and the whole picture drawn in it.
      newPalette = true;
      this.palette = quantize(rgba, 256);
      this.palettes++;
      rect = { x: 0, y: 0, width, height };
      pixels = rgba;
      indices = applyPalette(rgba, this.palette);
      this.errorAtPalette = paletteError(rgba, indices, this.palette);
      this.paletteIsGlobal = first;
    }
    this.before = rgba;

    this.gif.reset();
    if (first) this.gif.writeHeader();
    const delay = gifFrameDelayCs(index, this.setup.fps) * 10;
    // Disposal 1: the frame stays under the next, which only draws what changed.
    this.gif.writeFrame(indices!, rect.width, rect.height, {
      first,
      palette: first || !this.paletteIsGlobal ? this.palette : undefined,
      delay,
      repeat: this.setup.loop ? 0 : -1,
      dispose: 1,
    });
    const bytes = this.gif.bytesView().slice();
    if (rect.x !== 0 || rect.y !== 0) placeImage(bytes, rect.x, rect.y);
    return { bytes, newPalette };
  }

  finish(): Uint8Array {
    this.gif.reset();
    this.gif.finish();
    return this.gif.bytesView().slice();
  }
}

function crop(rgba: Uint8ClampedArray, width: number, rect: { x: number; y: number; width: number; height: number }): Uint8ClampedArray {
  if (rect.x === 0 && rect.width === width && rect.y === 0 && rect.height * width * 4 === rgba.length) return rgba;
  const out = new Uint8ClampedArray(rect.width * rect.height * 4);
  for (let y = 0; y < rect.height; y++) {
    const from = ((rect.y + y) * width + rect.x) * 4;
    out.set(rgba.subarray(from, from + rect.width * 4), y * rect.width * 4);
  }
  return out;
}

// gifenc writes every image at the top left corner. A frame that is not the first starts
// with its graphic control extension (8 bytes), then the image descriptor: its separator
// 0x2C and the image's left and top, 16 bits each, little-endian.
function placeImage(bytes: Uint8Array, x: number, y: number): void {
  if (bytes[0] !== 0x21 || bytes[1] !== 0xf9 || bytes[8] !== 0x2c) throw new Error('unexpected GIF frame layout');
  bytes[9] = x & 0xff;
  bytes[10] = x >> 8;
  bytes[11] = y & 0xff;
  bytes[12] = y >> 8;
}

let frames: GifFrames | null = null;
let failed = false;

scope.onmessage = (event: MessageEvent<ToGifWorker>) => {
  const message = event.data;
  if (failed) {
    if (message.kind === 'frame') message.frame.close();
    return;
  }
  try {
    if (message.kind === 'setup') {
      frames = new GifFrames(message.setup);
    } else if (message.kind === 'frame') {
      try {
        if (!frames) throw new Error('no setup');
        const startMs = performance.now();
        const { bytes, newPalette } = frames.encode(message.index, message.frame);
        const encodeMs = performance.now() - startMs;
        scope.postMessage({ kind: 'encoded', index: message.index, bytes, newPalette, encodeMs }, [bytes.buffer]);
      } finally {
        message.frame.close();
      }
    } else {
      if (!frames) throw new Error('no setup');
      const bytes = frames.finish();
      scope.postMessage({ kind: 'finished', bytes, palettes: frames.palettes }, [bytes.buffer]);
    }
  } catch (error) {
    failed = true;
    scope.postMessage({ kind: 'failed', message: error instanceof Error ? error.message : String(error) }, []);
  }
};
