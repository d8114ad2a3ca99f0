// Workers that encode the frames of an animated GIF export with gifenc, off the page's
// thread, in two stages so two processors share the work: a "map" worker reads each drawn
// frame's pixels, finds what changed and maps it to a palette; a "compress" worker, fed by
// the first through a channel of their own, compresses it (LZW) into the GIF's bytes.
// Messages from the page: "setup" to each, then "frame" with a drawn frame handed over and
// "finish", both to the map worker; the compress worker answers each frame with its bytes,
// in order, and "finish" with the last.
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

export type ToGifWorker =
  | { kind: 'setup'; role: 'map' | 'compress'; setup: GifSetup; port: MessagePort }
  | { kind: 'frame'; index: number; frame: VideoFrame }
  | { kind: 'finish' };

export type FromGifWorker =
  | { kind: 'encoded'; index: number; bytes: Uint8Array; newPalette: boolean; encodeMs: number }
  | { kind: 'finished'; bytes: Uint8Array; palettes: number }
  | { kind: 'failed'; message: string };

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// From the map worker to the compress worker.
type Mapped =
  | { kind: 'frame'; index: number; indices: Uint8Array; rect: Rect; palette: Palette | null; newPalette: boolean; mapMs: number }
  | { kind: 'finish'; palettes: number }
  | { kind: 'failed' };

const scope = self as unknown as {
  postMessage(message: FromGifWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToGifWorker>) => void) | null;
};

// Reads frames and maps each to the palette of its scene.
class FrameMapper {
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

  // The frame's changed rectangle as palette indices, with the palette it must carry (null:
  // the global one).
  map(frame: VideoFrame): { indices: Uint8Array; rect: Rect; palette: Palette | null; newPalette: boolean } {
    const { width, height } = this.setup;
    this.context.drawImage(frame, 0, 0, width, height);
    const rgba = this.context.getImageData(0, 0, width, height).data;
    const first = this.before === null;
    let rect = first ? null : changedRect(this.before!, rgba, width, height);
    // A frame that shows no change still lasts its time: one pixel, as it was.
    rect ??= first ? { x: 0, y: 0, width, height } : { x: 0, y: 0, width: 1, height: 1 };
    let indices: Uint8Array | null = null;
    let newPalette = false;
    if (this.palette) {
      const pixels = crop(rgba, width, rect);
      indices = applyPalette(pixels, this.palette);
      newPalette = needsNewPalette(paletteError(pixels, indices, this.palette), this.errorAtPalette);
    }
    if (!this.palette || newPalette) {
      // A new scene: its palette from the whole picture, and the whole picture drawn in it.
      newPalette = true;
      this.palette = quantize(rgba, 256);
      this.palettes++;
      rect = { x: 0, y: 0, width, height };
      indices = applyPalette(rgba, this.palette);
      this.errorAtPalette = paletteError(rgba, indices, this.palette);
      this.paletteIsGlobal = first;
    }
    this.before = rgba;
    return { indices: indices!, rect, palette: first || !this.paletteIsGlobal ? this.palette : null, newPalette };
  }
}

// Writes mapped frames as the GIF's bytes.
class FrameCompressor {
  private readonly gif = GIFEncoder({ auto: false, initialCapacity: 1 << 20 });
  private first = true;

  constructor(private readonly setup: GifSetup) {}

  compress(index: number, indices: Uint8Array, rect: Rect, palette: Palette | null): Uint8Array {
    const first = this.first;
    this.first = false;
    this.gif.reset();
    if (first) this.gif.writeHeader();
    // Disposal 1: the frame stays under the next, which only draws what changed.
    this.gif.writeFrame(indices, rect.width, rect.height, {
      first,
      palette: palette ?? undefined,
      delay: gifFrameDelayCs(index, this.setup.fps) * 10,
      repeat: this.setup.loop ? 0 : -1,
      dispose: 1,
    });
    const bytes = this.gif.bytesView().slice();
    if (rect.x !== 0 || rect.y !== 0) placeImage(bytes, rect.x, rect.y);
    return bytes;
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

let failed = false;
const fail = (error: unknown) => {
  failed = true;
  scope.postMessage({ kind: 'failed', message: error instanceof Error ? error.message : String(error) }, []);
};

// The map worker: frames from the page, mapped frames to the compress worker.
function startMapping(setup: GifSetup, port: MessagePort): void {
  const mapper = new FrameMapper(setup);
  const forward = (message: Mapped, transfer: Transferable[] = []) => port.postMessage(message, transfer);
  scope.onmessage = (event: MessageEvent<ToGifWorker>) => {
    const message = event.data;
    if (message.kind === 'frame') {
      try {
        if (failed) return;
        const startMs = performance.now();
        const mapped = mapper.map(message.frame);
        forward({ kind: 'frame', index: message.index, ...mapped, mapMs: performance.now() - startMs }, [mapped.indices.buffer]);
      } catch (error) {
        forward({ kind: 'failed' });
        fail(error);
      } finally {
        message.frame.close();
      }
    } else if (message.kind === 'finish' && !failed) {
      forward({ kind: 'finish', palettes: mapper.palettes });
    }
  };
}

// The compress worker: mapped frames from the map worker, bytes to the page.
function startCompressing(setup: GifSetup, port: MessagePort): void {
  const compressor = new FrameCompressor(setup);
  port.onmessage = (event: MessageEvent<Mapped>) => {
    const message = event.data;
    if (failed || message.kind === 'failed') return;
    try {
      if (message.kind === 'frame') {
        const startMs = performance.now();
        const bytes = compressor.compress(message.index, message.indices, message.rect, message.palette);
        const encodeMs = message.mapMs + performance.now() - startMs;
        scope.postMessage({ kind: 'encoded', index: message.index, bytes, newPalette: message.newPalette, encodeMs }, [bytes.buffer]);
      } else {
        const bytes = compressor.finish();
        scope.postMessage({ kind: 'finished', bytes, palettes: message.palettes }, [bytes.buffer]);
      }
    } catch (error) {
      fail(error);
    }
  };
}

scope.onmessage = (event: MessageEvent<ToGifWorker>) => {
  const message = event.data;
  if (message.kind === 'frame') message.frame.close();
  if (message.kind !== 'setup') return fail(new Error('no setup'));
  try {
    if (message.role === 'map') startMapping(message.setup, message.port);
    else startCompressing(message.setup, message.port);
  } catch (error) {
    fail(error);
  }
};
