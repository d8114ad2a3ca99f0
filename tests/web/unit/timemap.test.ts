import { describe, expect, it } from 'vitest';
import type { ZoomSegment } from '../../../studio/web/src/project';
import { commit, startHistory } from '../../../studio/web/src/timeline';
import {
  clipAt,
  clipsOf,
  deleteRange,
  parseTimeEdits,
  setSpeed,
  splitAt,
  TimeEditError,
  type TimeEdits,
  TimeMap,
} from '../../../studio/web/src/timemap';

const sec = (s: number) => Math.round(s * 1_000_000);
const duration = sec(20);

const edits = (
  cuts: Array<[number, number]> = [],
  speeds: Array<[number, number, number]> = [],
  trim: [number, number] = [0, 20],
  splits: number[] = [],
): TimeEdits => ({
  trimStartUs: sec(trim[0]),
  trimEndUs: sec(trim[1]),
  cuts: cuts.map(([a, b]) => ({ startUs: sec(a), endUs: sec(b) })),
  speeds: speeds.map(([a, b, factor]) => ({ startUs: sec(a), endUs: sec(b), factor })),
  splits: splits.map(sec),
});

// Layouts used across the tables, in seconds of the 20-second recording.
const layouts = {
  cut5to7: edits([[5, 7]]),
  double: edits([], [[0, 20, 2]]),
  speedOverCut: edits([[4, 5]], [[2, 8, 2]]),
  trimmedSlow: edits([[0, 3]], [[15, 19, 0.5]], [1, 19]),
  cutBothEnds: edits([[0, 2], [18, 20]]),
  fastThenSlow: edits([], [[0, 4, 4], [4, 5, 0.25]]),
  trimInsideCut: edits([[3, 6]], [], [4, 20]),
};
type LayoutName = keyof typeof layouts;
const mapOf = (name: LayoutName) => new TimeMap(layouts[name], duration);

// Deeply frozen, so an edit that changes its input in place throws.
function frozen<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.values(value).forEach(frozen);
    Object.freeze(value);
  }
  return value;
}

