import { describe, expect, it } from 'vitest';
import type { ZoomSegment } from '../../../studio/web/src/project';
import type { Edits } from '../../../studio/web/src/render';
import {
  addSegmentAt,
  commit,
  deleteSegment,
  historyLimit,
  minSegmentUs,
  moveSegment,
  redo,
  resizeSegment,
  setSegmentFocus,
  setSegmentScale,
  setSegmentTiming,
  clampZoomTiming,
  builtInZoomTiming,
  setTrim,
  startHistory,
  undo,
} from '../../../studio/web/src/timeline';

const duration = 10_000_000;
const seg = (id: string, startUs: number, endUs: number, keyTimes: number[] = [startUs + 100_000]): ZoomSegment => ({
  id,
  startUs,
  endUs,
  targetX: 0.4,
  targetY: 0.4,
  scale: 1.85,
  easeInMs: 360,
  easeOutMs: 480,
  source: 'auto',
  keyframes: keyTimes.map((tUs, i) => ({ tUs, targetX: 0.4 + i * 0.1, targetY: 0.4 })),
});
const base: Edits = {
  zoomSegments: [seg('auto-1', 1_000_000, 3_000_000, [1_100_000, 2_000_000]), seg('auto-2', 5_000_000, 7_000_000)],
  trimStartUs: 0,
  trimEndUs: duration,
  cuts: [],
  speeds: [],
  splits: [],
};

describe('timeline edits', () => {
  it.each([
    [500_000, 1_500_000, 3_500_000],
    [-5_000_000, 0, 2_000_000],
    [50_000_000, 8_000_000, 10_000_000],
  ])('moving auto-1 by %i µs puts it at %i to %i, keyframes along', (delta, start, end) => {
    const s = moveSegment(base, 'auto-1', delta, duration).zoomSegments.find((z) => z.id === 'auto-1')!;
    expect([s.startUs, s.endUs]).toEqual([start, end]);
    expect(s.keyframes.map((k) => k.tUs)).toEqual([1_100_000 + (start - 1_000_000), 2_000_000 + (start - 1_000_000)]);
  });

  it('keeps segments in start order after a move', () => {
    const moved = moveSegment(base, 'auto-1', 5_000_000, duration);
    expect(moved.zoomSegments.map((z) => z.id)).toEqual(['auto-2', 'auto-1']);
  });

  it.each([
    ['start', 2_900_000, 3_000_000 - minSegmentUs, 3_000_000],
    ['start', -1, 0, 3_000_000],
    ['end', 1_050_000, 1_000_000, 1_000_000 + minSegmentUs],
    ['end', 99_000_000, 1_000_000, duration],
  ] as const)('resizing the %s edge to %i gives %i to %i', (edge, t, start, end) => {
    const s = resizeSegment(base, 'auto-1', edge, t, duration).zoomSegments[0];
    expect([s.startUs, s.endUs]).toEqual([start, end]);
  });

  it('adds a manual segment at the playhead, pulled back from the end', () => {
    const { edits, id } = addSegmentAt(base, 9_500_000, { x: 0.9, y: 0.1 }, duration);
    const s = edits.zoomSegments.find((z) => z.id === id)!;
    expect(id).toBe('manual-1');
    expect([s.startUs, s.endUs, s.source]).toEqual([8_000_000, 10_000_000, 'manual']);
    expect(s.keyframes).toEqual([{ tUs: 8_000_000, targetX: 0.9, targetY: 0.1 }]);
    expect(addSegmentAt(edits, 0, { x: 0.5, y: 0.5 }, duration).id).toBe('manual-2');
  });

  it('points the keyframe in effect at the playhead at a new place', () => {
    const early = setSegmentFocus(base, 'auto-1', 1_500_000, 0.2, 0.8).zoomSegments[0];
    expect(early.keyframes[0]).toMatchObject({ targetX: 0.2, targetY: 0.8 });
    expect([early.targetX, early.targetY]).toEqual([0.2, 0.8]);
    const late = setSegmentFocus(base, 'auto-1', 2_500_000, 0.9, 0.9).zoomSegments[0];
    expect(late.keyframes[1]).toMatchObject({ targetX: 0.9, targetY: 0.9 });
    expect([late.targetX, late.keyframes[0].targetX]).toEqual([0.4, 0.4]);
  });

  it('deletes, clamps the zoom level and the trim', () => {
    expect(deleteSegment(base, 'auto-1').zoomSegments.map((z) => z.id)).toEqual(['auto-2']);
    expect(deleteSegment(base, 'nosuch')).toBe(base);
    expect(setSegmentScale(base, 'auto-2', 9).zoomSegments[1].scale).toBe(3);
    const trimmed = setTrim(setTrim(base, 'start', 2_000_000, duration), 'end', 1_000_000, duration);
    expect([trimmed.trimStartUs, trimmed.trimEndUs]).toEqual([2_000_000, 2_200_000]);
  });
});

