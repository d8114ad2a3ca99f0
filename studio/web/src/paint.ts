// Turns a FrameDrawing into pixels on a 2D canvas. Holds no rules of its own: every size,
// place and amount comes from renderFrame. The backdrop (gradient and shadow) does not
// change from frame to frame, so it is drawn once per size and style and then copied.

import type { Picture } from './frame_pixels';
import type { FrameDrawing, Rect } from './render';

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

// The arrow of a pointer, tip at (0, 0), one unit high.
const arrow: Array<[number, number]> = [
  [0, 0],
  [0, 0.8],
  [0.19, 0.63],
  [0.32, 0.93],
  [0.45, 0.875],
  [0.32, 0.585],
  [0.57, 0.585],
];

function roundedRect(ctx: Context2D, r: Rect, radius: number): void {
  const rr = Math.max(0, Math.min(radius, r.w / 2, r.h / 2));
  ctx.beginPath();
  ctx.moveTo(r.x + rr, r.y);
  ctx.arcTo(r.x + r.w, r.y, r.x + r.w, r.y + r.h, rr);
  ctx.arcTo(r.x + r.w, r.y + r.h, r.x, r.y + r.h, rr);
  ctx.arcTo(r.x, r.y + r.h, r.x, r.y, rr);
  ctx.arcTo(r.x, r.y, r.x + r.w, r.y, rr);
  ctx.closePath();
}

// CSS-style angle: 0 points up, 90 to the right, 135 to the bottom right.
function gradientLine(width: number, height: number, angleDeg: number): [number, number, number, number] {
  const a = (angleDeg * Math.PI) / 180;
  const dx = Math.sin(a);
  const dy = -Math.cos(a);
  const half = (Math.abs(width * dx) + Math.abs(height * dy)) / 2;
  const cx = width / 2;
  const cy = height / 2;
  return [cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half];
}

// Draws `image` over the whole output, cut to the output's shape and centred.
function paintCover(ctx: Context2D, image: ImageBitmap, width: number, height: number): void {
  const scale = Math.max(width / image.width, height / image.height);
  const w = width / scale;
  const h = height / scale;
  ctx.imageSmoothingEnabled = true;
  ctx.drawImage(image, (image.width - w) / 2, (image.height - h) / 2, w, h, 0, 0, width, height);
}

function paintBackdrop(ctx: Context2D, d: FrameDrawing, image: ImageBitmap | null): void {
  const stops = d.background.stops.length > 0 ? d.background.stops : ['#111827'];
  const [x0, y0, x1, y1] = gradientLine(d.width, d.height, d.background.angleDeg);
  const gradient = ctx.createLinearGradient(x0, y0, x1, y1);
  stops.forEach((color, i) => {
    try {
      gradient.addColorStop(stops.length === 1 ? 0 : i / (stops.length - 1), color);
    } catch {
      gradient.addColorStop(stops.length === 1 ? 0 : i / (stops.length - 1), '#111827');
    }
  });
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, d.width, d.height);
  if (image) paintCover(ctx, image, d.width, d.height);
  if (d.shadow.alpha > 0) {
    ctx.save();
    ctx.shadowColor = `rgba(0, 0, 0, ${d.shadow.alpha})`;
    ctx.shadowBlur = d.shadow.blur;
    ctx.shadowOffsetY = d.shadow.offsetY;
    ctx.fillStyle = '#000';
    roundedRect(ctx, d.frame, d.frame.radius);
    ctx.fill();
    ctx.restore();
  }
}

export class Painter {
  private backdrop: OffscreenCanvas | null = null;
  private backdropKey = '';
  // The session's pictures a drawing may name, by name, once they are decoded.
  private readonly images = new Map<string, ImageBitmap>();

  setImage(name: string, image: ImageBitmap): void {
    this.images.set(name, image);
  }

  private backdropFor(d: FrameDrawing): OffscreenCanvas {
    const image = d.background.image ? (this.images.get(d.background.image) ?? null) : null;
    const key = JSON.stringify([d.width, d.height, d.background, d.frame, d.shadow, image !== null]);
    if (!this.backdrop || key !== this.backdropKey) {
      const canvas = new OffscreenCanvas(d.width, d.height);
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('2D canvas unavailable');
      paintBackdrop(ctx, d, image);
      this.backdrop = canvas;
      this.backdropKey = key;
    }
    return this.backdrop;
  }

  // Draws one frame. `picture` holds the source picture and where the drawing's crop lies
  // in it (see FramePixels); null draws the backdrop with an empty frame while nothing is
  // decoded yet.
  paint(ctx: Context2D, d: FrameDrawing, picture: Picture | null): void {
    ctx.drawImage(this.backdropFor(d), 0, 0);
    ctx.save();
    roundedRect(ctx, d.frame, d.frame.radius);
    ctx.clip();
    if (picture) {
      const c = picture.crop;
      ctx.imageSmoothingEnabled = true;
      ctx.drawImage(picture.image, c.x, c.y, c.w, c.h, d.frame.x, d.frame.y, d.frame.w, d.frame.h);
    } else {
      ctx.fillStyle = '#0b0d12';
      ctx.fillRect(d.frame.x, d.frame.y, d.frame.w, d.frame.h);
    }
    for (const ripple of d.ripples) {
      ctx.beginPath();
      ctx.arc(ripple.x, ripple.y, ripple.radius, 0, Math.PI * 2);
      ctx.fillStyle = `rgba(255, 255, 255, ${ripple.alpha * 0.35})`;
      ctx.fill();
      ctx.lineWidth = Math.max(1, ripple.radius * 0.08);
      ctx.strokeStyle = `rgba(165, 180, 252, ${ripple.alpha})`;
      ctx.stroke();
    }
    if (d.cursor) {
      const picture = d.cursor.image ? this.images.get(d.cursor.image) : undefined;
      if (picture) paintCursorPicture(ctx, d.cursor, picture);
      else paintCursor(ctx, d.cursor);
    }
    ctx.restore();
  }
}

// A picture the user picked as the pointer: `size` high, its hot spot on the position.
function paintCursorPicture(ctx: Context2D, c: NonNullable<FrameDrawing['cursor']>, picture: ImageBitmap): void {
  const h = c.size;
  const w = (picture.width / picture.height) * h;
  ctx.save();
  ctx.globalAlpha = c.opacity;
  ctx.imageSmoothingEnabled = true;
  ctx.drawImage(picture, c.x - c.hotSpotX * w, c.y - c.hotSpotY * h, w, h);
  ctx.restore();
}

// Our arrow: white edged in black, or the other way round for the dark look. A picture
// cursor whose picture is not decoded yet is drawn as the light arrow meanwhile.
function paintCursor(ctx: Context2D, c: NonNullable<FrameDrawing['cursor']>): void {
  const dark = c.look === 'dark';
  ctx.save();
  ctx.globalAlpha = c.opacity;
  ctx.translate(c.x, c.y);
  ctx.scale(c.size, c.size);
  ctx.beginPath();
  arrow.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  ctx.closePath();
  ctx.shadowColor = 'rgba(0, 0, 0, 0.35)';
  ctx.shadowBlur = c.size * 0.12;
  ctx.shadowOffsetY = c.size * 0.04;
  ctx.fillStyle = dark ? '#111318' : '#ffffff';
  ctx.fill();
  ctx.shadowColor = 'transparent';
  ctx.lineJoin = 'round';
  ctx.lineWidth = 0.06;
  ctx.strokeStyle = dark ? '#ffffff' : '#111318';
  ctx.stroke();
  ctx.restore();
}