describe('source and edited time', () => {
  it.each([
    // a click at 10 s after a 2 s cut at 5 s plays at 8 s; at 2x from 0 s, at 5 s
    ['cut5to7', 10, 8],
    ['double', 10, 5],
    ['cut5to7', 4, 4],
    ['cut5to7', 5, 5],
    ['cut5to7', 6, 5], // inside the cut: the joint
    ['cut5to7', 7, 5],
    ['cut5to7', 20, 18],
    ['speedOverCut', 3, 2.5],
    ['speedOverCut', 4.5, 3],
    ['speedOverCut', 6, 3.5],
    ['speedOverCut', 10, 6.5],
    ['trimmedSlow', 0, 0], // before the trim
    ['trimmedSlow', 2, 0], // cut over the trim's start
    ['trimmedSlow', 10, 7],
    ['trimmedSlow', 17, 16], // 12 s in, then 2 s at half speed
    ['trimmedSlow', 19.5, 20], // after the trim's end
    ['cutBothEnds', 1, 0],
    ['cutBothEnds', 10, 8],
    ['cutBothEnds', 19, 16],
    ['fastThenSlow', 2, 0.5],
    ['fastThenSlow', 4.5, 3],
    ['fastThenSlow', 6, 6],
    ['trimInsideCut', 6, 0],
    ['trimInsideCut', 10, 4],
  ] as Array<[LayoutName, number, number]>)('%s: source %f s plays at %f s', (name, source, edited) => {
    expect(mapOf(name).sourceToEdited(sec(source))).toBeCloseTo(sec(edited), 6);
  });

  it.each([
    ['cut5to7', 18],
    ['double', 10],
    ['speedOverCut', 16.5],
    ['trimmedSlow', 20],
    ['cutBothEnds', 16],
    ['fastThenSlow', 20],
    ['trimInsideCut', 14],
  ] as Array<[LayoutName, number]>)('%s lasts %f s', (name, seconds) => {
    expect(mapOf(name).editedDurationUs).toBeCloseTo(sec(seconds), 6);
  });

  it.each([
    ['cut5to7', 4, 4],
    ['cut5to7', 5, 7], // the joint shows what follows the cut
    ['cut5to7', 8, 10],
    ['cut5to7', 18, 20],
    ['cut5to7', -3, 0],
    ['cut5to7', 99, 20],
    ['double', 5, 10],
    ['speedOverCut', 3, 5],
    ['trimmedSlow', 0, 3],
    ['trimmedSlow', 16, 17],
    ['cutBothEnds', 0, 2],
    ['cutBothEnds', 16, 18],
    ['fastThenSlow', 3, 4.5],
  ] as Array<[LayoutName, number, number]>)('%s: edited %f s shows source %f s', (name, edited, source) => {
    expect(mapOf(name).editedToSource(sec(edited))).toBeCloseTo(sec(source), 6);
  });

  it.each(Object.keys(layouts) as LayoutName[])('%s: edited to source and back is the same instant', (name) => {
    const map = mapOf(name);
    for (let i = 0; i <= 40; i++) {
      const e = (map.editedDurationUs * i) / 40;
      expect(map.sourceToEdited(map.editedToSource(e))).toBeCloseTo(e, 3);
    }
  });

  it.each(Object.keys(layouts) as LayoutName[])('%s: source to edited and back keeps played instants and skips cut ones', (name) => {
    const map = mapOf(name);
    for (let t = 0; t < duration; t += sec(0.25)) {
      const back = map.editedToSource(map.sourceToEdited(t));
      if (map.isKept(t)) {
        expect(back).toBeCloseTo(t, 3);
      } else {
        // the first played instant after the skipped one, or the end of play when none follows
        const next = map.pieces.find((p) => p.sourceStartUs > t);
        expect(back).toBe(next ? next.sourceStartUs : map.pieces[map.pieces.length - 1].sourceEndUs);
      }
    }
  });

  it.each([
    ['cut5to7', 10, 8],
    ['double', 10, 5],
    ['cut5to7', 5, null], // a cut's start is cut
    ['cut5to7', 6.5, null],
    ['cut5to7', 7, 5], // its end is played
    ['trimmedSlow', 0.5, null],
    ['trimmedSlow', 19, null], // the trim's end is not played
    ['trimmedSlow', 18.5, 19],
    ['speedOverCut', 4.2, null],
  ] as Array<[LayoutName, number, number | null]>)('%s: a click at %f s is drawn at %s', (name, source, edited) => {
    const at = mapOf(name).mapClick(sec(source));
    if (edited === null) expect(at).toBeNull();
    else expect(at).toBeCloseTo(sec(edited), 6);
  });
});

const zoom = (startS: number, endS: number, keyS: number[] = [startS]): ZoomSegment => ({
  id: `z-${startS}`,
  startUs: sec(startS),
  endUs: sec(endS),
  targetX: 0.3,
  targetY: 0.6,
  scale: 2,
  easeInMs: 360,
  easeOutMs: 480,
  source: 'auto',
  keyframes: keyS.map((t, i) => ({ tUs: sec(t), targetX: 0.1 * (i + 1), targetY: 0.5 })),
});

describe('zooms in edited time', () => {
  it.each([
    ['cut5to7', 1, 3, [1, 3]],
    ['cut5to7', 4, 6, [4, 5]], // clipped at the cut's start
    ['cut5to7', 6, 9, [5, 7]], // clipped at the cut's end
    ['cut5to7', 3, 10, [3, 8]], // the cut inside closes
    ['cut5to7', 5.5, 6.5, null], // all inside the cut
    ['double', 2, 6, [1, 3]],
    ['speedOverCut', 1, 9, [1, 5.5]],
    ['trimmedSlow', 0, 2, null], // before the trim and in a cut
    ['trimmedSlow', 14, 20, [11, 20]], // slowed, then clipped at the trim's end
    ['cutBothEnds', 0, 20, [0, 16]],
  ] as Array<[LayoutName, number, number, [number, number] | null]>)(
    '%s: zoom %f..%f s plays over %j',
    (name, start, end, expected) => {
      const mapped = mapOf(name).mapZoomSegment(zoom(start, end));
      if (expected === null) {
        expect(mapped).toBeNull();
        return;
      }
      expect(mapped).not.toBeNull();
      expect(mapped!.startUs).toBeCloseTo(sec(expected[0]), 6);
      expect(mapped!.endUs).toBeCloseTo(sec(expected[1]), 6);
      expect([mapped!.scale, mapped!.easeInMs, mapped!.easeOutMs, mapped!.id]).toEqual([2, 360, 480, `z-${start}`]);
    },
  );

  it('moves keyframes with the time and keeps the focus in effect after a cut', () => {
    const mapped = mapOf('cut5to7').mapZoomSegment(zoom(4, 9, [4.5, 5.5, 6.5, 8]))!;
    expect(mapped.keyframes.map((k) => k.tUs)).toEqual([sec(4.5), sec(5), sec(6)]);
    // 5.5 s and 6.5 s both land on the joint; the later one's focus is what follows
    expect(mapped.keyframes.map((k) => k.targetX)).toEqual([0.1, 0.1 * 3, 0.1 * 4]);
  });

  it('drops the zooms nothing of which is played, keeping the others in order', () => {
    const mapped = mapOf('cut5to7').mapZoomSegments([zoom(1, 2), zoom(5.2, 6.8), zoom(8, 9)]);
    expect(mapped.map((z) => [z.id, z.startUs])).toEqual([
      ['z-1', sec(1)],
      ['z-8', sec(6)],
    ]);
  });
});

