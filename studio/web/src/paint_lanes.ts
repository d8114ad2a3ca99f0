// Where the frames of an export are drawn: in workers, each drawing one frame at a time, so
// several processors draw at once; or on the page's thread where workers cannot (no
// OffscreenCanvas or no VideoFrame transfer in workers).

import { ExportCanvas, type ExportCanvasSetup, type FrameToPaint, type PaintSteps } from './export_canvas';
import type { FromExportWorker, ToExportWorker } from './export_worker';

export interface PaintedFrame {
  frame: VideoFrame;
  paintMs: number;
  steps: PaintSteps;
}

export interface PaintLanes {
  readonly count: number;
  // Draws frame `index` in lane index % count. `frame.source` is handed over and closed.
  paint(index: number, frame: FrameToPaint): Promise<PaintedFrame>;
  close(): void;
}

export class InlineLanes implements PaintLanes {
  readonly count = 1;
  private readonly canvas: ExportCanvas;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(setup: ExportCanvasSetup) {
    this.canvas = new ExportCanvas(setup);
  }

  paint(_index: number, frame: FrameToPaint): Promise<PaintedFrame> {
    const painted = this.queue.then(async () => {
      const startMs = performance.now();
      try {
        const { frame: painted, steps } = await this.canvas.paint(frame);
        return { frame: painted, paintMs: performance.now() - startMs, steps };
      } finally {
        frame.source.close();
      }
    });
    this.queue = painted.catch(() => undefined);
    return painted;
  }

  close(): void {}
}

interface Waiting {
  resolve: (painted: PaintedFrame) => void;
  reject: (error: Error) => void;
}

export class WorkerLanes implements PaintLanes {
  private readonly waiting = new Map<number, Waiting>();
  private closed = false;

  private constructor(private readonly workers: Worker[]) {
    workers.forEach((worker) => {
      worker.onmessage = (event: MessageEvent<FromExportWorker>) => this.receive(event.data);
      worker.onerror = (event) => this.failAll(new Error(event.message || 'export worker failed'));
    });
  }

  get count(): number {
    return this.workers.length;
  }

  // Starts `count` workers and resolves once each has set up its canvases; rejects when one
  // cannot, so the caller can draw on the page's thread instead.
  static async start(count: number, setup: ExportCanvasSetup): Promise<WorkerLanes> {
    const workers: Worker[] = [];
    try {
      for (let i = 0; i < count; i++) {
        workers.push(new Worker(new URL('./export_worker.ts', import.meta.url), { type: 'module' }));
      }
      await Promise.all(
        workers.map(
          (worker) =>
            new Promise<void>((resolve, reject) => {
              const timer = setTimeout(() => reject(new Error('export worker did not start')), 10000);
              worker.onmessage = (event: MessageEvent<FromExportWorker>) => {
                clearTimeout(timer);
                if (event.data.kind === 'ready') resolve();
                else reject(new Error(event.data.kind === 'failed' ? event.data.message : 'unexpected reply'));
              };
              worker.onerror = (event) => {
                clearTimeout(timer);
                reject(new Error(event.message || 'export worker failed'));
              };
              const message: ToExportWorker = { kind: 'setup', setup };
              worker.postMessage(message);
            }),
        ),
      );
      return new WorkerLanes(workers);
    } catch (error) {
      workers.forEach((worker) => worker.terminate());
      throw error;
    }
  }

  paint(index: number, frame: FrameToPaint): Promise<PaintedFrame> {
    return new Promise((resolve, reject) => {
      if (this.closed) {
        frame.source.close();
        reject(new Error('export workers closed'));
        return;
      }
      this.waiting.set(index, { resolve, reject });
      const message: ToExportWorker = { kind: 'frame', index, ...frame };
      this.workers[index % this.workers.length].postMessage(message, [frame.source]);
    });
  }

  close(): void {
    this.closed = true;
    this.workers.forEach((worker) => worker.terminate());
    this.failAll(new Error('export workers closed'));
  }

  private receive(message: FromExportWorker): void {
    if (message.kind === 'ready') return;
    const waiting = this.waiting.get(message.index);
    this.waiting.delete(message.index);
    if (message.kind === 'painted') {
      if (waiting && !this.closed) waiting.resolve({ frame: message.frame, paintMs: message.paintMs, steps: message.steps });
      else message.frame.close();
    } else {
      waiting?.reject(new Error(message.message));
    }
  }

  private failAll(error: Error): void {
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    waiting.forEach((w) => w.reject(error));
  }
}
