// Draws the preview canvas from the video element, through the same renderFrame and Painter
// as the export. Where copyTo converts pixels (see FramePixels) the picture of the moment is
// taken as a VideoFrame and converted asynchronously; one drawing runs at a time, and only
// the newest request waits behind it, so a slow conversion skips frames instead of drawing
// late ones.

import { copyToConvertsToRgba, FramePixels, type Picture } from './frame_pixels';
import { Painter } from './paint';
import { renderFrame, type Edits, type FrameDrawing, type Scene } from './render';

interface Request {
  tUs: number;
  frame: VideoFrame | null;
}

export class PreviewPainter {
  private readonly painter = new Painter();
  private readonly pixels = new FramePixels();
  private busy = false;
  private waiting: Request | null = null;

  // `onDrawn` runs after each drawing reaches the canvas; `onSkipped` for each request
  // replaced by a newer one before it was drawn.
  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly video: HTMLVideoElement,
    private readonly scene: () => Scene,
    private readonly edits: () => Edits,
    private readonly onDrawn: (drawing: FrameDrawing, tUs: number) => void,
    private readonly onSkipped: () => void,
  ) {}

  // A picture of the session that drawings may name; the next drawing shows it.
  setImage(name: string, image: ImageBitmap): void {
    this.painter.setImage(name, image);
  }

  // Draws the video's current picture as the moment `tUs`.
  draw(tUs: number): void {
    if (this.canvas.width === 0) return;
    const hasPicture = this.video.readyState >= 2;
    if (!copyToConvertsToRgba()) {
      this.paint(tUs, hasPicture ? this.video : null);
      return;
    }
    let frame: VideoFrame | null = null;
    if (hasPicture) {
      try {
        frame = new VideoFrame(this.video);
      } catch {
        frame = null;
      }
    }
    if (this.busy) {
      if (this.waiting) {
        this.waiting.frame?.close();
        this.onSkipped();
      }
      this.waiting = { tUs, frame };
      return;
    }
    this.run({ tUs, frame }).catch(() => undefined);
  }

  private async run(request: Request): Promise<void> {
    this.busy = true;
    let next: Request | null = request;
    try {
      while (next) {
        const { tUs, frame } = next;
        try {
          const project = this.scene().project;
          const drawing = this.drawingAt(tUs);
          const picture = frame ? await this.pixels.picture(frame, drawing.crop, project.source.width, project.source.height) : null;
          this.finish(drawing, tUs, picture);
        } finally {
          frame?.close();
        }
        next = this.waiting;
        this.waiting = null;
      }
    } finally {
      this.waiting?.frame?.close();
      this.waiting = null;
      this.busy = false;
    }
  }

  private drawingAt(tUs: number): FrameDrawing {
    return renderFrame(this.scene(), this.edits(), tUs, this.canvas.width, this.canvas.height);
  }

  private paint(tUs: number, image: HTMLVideoElement | null): void {
    const drawing = this.drawingAt(tUs);
    this.finish(drawing, tUs, image ? { image, crop: drawing.crop } : null);
  }

  private finish(drawing: FrameDrawing, tUs: number, picture: Picture | null): void {
    // The canvas may have been resized while the picture was converted.
    if (drawing.width !== this.canvas.width || drawing.height !== this.canvas.height) drawing = this.drawingAt(tUs);
    const ctx = this.canvas.getContext('2d', { alpha: false });
    if (!ctx) return;
    this.painter.paint(ctx, drawing, picture);
    this.onDrawn(drawing, tUs);
  }
}