describe('cut and speed edits', () => {
  it.each([
    ['at the very start', edits(), [0, 2], [[0, 2]], 18],
    ['at the very end', edits(), [18, 20], [[18, 20]], 18],
    ['touching a cut after it', edits([[5, 7]]), [3, 5], [[3, 7]], 16],
    ['touching a cut before it', edits([[5, 7]]), [7, 9], [[5, 9]], 16],
    ['over two cuts', edits([[2, 4], [6, 8]]), [3, 7], [[2, 8]], 14],
    ['inside a cut', edits([[2, 8]]), [3, 4], [[2, 8]], 14],
    ['apart from a cut', edits([[2, 3]]), [10, 11], [[2, 3], [10, 11]], 18],
  ] as Array<[string, TimeEdits, [number, number], Array<[number, number]>, number]>)(
    'deleting a range %s',
    (_, before, [a, b], cuts, seconds) => {
      const after = deleteRange(frozen(before), { startUs: sec(a), endUs: sec(b) }, duration);
      expect(after.cuts).toEqual(cuts.map(([s, e]) => ({ startUs: sec(s), endUs: sec(e) })));
      expect(new TimeMap(after, duration).editedDurationUs).toBe(sec(seconds));
    },
  );

  it('deletes a range selected in edited time, closing the gap', () => {
    const before = layouts.cut5to7;
    const range = new TimeMap(before, duration).editedRangeToSource(sec(4), sec(6));
    expect(range).toEqual({ startUs: sec(4), endUs: sec(8) });
    const map = new TimeMap(deleteRange(before, range, duration), duration);
    expect(map.edits.cuts).toEqual([{ startUs: sec(4), endUs: sec(8) }]);
    expect(map.sourceToEdited(sec(10))).toBe(sec(6));
  });

  it.each([
    ['an empty range', [5, 5], /range: empty/],
    ['a reversed range', [6, 5], /range: empty/],
    ['a range before the recording', [-1, 2], /range.startUs: before the recording/],
    ['a range past its end', [19, 21], /range.endUs: after the recording's end/],
    ['everything that is left', [0, 5], /nothing to play/],
  ] as Array<[string, [number, number], RegExp]>)('refuses to delete %s and changes nothing', (_, [a, b], message) => {
    const before = frozen(edits([[5, 20]], [[1, 3, 2]], [0, 20], [2]));
    const copy = structuredClone(before);
    expect(() => deleteRange(before, { startUs: sec(a), endUs: sec(b) }, duration)).toThrow(message);
    expect(() => deleteRange(before, { startUs: sec(a), endUs: sec(b) }, duration)).toThrow(TimeEditError);
    expect(before).toEqual(copy);
  });

  it.each([
    ['on nothing', [], [0, 20, 2], [[0, 20, 2]]],
    ['over the end of an older one: the newest wins', [[0, 10, 2]], [5, 15, 0.5], [[0, 5, 2], [5, 15, 0.5]]],
    ['inside an older one, splitting it', [[0, 20, 2]], [5, 10, 4], [[0, 5, 2], [5, 10, 4], [10, 20, 2]]],
    ['back to normal', [[0, 10, 2]], [5, 10, 1], [[0, 5, 2]]],
    ['next to one of the same speed, joining them', [[0, 5, 2]], [5, 10, 2], [[0, 10, 2]]],
    ['over several', [[1, 2, 2], [3, 4, 0.5], [6, 8, 4]], [0, 7, 0.25], [[0, 7, 0.25], [7, 8, 4]]],
  ] as Array<[string, Array<[number, number, number]>, [number, number, number], Array<[number, number, number]>]>)(
    'setting a speed %s',
    (_, older, [a, b, factor], expected) => {
      const after = setSpeed(frozen(edits([], older)), { startUs: sec(a), endUs: sec(b) }, factor, duration);
      expect(after.speeds).toEqual(expected.map(([s, e, f]) => ({ startUs: sec(s), endUs: sec(e), factor: f })));
    },
  );

  it('a speed across a cut changes only what is played', () => {
    const slowed = setSpeed(layouts.cut5to7, { startUs: sec(4), endUs: sec(8) }, 0.5, duration);
    const map = new TimeMap(slowed, duration);
    // 1 s before the cut and 1 s after it, each at half speed: 4 s of picture for 2 s
    expect(map.editedDurationUs).toBe(sec(20));
    expect(map.sourceToEdited(sec(10))).toBe(sec(10));
    expect(map.mapClick(sec(7.5))).toBe(sec(7));
  });

  it.each([
    ['too slow', 0.2, [0, 1], /factor: speed outside/],
    ['too fast', 4.5, [0, 1], /factor: speed outside/],
    ['not a number', Number.NaN, [0, 1], /factor: speed outside/],
    ['zero', 0, [0, 1], /factor: speed outside/],
    ['an empty range', 2, [3, 3], /range: empty/],
    ['a range past the end', 2, [3, 30], /range.endUs/],
  ] as Array<[string, number, [number, number], RegExp]>)('refuses a speed: %s', (_, factor, [a, b], message) => {
    const before = frozen(edits([], [[0, 2, 2]]));
    expect(() => setSpeed(before, { startUs: sec(a), endUs: sec(b) }, factor, duration)).toThrow(message);
  });

  it('splits at the playhead into clips, in source time', () => {
    const split = splitAt(layouts.cut5to7, sec(8), duration); // plays source 10 s
    expect(split.splits).toEqual([sec(10)]);
    const again = splitAt(split, sec(3), duration);
    expect(again.splits).toEqual([sec(3), sec(10)]);
    const clips = clipsOf(new TimeMap(again, duration)).map((c) => [c.sourceStartUs, c.sourceEndUs, c.editedStartUs, c.editedEndUs]);
    expect(clips).toEqual([
      [0, sec(3), 0, sec(3)],
      [sec(3), sec(5), sec(3), sec(5)],
      [sec(7), sec(10), sec(5), sec(8)],
      [sec(10), sec(20), sec(8), sec(18)],
    ]);
    // the clip the playhead is on, as Delete would take it
    const map = new TimeMap(again, duration);
    expect([2, 3, 5, 7.9, 8, 18].map((e) => clipAt(map, sec(e)).sourceStartUs)).toEqual(
      [0, 3, 7, 7, 10, 10].map(sec),
    );
  });

  it.each([
    ['at the start', 0],
    ['at the end', 18],
    ['at the joint of a cut', 5],
    ['on an existing split', 1],
    ['past the end', 25],
  ])('a split %s changes nothing and adds no undo step', (_, editedS) => {
    const before = edits([[5, 7]], [], [0, 20], [1]);
    const after = splitAt(before, sec(editedS), duration);
    expect(after).toBe(before);
    expect(commit(startHistory(before), after).past).toHaveLength(0);
  });

  it('a delete takes the split points inside it along', () => {
    const before = edits([], [], [0, 20], [2, 4, 6, 9]);
    const after = deleteRange(before, { startUs: sec(4), endUs: sec(6) }, duration);
    expect(after.splits).toEqual([sec(2), sec(9)]);
  });

  it('a delete and a speed change each take one undo step', () => {
    let h = startHistory(layouts.cut5to7);
    h = commit(h, deleteRange(h.present, { startUs: sec(0), endUs: sec(1) }, duration));
    h = commit(h, setSpeed(h.present, { startUs: sec(10), endUs: sec(12) }, 2, duration));
    expect(h.past).toEqual([layouts.cut5to7, deleteRange(layouts.cut5to7, { startUs: 0, endUs: sec(1) }, duration)]);
  });
});

describe('stored cuts, speeds and splits', () => {
  const trim = { trimStartUs: 0, trimEndUs: duration };

  it('reads well-formed lists, missing lists as empty', () => {
    const stored = {
      cuts: [{ startUs: sec(5), endUs: sec(7) }, { startUs: sec(7), endUs: sec(8) }],
      speeds: [{ startUs: 0, endUs: sec(2), factor: 0.25 }, { startUs: sec(2), endUs: sec(3), factor: 4 }],
      splits: [sec(1), sec(10)],
    };
    expect(parseTimeEdits(stored, trim, duration)).toEqual({ ...trim, ...stored });
    expect(parseTimeEdits({}, trim, duration)).toEqual({ ...trim, cuts: [], speeds: [], splits: [] });
    // read straight from a project file's top object, whose other members it leaves alone
    const file = { version: 1, zoomSegments: [], trim: { startUs: 0, endUs: duration }, cuts: stored.cuts };
    expect(parseTimeEdits(file, trim, duration).cuts).toEqual(stored.cuts);
  });

  it.each([
    ['not an object', [], /project: not an object/],
    ['cuts not a list', { cuts: {} }, /cuts: not an array/],
    ['a cut not an object', { cuts: [5] }, /cuts\[0\]: not an object/],
    ['a fraction of a microsecond', { cuts: [{ startUs: 1.5, endUs: 9 }] }, /cuts\[0\].startUs: not a whole number/],
    ['a cut as text', { cuts: [{ startUs: '1', endUs: 9 }] }, /cuts\[0\].startUs/],
    ['an empty cut', { cuts: [{ startUs: 9, endUs: 9 }] }, /cuts\[0\]: empty/],
    ['a cut past the end', { cuts: [{ startUs: 9, endUs: duration + 1 }] }, /cuts\[0\].endUs: after the recording's end/],
    ['a negative cut', { cuts: [{ startUs: -1, endUs: 9 }] }, /cuts\[0\].startUs: before the recording/],
    ['overlapping cuts', { cuts: [{ startUs: 0, endUs: 9 }, { startUs: 8, endUs: 12 }] }, /cuts\[1\]: overlaps/],
    ['unsorted cuts', { cuts: [{ startUs: 10, endUs: 12 }, { startUs: 1, endUs: 2 }] }, /cuts\[1\]: overlaps/],
    ['cuts over everything', { cuts: [{ startUs: 0, endUs: duration }] }, /cuts: nothing of the recording/],
    ['a speed too fast', { speeds: [{ startUs: 0, endUs: 9, factor: 5 }] }, /speeds\[0\].factor: speed outside/],
    ['a speed too slow', { speeds: [{ startUs: 0, endUs: 9, factor: 0.1 }] }, /speeds\[0\].factor: speed outside/],
    ['a speed without a factor', { speeds: [{ startUs: 0, endUs: 9 }] }, /speeds\[0\].factor: not a number/],
    ['overlapping speeds', { speeds: [{ startUs: 0, endUs: 9, factor: 2 }, { startUs: 5, endUs: 12, factor: 2 }] }, /speeds\[1\]: overlaps/],
    ['a split at the start', { splits: [0] }, /splits\[0\]: not inside/],
    ['unsorted splits', { splits: [9, 3] }, /splits\[1\]: not after/],
    ['a repeated split', { splits: [9, 9] }, /splits\[1\]: not after/],
  ])('refuses %s with the place named', (_, stored, message) => {
    expect(() => parseTimeEdits(stored, trim, duration)).toThrow(message);
    expect(() => parseTimeEdits(stored, trim, duration)).toThrow(TimeEditError);
  });

  it('refuses cuts that leave nothing of the trimmed span, though the recording has more', () => {
    const stored = { cuts: [{ startUs: sec(2), endUs: sec(6) }] };
    expect(() => parseTimeEdits(stored, { trimStartUs: sec(3), trimEndUs: sec(5) }, duration)).toThrow(/nothing/);
    expect(() => new TimeMap(edits([[2, 6]], [], [3, 5]), duration)).toThrow(TimeEditError);
  });
});
