// renderFrame: every rule of how one moment of a session looks: the backdrop of the style,
// where the recording sits on it, how far it is zoomed and on which point, where the cursor
// is, how large and how visible, and the ripples of recent clicks. It returns numbers only;
// paint.ts turns them into pixels. The preview and the export both go through it, so what
// the user watches is what is exported.

import { CursorTrack, rippleDurationUs, type CursorTrackColumns, type Ripple } from './cursor';
import type { AudioMixEntry, CursorLook, CursorPhysics, Project, ProjectStyle, ZoomSegment } from './project';
import { TimeMap, type TimeEdits } from './timemap';
import { zoomAt, type ZoomState } from './zoom';

// What the user changed on top of the project file: the zooms (in the recording's time),
// the trim, cuts, speed changes and split points, the look and the cursor's settings (the
// project's own when not given).
export interface Edits extends TimeEdits {
  zoomSegments: ZoomSegment[];
  style?: ProjectStyle;
  cursorPhysics?: CursorPhysics;
  // How loud each sound stream plays; a stream not named plays as recorded.
  audioMix?: AudioMixEntry[];
}

export function styleOf(project: Project, edits?: Edits): ProjectStyle {
  return edits?.style ?? project.style;
}

export function physicsOf(project: Project, edits?: Edits): CursorPhysics {
  return edits?.cursorPhysics ?? project.cursorPhysics;
}

// The scene's track under the edits' cursor settings. The last one made is kept: the
// preview asks with the same settings for every frame until the user changes them.
const trackCache = new WeakMap<Scene, CursorTrack>();

export function cursorTrackFor(scene: Scene, physics: CursorPhysics): CursorTrack {
  if (physics === scene.project.cursorPhysics) return scene.cursor;
  const kept = trackCache.get(scene);
  if (kept && kept.physics === physics) return kept;
  const made = (kept ?? scene.cursor).withPhysics(physics);
  trackCache.set(scene, made);
  return made;
}

// The edits on the editor's timeline: cuts closed and speed changes applied, the trim left
// where it is so its ends can still be dragged. Every frame, in the preview and in the
// export, is drawn at a moment of this timeline; the exported video is its trimmed part.
export interface TimedEdits {
  map: TimeMap;
  // The zooms in timeline time: their easings last as long on screen whatever the speed.
  zoomSegments: ZoomSegment[];
  // The left presses that are played, at their timeline times, in order.
  clickTimes: Float64Array;
  clickX: Float64Array;
  clickY: Float64Array;
}

export function makeTimedEdits(cursor: CursorTrack, edits: Edits, durationUs: number): TimedEdits {
  // A recording of no length still has a timeline of one microsecond to stand on.
  const lengthUs = Math.max(1, durationUs);
  const map = new TimeMap({ ...edits, trimStartUs: 0, trimEndUs: lengthUs }, lengthUs);
  const times: number[] = [];
  const xs: number[] = [];
  const ys: number[] = [];
  for (const click of cursor.clickEvents) {
    const t = map.mapClick(click.tUs);
    if (t === null) continue;
    times.push(t);
    xs.push(click.xNorm);
    ys.push(click.yNorm);
  }
  return {
    map,
    zoomSegments: map.mapZoomSegments(edits.zoomSegments),
    clickTimes: Float64Array.from(times),
    clickX: Float64Array.from(xs),
    clickY: Float64Array.from(ys),
  };
}

// Edits values are never changed in place, so each is mapped once per scene and kept while
// it is in use (the preview draws the same edits for every frame until the next change).
const timedCache = new WeakMap<Scene, WeakMap<Edits, TimedEdits>>();

export function timedEdits(scene: Scene, edits: Edits): TimedEdits {
  let byEdits = timedCache.get(scene);
  if (!byEdits) {
    byEdits = new WeakMap();
    timedCache.set(scene, byEdits);
  }
  let timed = byEdits.get(edits);
  if (!timed) {
    timed = makeTimedEdits(scene.cursor, edits, scene.project.source.durationUs);
    byEdits.set(edits, timed);
  }
  return timed;
}

// The ripples still visible at a timeline moment: their life is on screen, so a press in a
// sped-up part ripples as long as any other, and one in a cut is not drawn.
function ripplesAt(timed: TimedEdits, tUs: number): Ripple[] {
  const times = timed.clickTimes;
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= tUs) lo = mid + 1;
    else hi = mid;
  }
  const out: Ripple[] = [];
  for (let i = lo - 1; i >= 0 && tUs - times[i] < rippleDurationUs; i--) {
    out.unshift({ x: timed.clickX[i], y: timed.clickY[i], progress: (tUs - times[i]) / rippleDurationUs });
  }
  return out;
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
  // A solid colour is drawn as a gradient of one colour. `image` names the session's picture
  // drawn over the gradient to cover the whole output; the gradient shows until it is loaded.
  background: { stops: string[]; angleDeg: number; image: string | null };
  // Where the recording is placed on the output, with its rounded corners and shadow.
  frame: Rect & { radius: number };
  shadow: { blur: number; offsetY: number; alpha: number };
  // The part of the source frame shown in `frame`, in source pixels.
  crop: Rect;
  zoom: ZoomState;
  // `size`: the arrow's height, or the picture's; the picture is placed with its hot spot,
  // given from 0 to 1 across and down it, at (x, y).
  cursor: {
    x: number;
    y: number;
    size: number;
    opacity: number;
    look: CursorLook;
    image: string | null;
    hotSpotX: number;
    hotSpotY: number;
  } | null;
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

