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
