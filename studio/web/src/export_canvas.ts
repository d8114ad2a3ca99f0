// Draws the frames of an export, on the page's thread or in a worker (export_worker.ts):
// renderFrame and the Painter on one canvas of a ring, handed on as a VideoFrame for the
// encoder. The encoder keeps each frame until it has encoded it, and a canvas whose picture
// is still kept is copied before it can be drawn on again, which costs more than the
// drawing itself; the caller picks the ring slot so that the slot's last frame has been
// encoded by then.

import { copyToConvertsToRgba, FasterWay, FramePixels } from './frame_pixels';
import { Painter } from './paint';
import type { Project } from './project';
import type { CursorTrackColumns } from './cursor';
import { makeScene, renderFrame, type Edits, type Scene } from './render';

export interface ExportCanvasSetup {
  project: Project;
  track: CursorTrackColumns;
  edits: Edits;
  width: number;
  height: number;
  ringSize: number;
  images: Array<{ name: string; image: ImageBitmap }>;
}

export interface FrameToPaint {
  slot: number;
  tUs: number; // the moment on the editor's timeline it is drawn for (see TimedEdits)
  timestampUs: number; // its time in the exported video
  durationUs: number;
  source: VideoFrame;
}

// Milliseconds one frame spent in each step: working out what to draw (renderFrame),
// getting the source's pixels (see FramePixels), drawing on the canvas, and making a
// VideoFrame of the canvas (where the canvas defers its drawing, the drawing is done then);
// and whether its pixels were converted by copyTo or the frame was drawn itself (see
// FasterWay).
export interface PaintSteps {
  layoutMs: number;
  pixelsMs: number;
  drawMs: number;
  frameMs: number;
  converted: boolean;
}

export class ExportCanvas {
  private readonly scene: Scene;
  private readonly painter = new Painter();
  private readonly pixels = new FramePixels();
  private readonly way = new FasterWay(copyToConvertsToRgba());
  private readonly ring: Array<{ canvas: OffscreenCanvas; context: OffscreenCanvasRenderingContext2D }>;

  constructor(private readonly setup: ExportCanvasSetup) {
    this.scene = makeScene(setup.project, setup.track);
    for (const { name, image } of setup.images) this.painter.setImage(name, image);
    this.ring = Array.from({ length: setup.ringSize }, () => {
      const canvas = new OffscreenCanvas(setup.width, setup.height);
      const context = canvas.getContext('2d', { alpha: false });
      if (!context) throw new Error('2D canvas unavailable');
      return { canvas, context };
    });
  }

  // The picture of one frame, and how long each step took. Leaves `source` open; the caller
  // closes it.
  async paint(frame: FrameToPaint): Promise<{ frame: VideoFrame; steps: PaintSteps }> {
    const { project } = this.scene;
    const startMs = performance.now();
    const drawing = renderFrame(this.scene, this.setup.edits, frame.tUs, this.setup.width, this.setup.height);
    const laidOutMs = performance.now();
    const way = this.way.next();
    const picture = await this.pixels.picture(frame.source, drawing.crop, project.source.width, project.source.height, way);
    const convertedMs = performance.now();
    const { canvas, context } = this.ring[frame.slot % this.ring.length];
    this.painter.paint(context, drawing, picture);
    const drawnMs = performance.now();
    const painted = new VideoFrame(canvas, { timestamp: frame.timestampUs, duration: frame.durationUs });
    const doneMs = performance.now();
    // Timed to the picture's end: a canvas that defers drawing draws when the frame is made.
    this.way.record(way, doneMs - startMs);
    return {
      frame: painted,
      steps: {
        layoutMs: laidOutMs - startMs,
        pixelsMs: convertedMs - laidOutMs,
        drawMs: drawnMs - convertedMs,
        frameMs: doneMs - drawnMs,
        converted: picture.image !== frame.source,
      },
    };
  }
}
