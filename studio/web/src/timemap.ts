// Edited time: what plays and what is exported once the trim, the cuts and the speed
// changes are applied to the recording. Everything the user edits is kept in source time
// (the recording's microseconds), so a cut or a speed change never moves a stored zoom or
// cursor event; the TimeMap translates between the two clocks when the session is played,
// drawn on the timeline or exported.
//
// Cuts, speeds and split points are plain sorted lists of source ranges. Every edit is a
// pure function from one TimeEdits value to the next (so the timeline's undo history keeps
// them as it keeps the zooms) and either returns a whole new value or throws before
// anything is built. The trim keeps the names the timeline's Edits give it, so those can
// carry the lists too and be handed to a TimeMap as they are.
//
// Stored times are whole microseconds; edited times are not rounded (a microsecond at 4x
// lasts a quarter of one), so going to edited time and back loses nothing.

import type { ZoomKeyframe, ZoomSegment } from './project';

export const minSpeed = 0.25;
export const maxSpeed = 4;

// A span of the recording; `endUs` is exclusive.
export interface TimeRange {
  startUs: number;
  endUs: number;
}

// Source time inside the range plays `factor` times as fast: 2 halves its edited length.
export interface SpeedRange extends TimeRange {
  factor: number;
}

export interface TimeEdits {
  trimStartUs: number;
  trimEndUs: number; // exclusive
  cuts: TimeRange[]; // deleted spans, sorted, never overlapping (deleteRange joins touching ones)
  speeds: SpeedRange[]; // sorted, never overlapping (setSpeed stores no factor of 1)
  splits: number[]; // source instants where the user split the timeline, sorted
}

// The cuts, speeds or splits the editor cannot use, or an edit it refuses; `field` names
// the first offending place ("cuts[2].endUs").
export class TimeEditError extends Error {
  constructor(readonly field: string, reason: string) {
    super(`${field}: ${reason}`);
    this.name = 'TimeEditError';
  }
}

// One stretch of kept source time played at one speed.
export interface TimePiece {
  sourceStartUs: number;
  sourceEndUs: number;
  editedStartUs: number;
  editedEndUs: number;
  factor: number;
}

function checkRange(range: TimeRange, durationUs: number, field: string): void {
  if (!Number.isInteger(range.startUs)) throw new TimeEditError(`${field}.startUs`, 'not a whole number of microseconds');
  if (!Number.isInteger(range.endUs)) throw new TimeEditError(`${field}.endUs`, 'not a whole number of microseconds');
  if (range.startUs < 0) throw new TimeEditError(`${field}.startUs`, 'before the recording starts');
  if (range.endUs > durationUs) throw new TimeEditError(`${field}.endUs`, "after the recording's end");
  if (range.endUs <= range.startUs) throw new TimeEditError(field, 'empty: it does not end after it starts');
}

function checkFactor(factor: number, field: string): void {
  if (typeof factor !== 'number' || !Number.isFinite(factor) || factor < minSpeed || factor > maxSpeed) {
    throw new TimeEditError(field, `speed outside ${minSpeed} to ${maxSpeed}`);
  }
}

function checkSorted(ranges: readonly TimeRange[], field: string): void {
  for (let i = 1; i < ranges.length; i++) {
    if (ranges[i].startUs < ranges[i - 1].endUs) {
      throw new TimeEditError(`${field}[${i}]`, 'overlaps or comes before the one ahead of it');
    }
  }
}

