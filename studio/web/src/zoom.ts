// How far the picture is zoomed at a moment, and on which point.
//
// Each segment eases from no zoom to its scale over its first `easeInMs`, holds, and eases
// back over its last `easeOutMs`. Inside a segment the focus travels smoothly from one
// keyframe to the next, arriving at each keyframe at the keyframe's time. Segments may
// overlap a little (a new burst of clicks may start before the last one has let go); the
// zoom is then the larger of the two and the focus is blended by how far each is eased in,
// so nothing jumps. A segment that follows the cursor takes the drawn cursor's position as
// its focus instead of its keyframes, so the zoom pans along with the pointer.

import type { ZoomSegment } from './project';

export interface ZoomState {
  scale: number; // 1: whole frame
  focusX: number; // centre of the visible part, 0 to 1 across the frame
  focusY: number;
}

export const noZoom: ZoomState = { scale: 1, focusX: 0.5, focusY: 0.5 };

// Slow at both ends, symmetric, monotonic on [0, 1].
export function easeInOutCubic(x: number): number {
  const t = Math.min(1, Math.max(0, x));
  return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
}

// How far the segment is zoomed in at `tUs`: 0 outside it, 1 when fully in. When the
// segment is shorter than its two easings together, both are shortened in proportion so
// the zoom still returns to 0 at the end.
export function segmentAmount(segment: ZoomSegment, tUs: number): number {
  if (tUs < segment.startUs || tUs >= segment.endUs) return 0;
  const lengthUs = segment.endUs - segment.startUs;
  let inUs = segment.easeInMs * 1000;
  let outUs = segment.easeOutMs * 1000;
  if (inUs + outUs > lengthUs) {
    const shrink = lengthUs / (inUs + outUs);
    inUs *= shrink;
    outUs *= shrink;
  }
  const sinceStart = tUs - segment.startUs;
  const untilEnd = segment.endUs - tUs;
  if (inUs > 0 && sinceStart < inUs) return easeInOutCubic(sinceStart / inUs);
  if (outUs > 0 && untilEnd < outUs) return easeInOutCubic(untilEnd / outUs);
  return 1;
}

// The focus the segment follows at `tUs`: its first keyframe before that keyframe's time,
// its last after the last one, and an eased path between two neighbours.
export function segmentFocus(segment: ZoomSegment, tUs: number): { x: number; y: number } {
  const frames = segment.keyframes;
  if (frames.length === 0) return { x: segment.targetX, y: segment.targetY };
  if (tUs <= frames[0].tUs) return { x: frames[0].targetX, y: frames[0].targetY };
  const last = frames[frames.length - 1];
  if (tUs >= last.tUs) return { x: last.targetX, y: last.targetY };
  let i = 0;
  while (i + 1 < frames.length && frames[i + 1].tUs <= tUs) i++;
  const a = frames[i];
  const b = frames[i + 1];
  const span = b.tUs - a.tUs;
  const k = span > 0 ? easeInOutCubic((tUs - a.tUs) / span) : 1;
  return { x: a.targetX + (b.targetX - a.targetX) * k, y: a.targetY + (b.targetY - a.targetY) * k };
}

// Keeps the visible part inside the frame: at scale s it spans 1/s of each axis.
export function clampFocus(value: number, scale: number): number {
  const half = 0.5 / scale;
  if (half >= 0.5) return 0.5;
  return Math.min(1 - half, Math.max(half, value));
}

// Where the drawn cursor is at a timeline moment, or null before the first event.
export type CursorAt = (tUs: number) => { x: number; y: number } | null;

// The lead of a segment: how long before its first keyframe (the click that made it) it
// starts zooming in. A segment without keyframes has none.
export function segmentLeadUs(segment: ZoomSegment): number {
  const first = segment.keyframes[0];
  return first ? Math.max(0, first.tUs - segment.startUs) : 0;
}

export function zoomAt(segments: readonly ZoomSegment[], tUs: number, cursorAt?: CursorAt): ZoomState {
  let scale = 1;
  let weight = 0;
  let x = 0;
  let y = 0;
  for (const segment of segments) {
    const amount = segmentAmount(segment, tUs);
    if (amount <= 0) continue;
    const focus = (segment.followCursor && cursorAt?.(tUs)) || segmentFocus(segment, tUs);
    scale = Math.max(scale, 1 + (segment.scale - 1) * amount);
    weight += amount;
    x += focus.x * amount;
    y += focus.y * amount;
  }
  if (weight === 0) return noZoom;
  // While easing, the focus slides from the centre of the frame to the segment's point, so
  // the zoom grows towards the point instead of swinging across the picture.
  const reach = Math.min(1, weight);
  const fx = 0.5 + (x / weight - 0.5) * reach;
  const fy = 0.5 + (y / weight - 0.5) * reach;
  return { scale, focusX: clampFocus(fx, scale), focusY: clampFocus(fy, scale) };
}
