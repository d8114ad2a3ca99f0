import { describe, expect, it } from 'vitest';
import { FrameClock } from '../../../studio/web/src/frame_clock';
import { TimeMap, type TimeEdits } from '../../../studio/web/src/timemap';

const fps = 30;
const duration = 2_000_000; // 60 frames
// Frame k of the recording starts at k / fps, stored in whole microseconds as files do.
const frameStart = (k: number) => Math.round((k * 1e6) / fps);
const frames = Array.from({ length: 60 }, (_, k) => frameStart(k));

// Runs the clock as the export does, frame by frame in decoding order, and returns which
// recorded frame each output frame shows. `trim` and the lists are in recorded frames.
function shownFrames(
  cuts: Array<[number, number]> = [],
  speeds: Array<[number, number, number]> = [],
  trim: [number, number] = [0, 60],
): number[] {
  const edits: TimeEdits = {
    trimStartUs: frameStart(trim[0]),
    trimEndUs: frameStart(trim[1]),
    cuts: cuts.map(([a, b]) => ({ startUs: frameStart(a), endUs: frameStart(b) })),
    speeds: speeds.map(([a, b, factor]) => ({ startUs: frameStart(a), endUs: frameStart(b), factor })),
    splits: [],
  };
  // The editor's timeline keeps the whole recording; the trim picks the exported part.
  const map = new TimeMap({ ...edits, trimStartUs: 0, trimEndUs: duration }, duration);
  const clock = new FrameClock(map, edits.trimStartUs, edits.trimEndUs, fps);
  const shown: number[] = new Array(clock.framesTotal).fill(-1);
  const decoded = frames.filter((t) => t < edits.trimEndUs);
  let current = -1;
  for (let k = 0; k <= decoded.length; k++) {
    const indices = clock.takeBefore(k < decoded.length ? decoded[k] : null);
    for (const i of indices) shown[i] = current >= 0 ? current : k;
    current = k;
  }
  expect(clock.remaining).toBe(0);
  return shown;
}

const range = (from: number, to: number, step = 1) =>
  Array.from({ length: Math.round((to - from) / step) }, (_, i) => from + Math.floor(i * step));

describe('which recorded frame each exported frame shows', () => {
  it.each<[string, number[], number[]]>([
    ['untouched: each frame once', shownFrames(), range(0, 60)],
    ['trimmed: from the trim on', shownFrames([], [], [3, 57]), range(3, 57)],
    ['cut: the cut frames are left out', shownFrames([[10, 25]]), [...range(0, 10), ...range(25, 60)]],
    ['twice as fast: every other frame', shownFrames([], [[0, 60, 2]]), range(0, 60, 2)],
    ['four times as fast in part', shownFrames([], [[20, 40, 4]]), [...range(0, 20), ...range(20, 40, 4), ...range(40, 60)]],
    ['half as fast: each frame twice', shownFrames([], [[0, 10, 0.5]]), [...range(0, 10, 0.5), ...range(10, 60)]],
    ['a quarter as fast: each frame four times', shownFrames([], [[50, 60, 0.25]]), [...range(0, 50), ...range(50, 60, 0.25)]],
    [
      'a cut inside a sped-up, trimmed span',
      shownFrames([[20, 30]], [[10, 40, 2]], [6, 50]),
      [...range(6, 10), ...range(10, 20, 2), ...range(30, 40, 2), ...range(40, 50)],
    ],
  ])('%s', (_name, shown, expected) => {
    expect(shown).toEqual(expected);
  });

  it('counts the frames of the edited length at the recording\'s rate', () => {
    const map = new TimeMap(
      { trimStartUs: 0, trimEndUs: duration, cuts: [{ startUs: 500_000, endUs: 1_000_000 }], speeds: [{ startUs: 1_000_000, endUs: 2_000_000, factor: 2 }], splits: [] },
      duration,
    );
    // 0.5 s kept at 1x, 1 s at 2x: 1 s of video.
    expect(new FrameClock(map, 0, duration, fps).framesTotal).toBe(30);
    expect(new FrameClock(map, 0, duration, 60).framesTotal).toBe(60);
    // Trimmed to [0.25 s, 1.5 s): 0.25 s + 0.25 s.
    expect(new FrameClock(map, 250_000, 1_500_000, fps).framesTotal).toBe(15);
  });
});