// Whether `edits` can be played: everything inside the recording, lists sorted and not
// overlapping, speeds within range, and something left to play. Throws TimeEditError.
export function checkTimeEdits(edits: TimeEdits, durationUs: number): void {
  checkRange({ startUs: edits.trimStartUs, endUs: edits.trimEndUs }, durationUs, 'trim');
  edits.cuts.forEach((c, i) => checkRange(c, durationUs, `cuts[${i}]`));
  checkSorted(edits.cuts, 'cuts');
  edits.speeds.forEach((s, i) => {
    checkRange(s, durationUs, `speeds[${i}]`);
    checkFactor(s.factor, `speeds[${i}].factor`);
  });
  checkSorted(edits.speeds, 'speeds');
  edits.splits.forEach((t, i) => {
    if (!Number.isInteger(t)) throw new TimeEditError(`splits[${i}]`, 'not a whole number of microseconds');
    if (t <= 0 || t >= durationUs) throw new TimeEditError(`splits[${i}]`, 'not inside the recording');
    if (i > 0 && t <= edits.splits[i - 1]) throw new TimeEditError(`splits[${i}]`, 'not after the one ahead of it');
  });
  if (keptSpans(edits).length === 0) throw new TimeEditError('cuts', 'nothing of the recording is left to play');
}

type Json = unknown;

function listAt(value: Json, field: string): Json[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw new TimeEditError(field, 'not an array');
  return value;
}

function objectAt(value: Json, field: string): Record<string, Json> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new TimeEditError(field, 'not an object');
  return value as Record<string, Json>;
}

function integerAt(value: Json, field: string): number {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw new TimeEditError(field, 'not a whole number');
  return value;
}

// Reads the stored lists against the recording's length and trim: `stored` is an object
// with optional "cuts", "speeds" and "splits" members (the project file's top object will
// do; other members are not looked at). Throws TimeEditError naming the first bad place;
// returns a new value and keeps nothing of `stored`.
export function parseTimeEdits(
  stored: Json,
  trim: { trimStartUs: number; trimEndUs: number },
  durationUs: number,
): TimeEdits {
  const o = objectAt(stored, 'project');
  const cuts = listAt(o.cuts, 'cuts').map((v, i) => {
    const c = objectAt(v, `cuts[${i}]`);
    return { startUs: integerAt(c.startUs, `cuts[${i}].startUs`), endUs: integerAt(c.endUs, `cuts[${i}].endUs`) };
  });
  const speeds = listAt(o.speeds, 'speeds').map((v, i) => {
    const s = objectAt(v, `speeds[${i}]`);
    const factor = s.factor;
    if (typeof factor !== 'number') throw new TimeEditError(`speeds[${i}].factor`, 'not a number');
    return {
      startUs: integerAt(s.startUs, `speeds[${i}].startUs`),
      endUs: integerAt(s.endUs, `speeds[${i}].endUs`),
      factor,
    };
  });
  const splits = listAt(o.splits, 'splits').map((v, i) => integerAt(v, `splits[${i}]`));
  const edits: TimeEdits = { trimStartUs: trim.trimStartUs, trimEndUs: trim.trimEndUs, cuts, speeds, splits };
  checkTimeEdits(edits, durationUs);
  return edits;
}

// The spans of [trimStart, trimEnd) that no cut removes.
function keptSpans(edits: TimeEdits): TimeRange[] {
  const spans: TimeRange[] = [];
  let at = edits.trimStartUs;
  for (const cut of edits.cuts) {
    if (cut.endUs <= at) continue;
    if (cut.startUs >= edits.trimEndUs) break;
    if (cut.startUs > at) spans.push({ startUs: at, endUs: cut.startUs });
    at = Math.max(at, cut.endUs);
  }
  if (at < edits.trimEndUs) spans.push({ startUs: at, endUs: edits.trimEndUs });
  return spans;
}

function speedAt(speeds: readonly SpeedRange[], tUs: number): number {
  for (const s of speeds) if (s.startUs <= tUs && tUs < s.endUs) return s.factor;
  return 1;
}

export class TimeMap {
  readonly pieces: readonly TimePiece[];
  readonly editedDurationUs: number;
  readonly trimStartUs: number;
  readonly trimEndUs: number;