export type ExportResolution = 'source' | '4k' | '1080p' | '720p';

// The output size for a resolution choice: the short side is the source's height, 2160,
// 1080 or 720 pixels, the long side follows the style's aspect ratio; both even, as H.264 wants.
export function outputSize(
  project: Project,
  resolution: ExportResolution,
  style: ProjectStyle = project.style,
): { width: number; height: number } {
  const aspect = aspectOf(style.aspectRatio, project.source.width, project.source.height);
  const shortSide =
    resolution === '4k'
      ? 2160
      : resolution === '1080p'
        ? 1080
        : resolution === '720p'
          ? 720
          : Math.min(project.source.width, project.source.height);
  if (aspect >= 1) return { width: even(shortSide * aspect), height: even(shortSide) };
  return { width: even(shortSide), height: even(shortSide / aspect) };
}

// The recording's place on the output: inside the padding, keeping its own shape, centred.
// The whole recording stays on the output whatever its shape, so the focus of a zoom, a
// point of the recording, is always in the picture.
export function frameRect(project: Project, width: number, height: number, style: ProjectStyle = project.style): Rect {
  const pad = (Math.min(width, height) * style.paddingPct) / 100;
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
export function cursorSourceHeight(project: Project, physics: CursorPhysics = project.cursorPhysics): number {
  return Math.max(24, project.source.height * 0.026) * physics.cursorScale;
}

// The frame at `timeUs` on the editor's timeline (see TimedEdits); without cuts or speed
// changes that is the recording's own time.
export function renderFrame(scene: Scene, edits: Edits, timeUs: number, width: number, height: number): FrameDrawing {
  const { project } = scene;
  const physics = physicsOf(project, edits);
  const cursor = cursorTrackFor(scene, physics);
  const timed = timedEdits(scene, edits);
  const sourceUs = timed.map.editedToSource(timeUs);
  const unit = height / referenceHeight;
  const style = styleOf(project, edits);
  const frame = frameRect(project, width, height, style);
  const srcW = project.source.width;
  const srcH = project.source.height;

  const zoom = zoomAt(timed.zoomSegments, timeUs, (t) => cursor.positionAt(timed.map.editedToSource(t)));
  const cropW = srcW / zoom.scale;
  const cropH = srcH / zoom.scale;
  const crop = { x: zoom.focusX * srcW - cropW / 2, y: zoom.focusY * srcH - cropH / 2, w: cropW, h: cropH };

  // From source pixels to output pixels through the crop.
  const toX = (xNorm: number) => frame.x + ((xNorm * srcW - crop.x) / crop.w) * frame.w;
  const toY = (yNorm: number) => frame.y + ((yNorm * srcH - crop.y) / crop.h) * frame.h;
  const sourceToOutput = (frame.h / srcH) * zoom.scale;
  const cursorSize = cursorSourceHeight(project, physics) * sourceToOutput;

  const sample = physics.hidden ? null : cursor.sampleAt(sourceUs);
  const look: CursorLook = physics.look === 'image' && physics.cursorImage ? 'image' : physics.look === 'dark' ? 'dark' : 'light';
  const drawnCursor =
    sample && sample.opacity > 0
      ? {
          x: toX(sample.x),
          y: toY(sample.y),
          size: cursorSize,
          opacity: sample.opacity,
          look,
          image: look === 'image' ? physics.cursorImage! : null,
          hotSpotX: physics.hotSpotX ?? 0,
          hotSpotY: physics.hotSpotY ?? 0,
        }
      : null;

  const ripples = (physics.clickRipple ? ripplesAt(timed, timeUs) : []).map((r) => ({
    x: toX(r.x),
    y: toY(r.y),
    radius: cursorSize * (0.35 + 1.15 * Math.sqrt(r.progress)),
    alpha: 0.5 * (1 - r.progress),
  }));

  const strength = Math.max(0, Math.min(1, style.shadowStrength));
  const solid = style.backgroundType === 'solid' && style.backgroundColor !== undefined;
  return {
    width,
    height,
    background: {
      stops: solid ? [style.backgroundColor!] : style.gradientStops,
      angleDeg: style.gradientAngleDeg,
      image: style.backgroundType === 'image' ? (style.backgroundImage ?? null) : null,
    },
    frame: { ...frame, radius: Math.max(0, Math.min(style.radiusPx * unit, frame.w / 2, frame.h / 2)) },
    shadow: { blur: 56 * unit * strength, offsetY: 18 * unit * strength, alpha: 0.7 * strength },
    crop,
    zoom,
    cursor: drawnCursor,
    ripples,
  };
}
