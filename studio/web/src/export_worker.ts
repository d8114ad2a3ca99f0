// A worker that draws export frames (see ExportCanvas), so that frames are drawn on more
// than one processor at once. Messages from the exporter: "setup" once, then "frame" with
// the decoded frame handed over; each is answered in turn with the picture handed back.

import { ExportCanvas, type ExportCanvasSetup, type FrameToPaint, type PaintSteps } from './export_canvas';

export type ToExportWorker =
  | { kind: 'setup'; setup: ExportCanvasSetup }
  | ({ kind: 'frame'; index: number } & FrameToPaint);

export type FromExportWorker =
  | { kind: 'ready' }
  | { kind: 'painted'; index: number; frame: VideoFrame; paintMs: number; steps: PaintSteps }
  | { kind: 'failed'; index: number; message: string };

// The worker's global scope, typed by hand: the DOM typings describe a window.
const scope = self as unknown as {
  postMessage(message: FromExportWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToExportWorker>) => void) | null;
};
let canvas: ExportCanvas | null = null;
let queue: Promise<void> = Promise.resolve();

const reply = (message: FromExportWorker, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

scope.onmessage = (event: MessageEvent<ToExportWorker>) => {
  const message = event.data;
  if (message.kind === 'setup') {
    try {
      canvas = new ExportCanvas(message.setup);
      reply({ kind: 'ready' });
    } catch (error) {
      reply({ kind: 'failed', index: -1, message: String(error) });
    }
    return;
  }
  // Frames are drawn one after another: the pixel conversion waits in between.
  queue = queue.then(async () => {
    const startMs = performance.now();
    try {
      if (!canvas) throw new Error('no setup');
      const { frame, steps } = await canvas.paint(message);
      reply({ kind: 'painted', index: message.index, frame, paintMs: performance.now() - startMs, steps }, [frame]);
    } catch (error) {
      reply({ kind: 'failed', index: message.index, message: String(error) });
    } finally {
      message.source.close();
    }
  });
};