  // Throws TimeEditError when `edits` cannot be played (see checkTimeEdits).
  constructor(readonly edits: TimeEdits, durationUs: number) {
    checkTimeEdits(edits, durationUs);
    this.trimStartUs = edits.trimStartUs;
    this.trimEndUs = edits.trimEndUs;
    const pieces: TimePiece[] = [];
    let edited = 0;
    for (const span of keptSpans(edits)) {
      const edges = new Set([span.startUs, span.endUs]);
      for (const s of edits.speeds) {
        if (s.startUs > span.startUs && s.startUs < span.endUs) edges.add(s.startUs);
        if (s.endUs > span.startUs && s.endUs < span.endUs) edges.add(s.endUs);
      }
      const sorted = [...edges].sort((a, b) => a - b);
      for (let i = 0; i + 1 < sorted.length; i++) {
        const factor = speedAt(edits.speeds, sorted[i]);
        const length = (sorted[i + 1] - sorted[i]) / factor;
        pieces.push({
          sourceStartUs: sorted[i],
          sourceEndUs: sorted[i + 1],
          editedStartUs: edited,
          editedEndUs: edited + length,
          factor,
        });
        edited += length;
      }
    }
    this.pieces = pieces;
    this.editedDurationUs = edited;
  }

  // Where a source instant plays. An instant that is not played (in a cut, before the trim's
  // start or after its end) maps to the edited instant where the picture jumps over it.
  sourceToEdited(sourceUs: number): number {
    for (const p of this.pieces) {
      if (sourceUs < p.sourceStartUs) return p.editedStartUs;
      if (sourceUs < p.sourceEndUs) return p.editedStartUs + (sourceUs - p.sourceStartUs) / p.factor;
    }
    return this.editedDurationUs;
  }

  // Whether the source instant is played at all.
  isKept(sourceUs: number): boolean {
    return this.pieces.some((p) => p.sourceStartUs <= sourceUs && sourceUs < p.sourceEndUs);
  }

  // The source instant shown at an edited instant (clamped to the edited length). At the
  // joint of a cut it is the first instant after the cut, which is what is shown from then on.
  editedToSource(editedUs: number): number {
    const e = Math.min(this.editedDurationUs, Math.max(0, editedUs));
    for (const p of this.pieces) {
      if (e < p.editedEndUs) return p.sourceStartUs + (e - p.editedStartUs) * p.factor;
    }
    return this.pieces[this.pieces.length - 1].sourceEndUs;
  }

  // A click (or any instant event) in edited time; null when it happens in a span that is
  // not played, so its ripple is not drawn at the joint.
  mapClick(sourceUs: number): number | null {
    return this.isKept(sourceUs) ? this.sourceToEdited(sourceUs) : null;
  }

  // A zoom segment in edited time: clipped where it runs into a cut or the trim, closing over
  // a cut inside it, and null when nothing of it is played. Keyframes in a cut move to the
  // joint; of several landing on one instant the last, the focus in effect after the cut, is
  // kept. Its easings are durations on screen and stay as they are.
  mapZoomSegment(segment: ZoomSegment): ZoomSegment | null {
    const startUs = this.sourceToEdited(segment.startUs);
    const endUs = this.sourceToEdited(segment.endUs);
    if (endUs <= startUs) return null;
    const keyframes: ZoomKeyframe[] = [];
    for (const k of segment.keyframes) {
      const tUs = this.sourceToEdited(k.tUs);
      if (keyframes.length > 0 && keyframes[keyframes.length - 1].tUs === tUs) keyframes.pop();
      keyframes.push({ ...k, tUs });
    }
    return { ...segment, startUs, endUs, keyframes };
  }

  mapZoomSegments(segments: readonly ZoomSegment[]): ZoomSegment[] {
    return segments.map((s) => this.mapZoomSegment(s)).filter((s): s is ZoomSegment => s !== null);
  }

  // A range of edited time as the source range it plays, to hand to deleteRange or setSpeed.
  editedRangeToSource(editedStartUs: number, editedEndUs: number): TimeRange {
    return {
      startUs: Math.round(this.editedToSource(editedStartUs)),
      endUs: Math.round(this.editedToSource(editedEndUs)),
    };
  }
}

// The pieces of the timeline the user can select: kept spans divided at the split points.
export interface Clip {
  sourceStartUs: number;
  sourceEndUs: number;
  editedStartUs: number;
  editedEndUs: number;
}

