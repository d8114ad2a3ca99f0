// renderFrame: every rule of how one moment of a session looks: the backdrop of the style,
// where the recording sits on it, how far it is zoomed and on which point, where the cursor
// is, how large and how visible, and the ripples of recent clicks. It returns numbers only;
// paint.ts turns them into pixels. The preview and the export both go through it, so what
// the user watches is what is exported.

import { CursorTrack, type CursorTrackColumns } from './cursor';
import type { Project, ZoomSegment } from './project';
import { zoomAt, type ZoomState } from './zoom';

// What the user changed on top of the project file.
export interface Edits {
  zoomSegments: ZoomSegment[];
  trimStartUs: number;
  trimEndUs: number; // exclusive
}

// A project with its cursor track prepared once.
export interface Scene {
  project: Project;
  cursor: CursorTrack;
}

// `track`: the project's track prepared before, when the project was loaded without its
// events (see project_loader.ts).
export function makeScene(project: Project, track?: CursorTrackColumns): Scene {
  return { project, cursor: new CursorTrack(track ?? project.cursorEvents, project.cursorPhysics) };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface FrameDrawing {
  width: number;
  height: number;
  background: { stops: string[]; angleDeg: number };
  // Where the recording is placed on the output, with its rounded corners and shadow.
  frame: Rect & { radius: number };
  shadow: { blur: number; offsetY: number; alpha: number };
  // The part of the source frame shown in `frame`, in source pixels.
  crop: Rect;
  zoom: ZoomState;
  cursor: { x: number; y: number; size: number; opacity: number } | null;
  ripples: Array<{ x: number; y: number; radius: number; alpha: number }>;
}

// Sizes of the style are given for a 1080-pixel-high picture and scale with the output.
const referenceHeight = 1080;

// Width over height from a text such as "16:9"; the source's own shape otherwise.
export function aspectOf(aspectRatio: string, sourceWidth: number, sourceHeight: number): number {
  const match = /^\s*(\d+(?:\.\d+)?)\s*[:/x]\s*(\d+(?:\.\d+)?)\s*$/.exec(aspectRatio);
  if (match) {
    const w = Number(match[1]);
    const h = Number(match[2]);
    if (w > 0 && h > 0) return w / h;
  }
  return sourceWidth / sourceHeight;
}

function even(value: number): number {
  return Math.max(2, Math.round(value / 2) * 2);
}

export type ExportResolution = 'source' | '1080p' | '720p';

// The output size for a resolution choice: the short side is the source's height, 1080 or
// 720 pixels, the long side follows the style's aspect ratio; both even, as H.264 wants.
export function outputSize(project: Project, resolution: ExportResolution): { width: number; height: number } {
  const aspect = aspectOf(project.style.aspectRatio, project.source.width, project.source.height);
  const shortSide =
    resolution === '1080p' ? 1080 : resolution === '720p' ? 720 : Math.min(project.source.width, project.source.height);
  if (aspect >= 1) return { width: even(shortSide * aspect), height: even(shortSide) };
  return { width: even(shortSide), height: even(shortSide / aspect) };
}

// The recording's place on the output: inside the padding, keeping its own shape, centred.
export function frameRect(project: Project, width: number, height: number): Rect {
  const pad = (Math.min(width, height) * project.style.paddingPct) / 100;
  const innerW = Math.max(1, width - 2 * pad);
  const innerH = Math.max(1, height - 2 * pad);
  const sourceAspect = project.source.width / project.source.height;
  let w = innerW;
  let h = innerW / sourceAspect;
  if (h > innerH) {
    h = innerH;
    w = innerH * sourceAspect;
  }
  return { x: (width - w) / 2, y: (height - h) / 2, w, h };
}

// The drawn cursor's height in source pixels: about what a pointer measures on the screen
// it was recorded on.
export function cursorSourceHeight(project: Project): number {
  return Math.max(24, project.source.height * 0.026) * project.cursorPhysics.cursorScale;
}

export function renderFrame(scene: Scene, edits: Edits, timeUs: number, width: number, height: number): FrameDrawing {
  const { project, cursor } = scene;
  const unit = height / referenceHeight;
  const frame = frameRect(project, width, height);
  const srcW = project.source.width;
  const srcH = project.source.height;

  const zoom = zoomAt(edits.zoomSegments, timeUs);
  const cropW = srcW / zoom.scale;
  const cropH = srcH / zoom.scale;
  const crop = { x: zoom.focusX * srcW - cropW / 2, y: zoom.focusY * srcH - cropH / 2, w: cropW, h: cropH };

  // From source pixels to output pixels through the crop.
  const toX = (xNorm: number) => frame.x + ((xNorm * srcW - crop.x) / crop.w) * frame.w;
  const toY = (yNorm: number) => frame.y + ((yNorm * srcH - crop.y) / crop.h) * frame.h;
  const sourceToOutput = (frame.h / srcH) * zoom.scale;
  const cursorSize = cursorSourceHeight(project) * sourceToOutput;

  const sample = cursor.sampleAt(timeUs);
  const drawnCursor =
    sample && sample.opacity > 0
      ? { x: toX(sample.x), y: toY(sample.y), size: cursorSize, opacity: sample.opacity }
      : null;

  const ripples = cursor.ripplesAt(timeUs).map((r) => ({
    x: toX(r.x),
    y: toY(r.y),
    radius: cursorSize * (0.35 + 1.15 * Math.sqrt(r.progress)),
    alpha: 0.5 * (1 - r.progress),
  }));

  const strength = Math.max(0, Math.min(1, project.style.shadowStrength));
  return {
    width,
    height,
    background: { stops: project.style.gradientStops, angleDeg: project.style.gradientAngleDeg },
    frame: { ...frame, radius: Math.min(project.style.radiusPx * unit, frame.w / 2, frame.h / 2) },
    shadow: { blur: 56 * unit * strength, offsetY: 18 * unit * strength, alpha: 0.7 * strength },
    crop,
    zoom,
    cursor: drawnCursor,
    ripples,
  };
}