describe('zoom timing edits', () => {
  it.each([
    // lead ms, start, first keyframe stays at 1.1 s
    [0, 1_100_000],
    [600, 500_000],
    [3000, 0], // not before the recording's start
  ])('a lead of %i ms starts auto-1 at %i µs', (leadMs, start) => {
    const s = setSegmentTiming(base, 'auto-1', { leadMs }).zoomSegments[0];
    expect([s.startUs, s.endUs, s.keyframes[0].tUs]).toEqual([start, 3_000_000, 1_100_000]);
  });

  it('keeps a segment at least its minimum long when the lead would pass its end', () => {
    const late = seg('late', 1_000_000, 1_500_000, [1_450_000]);
    const s = setSegmentTiming({ ...base, zoomSegments: [late] }, 'late', { leadMs: 0 }).zoomSegments[0];
    expect([s.startUs, s.endUs]).toEqual([1_500_000 - minSegmentUs, 1_500_000]);
  });

  it('sets the easings and scale inside their limits, and follow-cursor only once turned on', () => {
    const s = setSegmentTiming(base, 'auto-2', { easeInMs: 1234.4, easeOutMs: -5, scale: 9 }).zoomSegments[1];
    expect([s.easeInMs, s.easeOutMs, s.scale]).toEqual([1234, 0, 3]);
    expect('followCursor' in s).toBe(false);
    const on = setSegmentTiming(base, 'auto-2', { followCursor: true });
    expect(on.zoomSegments[1].followCursor).toBe(true);
    expect(setSegmentTiming(on, 'auto-2', { followCursor: false }).zoomSegments[1].followCursor).toBe(false);
    expect('followCursor' in setSegmentTiming(base, 'auto-2', { followCursor: false }).zoomSegments[1]).toBe(false);
  });

  it('adds a zoom with the default timing, its point at the playhead after the lead', () => {
    const timing = { scale: 2.5, easeInMs: 900, easeOutMs: 100, leadMs: 700, followCursor: true };
    const { edits, id } = addSegmentAt(base, 4_000_000, { x: 0.3, y: 0.7 }, duration, timing);
    const s = edits.zoomSegments.find((z) => z.id === id)!;
    expect([s.startUs, s.endUs, s.keyframes[0].tUs]).toEqual([3_300_000, 6_000_000, 4_000_000]);
    expect([s.scale, s.easeInMs, s.easeOutMs, s.followCursor]).toEqual([2.5, 900, 100, true]);
    // Near the start the lead is what there is room for; near the end it is kept.
    const early = addSegmentAt(base, 300_000, { x: 0.5, y: 0.5 }, duration, timing);
    expect(early.edits.zoomSegments.find((z) => z.id === early.id)!.startUs).toBe(0);
    const late = addSegmentAt(base, 9_900_000, { x: 0.5, y: 0.5 }, duration, timing).edits.zoomSegments.at(-1)!;
    expect(late.keyframes[0].tUs - late.startUs).toBe(700_000);
    expect(late.endUs).toBe(duration);
  });

  it.each([
    [{}, builtInZoomTiming],
    [{ scale: 99, easeInMs: -1, easeOutMs: 'x', leadMs: 12.6, followCursor: 'yes' }, { ...builtInZoomTiming, scale: 3, easeInMs: 0, leadMs: 13 }],
    [{ easeOutMs: 50_000, followCursor: true }, { ...builtInZoomTiming, easeOutMs: 3000, followCursor: true }],
  ])('stored defaults %j are read as %j', (stored, expected) => {
    expect(clampZoomTiming(stored as never)).toEqual(expected);
  });
});

describe('undo history', () => {
  it('undoes and redoes in order, and a new edit drops what could be redone', () => {
    let h = startHistory(base);
    const a = deleteSegment(base, 'auto-1');
    const b = setTrim(a, 'start', 1_000_000, duration);
    h = commit(commit(h, a), b);
    h = undo(h);
    expect(h.present).toBe(a);
    h = undo(h);
    expect(h.present).toBe(base);
    expect(undo(h)).toBe(h);
    h = redo(h);
    expect(h.present).toBe(a);
    const c = setSegmentScale(a, 'auto-2', 2.5);
    h = commit(h, c);
    expect(h.future).toEqual([]);
    expect(redo(h)).toBe(h);
    expect(undo(h).present).toBe(a);
  });

  it('records no step for an edit that changed nothing and keeps at most the limit', () => {
    let h = startHistory(base);
    expect(commit(h, h.present)).toBe(h);
    for (let i = 0; i < historyLimit + 20; i++) h = commit(h, setTrim(h.present, 'start', i * 1000, duration));
    expect(h.past).toHaveLength(historyLimit);
  });
});
