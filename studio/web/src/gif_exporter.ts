// Animated GIF export: the same frames the MP4 export draws (drawFrames: the trim, cuts and
// speeds, the style, cursor and zooms), at the GIF's size and rate, encoded by gifenc in
// two workers (gif_worker.ts) and sent to the studio server in parts as they are made, so the
// page never holds more than a part or two of the GIF however long it is.

import { drawFrames, ExportError, type ExportDestination, type ExportProgress, type ExportResult, type FrameEncoder } from './exporter';
import { gifSize, type GifFps, type GifWidth } from './gif_plan';
import type { FromGifWorker, ToGifWorker } from './gif_worker';
import { styleOf, type Edits, type Scene } from './render';

export interface GifExportRequest {
  scene: Scene;
  edits: Edits;
  videoUrl: string;
  width: GifWidth;
  fps: GifFps;
  loop: boolean;
  images?: Array<{ name: string; image: ImageBitmap }>;
  destination: ExportDestination;
  signal: AbortSignal;
  onProgress: (p: ExportProgress) => void;
}

export interface GifExportResult extends ExportResult {
  palettes: number; // scenes that got a palette of their own
  encodeMs: number; // the GIF worker's time, over all frames
}

// Gathers the GIF's bytes into parts and writes each at its place in the file once full.
// At most one part is being written while the next fills; `busy` says when the next full
// part would have to wait, so the encoder is given no more frames until it need not.
export class PartWriter {
  private part: Uint8Array;
  private filled = 0;
  private written = 0; // bytes handed to the destination so far
  private writing: Promise<void> = Promise.resolve();
  private writesPending = 0;
  private failure: unknown = null;

  constructor(
    private readonly destination: ExportDestination,
    private readonly changed: () => void,
    private readonly fail: (error: unknown) => void,
    private readonly partBytes: number,
  ) {
    this.part = new Uint8Array(partBytes);
  }

  get length(): number {
    return this.written + this.filled;
  }

  get busy(): boolean {
    return this.writesPending > 0 && this.filled > this.partBytes / 2;
  }

  append(bytes: Uint8Array): void {
    let from = 0;
    while (from < bytes.length) {
      const take = Math.min(bytes.length - from, this.partBytes - this.filled);
      this.part.set(bytes.subarray(from, from + take), this.filled);
      this.filled += take;
      from += take;
      if (this.filled === this.partBytes) this.send();
    }
  }

  // Writes what is left and waits for every write.
  async close(): Promise<void> {
    if (this.filled > 0) this.send();
    await this.writing;
    if (this.failure) throw this.failure;
  }

  private send(): void {
    const part = this.filled === this.partBytes ? this.part : this.part.slice(0, this.filled);
    const position = this.written;
    this.written += this.filled;
    this.part = new Uint8Array(this.partBytes);
    this.filled = 0;
    this.writesPending++;
    this.writing = this.writing.then(async () => {
      try {
        if (!this.failure) await this.destination.write(part, position);
      } catch (error) {
        this.failure ??= error;
        this.fail(error);
      } finally {
        this.writesPending--;
        this.changed();
      }
    });
  }
}

// The size of the parts a GIF is sent in. A GIF is mostly far smaller than the MP4 of the
// same moments, often below one MP4 part, so with those it would sit in the page until the
// end; parts of a mebibyte reach the disk as they are made.
export const gifPartBytes = 1 << 20;

// Frames inside the GIF workers at most: enough for both stages to be busy. Their pictures
// are not held by the drawing canvases (the first stage copies each out at once), so this
// only bounds what waits in memory.
const gifQueueLimit = 4;

export async function exportGif(request: GifExportRequest): Promise<GifExportResult> {
  const { scene, edits, signal } = request;
  const project = scene.project;
  const { width, height } = gifSize(project, request.width, styleOf(project, edits));
  let palettes = 0;
  let encodeMs = 0;
  let writer: PartWriter | null = null;
  const drawn = await drawFrames({
    scene,
    edits,
    videoUrl: request.videoUrl,
    width,
    height,
    fps: request.fps,
    images: request.images ?? [],
    signal,
    onProgress: request.onProgress,
    encodeQueueLimit: gifQueueLimit,
    startEncoder: (changed, fail): FrameEncoder => {
      const parts = new PartWriter(request.destination, changed, fail, gifPartBytes);
      writer = parts;
      // Two workers, one stage each (see gif_worker.ts), joined by a channel of their own.
      const workers = [0, 1].map(() => new Worker(new URL('./gif_worker.ts', import.meta.url), { type: 'module' }));
      const [mapWorker, compressWorker] = workers;
      let sent = 0;
      let encoded = 0;
      let finished: ((palettes: number) => void) | null = null;
      let failed: ((error: Error) => void) | null = null;
      const failWith = (error: Error) => {
        fail(error);
        failed?.(error);
      };
      const receive = (event: MessageEvent<FromGifWorker>) => {
        const message = event.data;
        if (message.kind === 'encoded') {
          parts.append(message.bytes);
          encodeMs += message.encodeMs;
          encoded++;
          changed();
        } else if (message.kind === 'finished') {
          parts.append(message.bytes);
          finished?.(message.palettes);
        } else {
          failWith(new ExportError(`the GIF encoder failed: ${message.message}`));
        }
      };
      for (const worker of workers) {
        worker.onmessage = receive;
        worker.onerror = (event) => failWith(new ExportError(`the GIF encoder failed: ${event.message || 'worker error'}`));
      }
      const post = (worker: Worker, message: ToGifWorker, transfer: Transferable[] = []) => worker.postMessage(message, transfer);
      const channel = new MessageChannel();
      const setup = { width, height, fps: request.fps, loop: request.loop };
      post(mapWorker, { kind: 'setup', role: 'map', setup, port: channel.port1 }, [channel.port1]);
      post(compressWorker, { kind: 'setup', role: 'compress', setup, port: channel.port2 }, [channel.port2]);
      return {
        get queueSize() {
          // A part that cannot be written yet holds the frames back as a full queue would.
          return sent - encoded + (parts.busy ? gifQueueLimit : 0);
        },
        get framesEncoded() {
          return encoded;
        },
        encode: (frame, index) => {
          const copy = frame.clone();
          sent++;
          post(mapWorker, { kind: 'frame', index, frame: copy }, [copy]);
        },
        flush: async () => {
          palettes = await new Promise<number>((resolve, reject) => {
            finished = resolve;
            failed = reject;
            post(mapWorker, { kind: 'finish' });
          });
          await parts.close();
        },
        close: () => workers.forEach((worker) => worker.terminate()),
      };
    },
  });
  const length = (writer as PartWriter | null)?.length ?? 0;
  if (length === 0) throw new ExportError('the GIF file is empty');
  return {
    length,
    width,
    height,
    fps: request.fps,
    ...drawn,
    palettes,
    encodeMs,
  };
}

export function gifFileName(width: number, fps: number, now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `veltrano-export-${width}w-${fps}fps-${stamp}.gif`;
}
