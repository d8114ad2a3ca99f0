// Decoded video frames as pictures a 2D canvas draws quickly. Drawing a VideoFrame on a
// canvas converts the whole picture from YUV on every call, and where the canvas has no GPU
// Chromium does that through a slow general path: tens of milliseconds for one 1080p frame,
// more than a whole frame interval. VideoFrame.copyTo converts to RGBA with the media
// library's own routines instead, and only the part of the picture that a zoom shows needs
// converting; that part goes through a scratch canvas. Browsers whose copyTo cannot convert
// get the frame itself, drawn the slow way.
//
// Which way is faster is not the same everywhere: Firefox hands out decoded frames that it
// converts anew on every access, whole, whatever part is asked for, and its copyTo to RGBA
// costs some three times its drawImage of the frame. So an export times both ways on its
// first frames (FasterWay) and keeps the faster.

import type { Rect } from './render';

// What the painter draws from: an image, and where the drawing's crop lies in it.
export interface Picture {
  image: CanvasImageSource;
  crop: Rect;
}

let convertsToRgba: boolean | null = null;

// Whether copyTo converts to RGBA here. A browser that does not know the `format` option
// ignores it and sizes the copy in the frame's own layout, 1.5 bytes a pixel for I420.
export function copyToConvertsToRgba(): boolean {
  if (convertsToRgba === null) {
    convertsToRgba = false;
    if (typeof VideoFrame !== 'undefined') {
      let probe: VideoFrame | null = null;
      try {
        probe = new VideoFrame(new Uint8Array(8 * 8 * 1.5), { format: 'I420', codedWidth: 8, codedHeight: 8, timestamp: 0 });
        convertsToRgba = probe.allocationSize({ format: 'RGBA' }) === 8 * 8 * 4;
      } catch {
        convertsToRgba = false;
      } finally {
        probe?.close();
      }
    }
  }
  return convertsToRgba;
}

// The pixels to copy for `crop` (in the frame's visible pixels), with a margin of two pixels
// so the scaled drawing filters its edges from real neighbours, on even coordinates as 4:2:0
// frames require, and inside the visible picture.
export function copyRegion(crop: Rect, visibleWidth: number, visibleHeight: number): Rect {
  const margin = 2;
  const evenDown = (v: number) => Math.floor(v / 2) * 2;
  const evenUp = (v: number, limit: number) => Math.min(limit, Math.ceil(v / 2) * 2);
  const left = Math.max(0, evenDown(crop.x - margin));
  const top = Math.max(0, evenDown(crop.y - margin));
  const right = Math.max(left + 2, evenUp(crop.x + crop.w + margin, visibleWidth));
  const bottom = Math.max(top + 2, evenUp(crop.y + crop.h + margin, visibleHeight));
  return { x: left, y: top, w: Math.min(right, visibleWidth) - left, h: Math.min(bottom, visibleHeight) - top };
}

// How a frame's picture reaches the canvas: converted by copyTo, or drawn from the frame.
export type PixelWay = 'convert' | 'direct';

// Picks the faster way from the times of the first frames: each way's first frame is left
// out (it sets things up), then frames are timed each way in turn, and the way with the
// shorter best time is kept once each has `samples` times, or at once when one way takes
// three times as long as the other (so the slow way costs few frames). The best time, not
// the mean: other work on a busy machine only ever adds time. With only one way possible,
// that one.
export class FasterWay {
  private readonly times: Record<PixelWay, number[]> = { convert: [], direct: [] };
  private tried = 0;
  private chosen: PixelWay | null;

  constructor(canConvert: boolean, private readonly samples = 3) {
    this.chosen = canConvert ? null : 'direct';
  }

  get decided(): PixelWay | null {
    return this.chosen;
  }

  // The way for the next frame.
  next(): PixelWay {
    if (this.chosen) return this.chosen;
    return this.tried % 2 === 0 ? 'convert' : 'direct';
  }

  // How long one frame took the way next() gave for it, setting up and drawing included.
  record(way: PixelWay, ms: number): void {
    if (this.chosen) return;
    // The first frame of each way is setting up, not a sample.
    if (this.tried >= 2) this.times[way].push(ms);
    this.tried++;
    const { convert, direct } = this.times;
    if (convert.length === 0 || direct.length === 0 || convert.length !== direct.length) return;
    const [c, d] = [Math.min(...convert), Math.min(...direct)];
    if (convert.length >= this.samples || c >= 3 * d || d >= 3 * c) this.chosen = d < c ? 'direct' : 'convert';
  }
}

export class FramePixels {
  private scratch: OffscreenCanvas | null = null;
  private scratchContext: OffscreenCanvasRenderingContext2D | null = null;
  private buffer: Uint8ClampedArray<ArrayBuffer> | null = null;

  // The picture for drawing `crop` of `frame`; `crop` is in pixels of a picture
  // sourceWidth × sourceHeight, which the frame's visible size may differ from. The
  // returned picture holds converted pixels only until the next call. `way` 'direct' gives
  // the frame itself, as do browsers whose copyTo cannot convert.
  async picture(frame: VideoFrame, crop: Rect, sourceWidth: number, sourceHeight: number, way: PixelWay = 'convert'): Promise<Picture> {
    const visible = frame.visibleRect ?? { x: 0, y: 0, width: frame.displayWidth, height: frame.displayHeight };
    const sx = visible.width / sourceWidth;
    const sy = visible.height / sourceHeight;
    const inFrame = { x: crop.x * sx, y: crop.y * sy, w: crop.w * sx, h: crop.h * sy };
    if (way === 'direct' || !copyToConvertsToRgba()) return { image: frame, crop: inFrame };

    const region = copyRegion(inFrame, visible.width, visible.height);
    const bytes = region.w * region.h * 4;
    if (!this.buffer || this.buffer.length < bytes) this.buffer = new Uint8ClampedArray(visible.width * visible.height * 4);
    if (!this.scratch || this.scratch.width < region.w || this.scratch.height < region.h) {
      this.scratch = new OffscreenCanvas(visible.width, visible.height);
      this.scratchContext = this.scratch.getContext('2d');
    }
    if (!this.scratchContext) return { image: frame, crop: inFrame };
    const pixels = this.buffer.subarray(0, bytes);
    try {
      await frame.copyTo(pixels, {
        rect: { x: visible.x + region.x, y: visible.y + region.y, width: region.w, height: region.h },
        format: 'RGBA',
        colorSpace: 'srgb',
      });
    } catch {
      return { image: frame, crop: inFrame };
    }
    this.scratchContext.putImageData(new ImageData(pixels, region.w, region.h), 0, 0);
    return {
      image: this.scratch,
      crop: { x: inFrame.x - region.x, y: inFrame.y - region.y, w: inFrame.w, h: inFrame.h },
    };
  }
}
