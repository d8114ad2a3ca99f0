// How fast this browser's H.264 encoder is at an export's size and rate, measured before the
// export, so a user facing a long wait can be told first which browsers are fast. Browsers
// differ by several times here: Firefox on Linux encodes with the system's libx264 at
// settings of its own, some four times the processor time of Chromium's encoder per 1080p
// frame, and none of the settings a page can pass (latency mode, bitrate mode, profile,
// Annex B or not) changes that.

import { chooseEncoderConfig } from './exporter';
import type { ExportQuality } from './export_choices';

// Frames encoded before timing (the encoder sets up on its first ones), then frames timed.
const warmFrames = 3;
const timedFrames = 10;

// Milliseconds of wall time the encoder takes per frame of `width` × `height` at `fps`. The
// pictures are made from memory, not drawn on a canvas: a canvas on the page's thread can
// take a slower path to a VideoFrame than the export's workers do, and would make a fast
// encoder look slow. Rejects when the browser cannot encode that (the export dialog says so
// already) or when `signal` aborts.
export async function measureEncoderMsPerFrame(
  width: number,
  height: number,
  fps: number,
  quality: ExportQuality,
  signal: AbortSignal,
): Promise<number> {
  const config = await chooseEncoderConfig(width, height, fps, quality);
  const pixels = width * height;
  // A screen-like picture: flat blocks, some with faint grain. Each frame is a view a few
  // pixels further into it, so the encoder sees motion as well as detail.
  const shift = 6;
  const picture = new Uint8Array(pixels * 1.5 + shift * (warmFrames + timedFrames + 1));
  let seed = 0x2545f491;
  for (let i = 0; i < picture.length; i++) {
    const x = i % width;
    const y = Math.floor(i / width);
    const block = ((x >> 6) * 7 + (y >> 6) * 13) % 11;
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    picture[i] = 40 + block * 18 + (block < 2 ? seed & 0x1f : 0);
  }
  let failure: unknown = null;
  let outputs = 0;
  const encoder = new VideoEncoder({
    output: () => {
      outputs++;
    },
    error: (error) => {
      failure = error;
    },
  });
  try {
    encoder.configure(config);
    const frameUs = 1e6 / fps;
    const encodeOne = (i: number) => {
      const frame = new VideoFrame(picture.subarray(i * shift, i * shift + pixels * 1.5), {
        format: 'I420',
        codedWidth: width,
        codedHeight: height,
        timestamp: Math.round(i * frameUs),
        duration: Math.round(frameUs),
      });
      try {
        encoder.encode(frame, { keyFrame: i === 0 });
      } finally {
        frame.close();
      }
    };
    const step = async () => {
      // Keep no more frames waiting than the export does.
      while (encoder.encodeQueueSize > 2 && !failure && !signal.aborted) await new Promise((r) => setTimeout(r, 2));
      if (failure) throw failure;
      if (signal.aborted) throw new DOMException('aborted', 'AbortError');
    };
    for (let i = 0; i < warmFrames; i++) {
      encodeOne(i);
      await step();
    }
    await encoder.flush();
    const startMs = performance.now();
    for (let i = warmFrames; i < warmFrames + timedFrames; i++) {
      encodeOne(i);
      await step();
    }
    await encoder.flush();
    if (failure) throw failure;
    if (outputs < warmFrames + timedFrames) throw new Error('the encoder gave fewer frames than it was given');
    return (performance.now() - startMs) / timedFrames;
  } finally {
    if (encoder.state !== 'closed') encoder.close();
  }
}
