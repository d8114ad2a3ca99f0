// How fast this browser's H.264 encoder is at an export's size and rate, measured before the
// export, so a user facing a long wait can be told first which browsers are fast. Browsers
// differ by several times here: Firefox on Linux encodes with the system's libx264 at
// settings of its own and converts every canvas picture on the way, some four times the
// processor time of Chromium's encoder per 1080p frame, and none of the settings a page can
// pass (latency mode, bitrate mode, profile, Annex B or not) changes that.

import { chooseEncoderConfig } from './exporter';
import type { ExportQuality } from './export_choices';

// Frames encoded before timing (the encoder sets up on its first ones), then frames timed.
const warmFrames = 3;
const timedFrames = 10;

// Milliseconds of wall time the encoder takes per frame of `width` × `height` at `fps`, from
// pictures drawn on a canvas as the export draws them. Rejects when the browser cannot
// encode that (the export dialog says so already) or when `signal` aborts.
export async function measureEncoderMsPerFrame(
  width: number,
  height: number,
  fps: number,
  quality: ExportQuality,
  signal: AbortSignal,
): Promise<number> {
  const config = await chooseEncoderConfig(width, height, fps, quality);
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { alpha: false });
  if (!context) throw new Error('2D canvas unavailable');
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
    // Something that moves and has detail, so the encoder has real work.
    const encodeOne = (i: number) => {
      context.fillStyle = '#f4f5f8';
      context.fillRect(0, 0, width, height);
      for (let k = 0; k < 24; k++) {
        context.fillStyle = `hsl(${(k * 47 + i * 5) % 360} 55% ${35 + (k % 4) * 12}%)`;
        context.fillRect(((k * 331 + i * 17) % width) * 0.9, ((k * 173 + i * 11) % height) * 0.9, width / 7, height / 9);
      }
      const frame = new VideoFrame(canvas, { timestamp: Math.round(i * frameUs), duration: Math.round(frameUs) });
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