export function clipsOf(map: TimeMap): Clip[] {
  const clips: Clip[] = [];
  for (const span of keptSpans(map.edits)) {
    const edges = [span.startUs, ...map.edits.splits.filter((t) => t > span.startUs && t < span.endUs), span.endUs];
    for (let i = 0; i + 1 < edges.length; i++) {
      clips.push({
        sourceStartUs: edges[i],
        sourceEndUs: edges[i + 1],
        editedStartUs: map.sourceToEdited(edges[i]),
        editedEndUs: map.sourceToEdited(edges[i + 1]),
      });
    }
  }
  return clips;
}

// The clip under an edited instant: the one starting there at a joint, the last at the end.
export function clipAt(map: TimeMap, editedUs: number): Clip {
  const clips = clipsOf(map);
  const tUs = map.editedToSource(editedUs);
  return clips.find((c) => c.sourceStartUs <= tUs && tUs < c.sourceEndUs) ?? clips[clips.length - 1];
}

// Adds a split point at the source instant shown at `editedUs`. A split on an existing
// split, at a clip's edge or at either end changes nothing and returns `edits` itself, so
// the undo history records nothing.
export function splitAt<T extends TimeEdits>(edits: T, editedUs: number, durationUs: number): T {
  const map = new TimeMap(edits, durationUs);
  const tUs = Math.round(map.editedToSource(editedUs));
  if (!map.isKept(tUs) || clipsOf(map).some((c) => c.sourceStartUs === tUs || c.sourceEndUs === tUs)) return edits;
  return { ...edits, splits: [...edits.splits, tUs].sort((a, b) => a - b) };
}

// Sorted ranges with the overlapping and touching ones joined.
function joinRanges(ranges: readonly TimeRange[]): TimeRange[] {
  const sorted = [...ranges].sort((a, b) => a.startUs - b.startUs);
  const joined: TimeRange[] = [];
  for (const r of sorted) {
    const last = joined[joined.length - 1];
    if (last && r.startUs <= last.endUs) last.endUs = Math.max(last.endUs, r.endUs);
    else joined.push({ startUs: r.startUs, endUs: r.endUs });
  }
  return joined;
}

// Deletes a source range: everything after it closes the gap. Cuts it overlaps or touches
// become one; split points inside or at its edges go. Throws TimeEditError for an empty
// range, one outside the recording, or one that would leave nothing to play.
export function deleteRange<T extends TimeEdits>(edits: T, range: TimeRange, durationUs: number): T {
  checkRange(range, durationUs, 'range');
  const cuts = joinRanges([...edits.cuts, range]);
  const splits = edits.splits.filter((t) => !cuts.some((c) => c.startUs <= t && t <= c.endUs));
  const next: T = { ...edits, cuts, splits };
  if (keptSpans(next).length === 0) throw new TimeEditError('range', 'deleting it would leave nothing to play');
  return next;
}

// Plays a source range at `factor`; where it overlaps earlier speed ranges it replaces them
// for its own span, and a factor of 1 returns the span to normal speed. Neighbours with the
// same factor join. Throws TimeEditError for a bad range or factor.
export function setSpeed<T extends TimeEdits>(edits: T, range: TimeRange, factor: number, durationUs: number): T {
  checkRange(range, durationUs, 'range');
  checkFactor(factor, 'factor');
  const speeds: SpeedRange[] = [];
  for (const s of edits.speeds) {
    if (s.startUs < range.startUs) speeds.push({ ...s, endUs: Math.min(s.endUs, range.startUs) });
    if (s.endUs > range.endUs) speeds.push({ ...s, startUs: Math.max(s.startUs, range.endUs) });
  }
  if (factor !== 1) speeds.push({ startUs: range.startUs, endUs: range.endUs, factor });
  speeds.sort((a, b) => a.startUs - b.startUs);
  const joined: SpeedRange[] = [];
  for (const s of speeds) {
    const last = joined[joined.length - 1];
    if (last && last.endUs === s.startUs && last.factor === s.factor) last.endUs = s.endUs;
    else joined.push({ ...s });
  }
  return { ...edits, speeds: joined };
}
