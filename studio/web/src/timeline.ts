// The edits the timeline can make, each a pure function from one Edits value to the next,
// and the undo history that keeps them. A drag shows its changes live as a draft and enters
// the history once, when the pointer is released.

import type { ZoomSegment } from './project';
import type { Edits } from './render';

export const minSegmentUs = 200_000;
export const minTrimUs = 200_000;
export const defaultNewSegmentUs = 2_000_000;
export const minZoomScale = 1.2;
export const maxZoomScale = 3.0;
export const maxEaseMs = 3000;
export const maxLeadMs = 3000;

// How a zoom the user adds is timed, until they change it: set in the zoom panel and kept
// in the page's local storage, so it holds for every session this browser opens.
export interface ZoomTiming {
  scale: number;
  easeInMs: number;
  easeOutMs: number;
  leadMs: number; // how long before its point in time the zoom starts
  followCursor: boolean;
}

export const builtInZoomTiming: ZoomTiming = { scale: 1.85, easeInMs: 360, easeOutMs: 480, leadMs: 0, followCursor: false };

// The timing limits the panel offers; anything else (a hand-edited store) is brought inside.
export function clampZoomTiming(t: Partial<ZoomTiming>): ZoomTiming {
  const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  return {
    scale: clamp(num(t.scale, builtInZoomTiming.scale), minZoomScale, maxZoomScale),
    easeInMs: Math.round(clamp(num(t.easeInMs, builtInZoomTiming.easeInMs), 0, maxEaseMs)),
    easeOutMs: Math.round(clamp(num(t.easeOutMs, builtInZoomTiming.easeOutMs), 0, maxEaseMs)),
    leadMs: Math.round(clamp(num(t.leadMs, builtInZoomTiming.leadMs), 0, maxLeadMs)),
    followCursor: t.followCursor === true,
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function sortByStart(segments: ZoomSegment[]): ZoomSegment[] {
  return [...segments].sort((a, b) => a.startUs - b.startUs || a.id.localeCompare(b.id));
}

function replaceSegment(edits: Edits, id: string, change: (s: ZoomSegment) => ZoomSegment): Edits {
  let found = false;
  const segments = edits.zoomSegments.map((s) => {
    if (s.id !== id) return s;
    found = true;
    return change(s);
  });
  return found ? { ...edits, zoomSegments: sortByStart(segments) } : edits;
}

// Moves a segment and its keyframes in time, keeping it whole inside the recording.
export function moveSegment(edits: Edits, id: string, deltaUs: number, durationUs: number): Edits {
  return replaceSegment(edits, id, (s) => {
    const delta = Math.round(clamp(deltaUs, -s.startUs, durationUs - s.endUs));
    return {
      ...s,
      startUs: s.startUs + delta,
      endUs: s.endUs + delta,
      keyframes: s.keyframes.map((k) => ({ ...k, tUs: k.tUs + delta })),
    };
  });
}

// Moves one edge of a segment, never past the other edge's minimum distance nor outside
// the recording. Keyframes stay where they are: the focus before the first keyframe is the
// first keyframe's, so a segment stretched earlier simply starts on that point.
export function resizeSegment(edits: Edits, id: string, edge: 'start' | 'end', tUs: number, durationUs: number): Edits {
  return replaceSegment(edits, id, (s) => {
    if (edge === 'start') return { ...s, startUs: Math.round(clamp(tUs, 0, s.endUs - minSegmentUs)) };
    return { ...s, endUs: Math.round(clamp(tUs, s.startUs + minSegmentUs, durationUs)) };
  });
}

export function deleteSegment(edits: Edits, id: string): Edits {
  const segments = edits.zoomSegments.filter((s) => s.id !== id);
  return segments.length === edits.zoomSegments.length ? edits : { ...edits, zoomSegments: segments };
}

function nextManualId(segments: readonly ZoomSegment[]): string {
  let n = 1;
  const ids = new Set(segments.map((s) => s.id));
  while (ids.has(`manual-${n}`)) n++;
  return `manual-${n}`;
}

// A new segment that starts at the playhead (or ends at the recording's end when the
// playhead is too close to it), focused on the given point. Returns the edits and the id.
// With a lead, the playhead is the zoom's point in time (its keyframe) and the zoom starts
// that much earlier, as far as the recording's start allows.
export function addSegmentAt(
  edits: Edits,
  tUs: number,
  focus: { x: number; y: number },
  durationUs: number,
  timing: ZoomTiming = builtInZoomTiming,
): { edits: Edits; id: string } {
  const leadUs = Math.min(timing.leadMs * 1000, Math.max(0, tUs));
  const length = Math.min(defaultNewSegmentUs + leadUs, durationUs);
  const startUs = Math.round(clamp(tUs - leadUs, 0, Math.max(0, durationUs - length)));
  // Pulled back from the recording's end, the zoom keeps its lead before its point.
  const keyUs = startUs + Math.round(leadUs);
  const id = nextManualId(edits.zoomSegments);
  const x = clamp(focus.x, 0, 1);
  const y = clamp(focus.y, 0, 1);
  const segment: ZoomSegment = {
    id,
    startUs,
    endUs: startUs + length,
    targetX: x,
    targetY: y,
    scale: timing.scale,
    easeInMs: timing.easeInMs,
    easeOutMs: timing.easeOutMs,
    source: 'manual',
    keyframes: [{ tUs: keyUs, targetX: x, targetY: y }],
    ...(timing.followCursor ? { followCursor: true } : {}),
  };
  return { edits: { ...edits, zoomSegments: sortByStart([...edits.zoomSegments, segment]) }, id };
}

// Points the segment at a new place from `tUs` on: the keyframe in effect then (the last at
// or before it, else the first) moves there; the segment's own focus moves with its first
// keyframe.
export function setSegmentFocus(edits: Edits, id: string, tUs: number, x: number, y: number): Edits {
  return replaceSegment(edits, id, (s) => {
    const fx = clamp(x, 0, 1);
    const fy = clamp(y, 0, 1);
    if (s.keyframes.length === 0) {
      return { ...s, targetX: fx, targetY: fy, keyframes: [{ tUs: s.startUs, targetX: fx, targetY: fy }] };
    }
    let index = 0;
    s.keyframes.forEach((k, i) => {
      if (k.tUs <= tUs) index = i;
    });
    const keyframes = s.keyframes.map((k, i) => (i === index ? { ...k, targetX: fx, targetY: fy } : k));
    return index === 0 ? { ...s, targetX: fx, targetY: fy, keyframes } : { ...s, keyframes };
  });
}

export function setSegmentScale(edits: Edits, id: string, scale: number): Edits {
  return replaceSegment(edits, id, (s) => ({ ...s, scale: clamp(scale, minZoomScale, maxZoomScale) }));
}

// Changes a segment's timing. The lead moves the segment's start against its first
// keyframe (the click), keeping it at least minSegmentUs long and inside the recording;
// the easings are kept as given even when the segment is shorter than both together
// (segmentAmount shortens them in proportion while playing). Follow-cursor is written
// only once turned on, so an untouched segment keeps the program's bytes.
export function setSegmentTiming(edits: Edits, id: string, change: Partial<ZoomTiming>): Edits {
  return replaceSegment(edits, id, (s) => {
    const next: ZoomSegment = { ...s };
    if (change.scale !== undefined) next.scale = clamp(change.scale, minZoomScale, maxZoomScale);
    if (change.easeInMs !== undefined) next.easeInMs = Math.round(clamp(change.easeInMs, 0, maxEaseMs));
    if (change.easeOutMs !== undefined) next.easeOutMs = Math.round(clamp(change.easeOutMs, 0, maxEaseMs));
    if (change.followCursor !== undefined) {
      if (change.followCursor) next.followCursor = true;
      else if (s.followCursor !== undefined) next.followCursor = false;
    }
    if (change.leadMs !== undefined && s.keyframes.length > 0) {
      const keyUs = s.keyframes[0].tUs;
      const wanted = keyUs - Math.round(clamp(change.leadMs, 0, maxLeadMs) * 1000);
      next.startUs = Math.round(clamp(wanted, 0, s.endUs - minSegmentUs));
    }
    return next;
  });
}

// Sets the part of the recording that is exported; at least minTrimUs long.
export function setTrim(edits: Edits, edge: 'start' | 'end', tUs: number, durationUs: number): Edits {
  if (edge === 'start') {
    return { ...edits, trimStartUs: Math.round(clamp(tUs, 0, edits.trimEndUs - minTrimUs)) };
  }
  return { ...edits, trimEndUs: Math.round(clamp(tUs, edits.trimStartUs + minTrimUs, durationUs)) };
}

export interface History<T> {
  past: T[];
  present: T;
  future: T[];
}

export const historyLimit = 200;

export function startHistory<T>(present: T): History<T> {
  return { past: [], present, future: [] };
}

// Records a new state; the redo list is dropped. A change to the same value is not recorded.
export function commit<T>(h: History<T>, next: T): History<T> {
  if (next === h.present) return h;
  const past = [...h.past, h.present];
  if (past.length > historyLimit) past.shift();
  return { past, present: next, future: [] };
}

export function undo<T>(h: History<T>): History<T> {
  if (h.past.length === 0) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}

export function redo<T>(h: History<T>): History<T> {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}
