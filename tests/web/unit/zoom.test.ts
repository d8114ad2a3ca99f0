import { describe, expect, it } from 'vitest';
import type { ZoomSegment } from '../../../studio/web/src/project';
import { clampFocus, easeInOutCubic, segmentAmount, segmentFocus, segmentLeadUs, zoomAt } from '../../../studio/web/src/zoom';

function segment(overrides: Partial<ZoomSegment> = {}): ZoomSegment {
  return {
    id: 'auto-1',
    startUs: 1_000_000,
    endUs: 3_000_000,
    targetX: 0.4,
    targetY: 0.6,
    scale: 2,
    easeInMs: 400,
    easeOutMs: 500,
    source: 'auto',
    keyframes: [
      { tUs: 1_200_000, targetX: 0.4, targetY: 0.6 },
      { tUs: 2_200_000, targetX: 0.6, targetY: 0.4 },
    ],
    ...overrides,
  };
}

describe('zoom easing', () => {
  it.each([
    [999_999, 0],
    [1_000_000, 0],
    [1_200_000, 0.5],
    [1_400_000, 1],
    [2_000_000, 1],
    [2_500_000, 1],
    [2_750_000, 0.5],
    [2_999_999, 0],
    [3_000_000, 0],
  ])('at %i µs the segment is %f zoomed in', (tUs, amount) => {
    expect(segmentAmount(segment(), tUs)).toBeCloseTo(amount, 4);
  });

  it('eases in without ever going back', () => {
    let previous = 0;
    for (let t = 1_000_000; t <= 1_400_000; t += 10_000) {
      const a = segmentAmount(segment(), t);
      expect(a).toBeGreaterThanOrEqual(previous);
      previous = a;
    }
    expect(easeInOutCubic(-1)).toBe(0);
    expect(easeInOutCubic(2)).toBe(1);
  });

  it('shortens both easings of a segment shorter than the two together, in proportion', () => {
    const short = segment({ startUs: 0, endUs: 450_000 }); // 400 + 500 ms asked, 450 ms given
    expect(segmentAmount(short, 200_000)).toBeCloseTo(1, 6); // in-easing ends at 200 ms
    expect(segmentAmount(short, 100_000)).toBeCloseTo(0.5, 6);
    expect(segmentAmount(short, 325_000)).toBeCloseTo(0.5, 6); // out-easing over the last 250 ms
  });
});

describe('zoom focus', () => {
  it.each([
    [0, 0.4, 0.6],
    [1_200_000, 0.4, 0.6],
    [1_700_000, 0.5, 0.5],
    [2_200_000, 0.6, 0.4],
    [2_900_000, 0.6, 0.4],
  ])('at %i µs follows the keyframes to (%f, %f)', (tUs, x, y) => {
    const f = segmentFocus(segment(), tUs);
    expect(f.x).toBeCloseTo(x, 9);
    expect(f.y).toBeCloseTo(y, 9);
  });

  it('keeps the view inside the frame near its edges', () => {
    const edge = segment({ keyframes: [{ tUs: 1_000_000, targetX: 0.02, targetY: 0.99 }] });
    const z = zoomAt([edge], 2_000_000);
    expect(z.scale).toBe(2);
    expect(z.focusX).toBeCloseTo(0.25, 9);
    expect(z.focusY).toBeCloseTo(0.75, 9);
  });

  it('shows the whole frame outside every segment', () => {
    expect(zoomAt([segment()], 500_000)).toEqual({ scale: 1, focusX: 0.5, focusY: 0.5 });
    expect(zoomAt([], 2_000_000)).toEqual({ scale: 1, focusX: 0.5, focusY: 0.5 });
  });

  it('moves smoothly where two segments overlap', () => {
    const first = segment();
    const second = segment({
      id: 'auto-2',
      startUs: 2_880_000,
      endUs: 5_000_000,
      keyframes: [{ tUs: 3_020_000, targetX: 0.7, targetY: 0.7 }],
    });
    let previous = zoomAt([first, second], 2_700_000);
    for (let t = 2_700_000; t <= 3_400_000; t += 1000) {
      const z = zoomAt([first, second], t);
      expect(Math.abs(z.scale - previous.scale)).toBeLessThan(0.02);
      expect(Math.abs(z.focusX - previous.focusX)).toBeLessThan(0.02);
      previous = z;
    }
    expect(zoomAt([first, second], 3_500_000).focusX).toBeCloseTo(0.7, 9);
  });
});

describe('zoom timing', () => {
  // One segment from 1 s to 3 s; at 1.1 s it is a quarter of a 400 ms ease in, at 1.5 s
  // half of a 1 s ease in, and so on: the easings set when the zoom arrives and leaves.
  it.each([
    [400, 500, 1_100_000, easeInOutCubic(0.25)],
    [1000, 500, 1_100_000, easeInOutCubic(0.1)],
    [1000, 500, 1_500_000, 0.5],
    [0, 500, 1_000_000, 1],
    [400, 1500, 2_000_000, easeInOutCubic(1 / 1.5)],
    [400, 0, 2_999_999, 1],
  ])('ease in %i ms, out %i ms: at %i µs the zoom is %f in', (easeInMs, easeOutMs, tUs, amount) => {
    const s = segment({ easeInMs, easeOutMs });
    expect(segmentAmount(s, tUs)).toBeCloseTo(amount, 6);
    expect(zoomAt([s], tUs).scale).toBeCloseTo(1 + amount, 6);
  });

  it('measures the lead from the segment start to its first keyframe', () => {
    expect(segmentLeadUs(segment())).toBe(200_000);
    expect(segmentLeadUs(segment({ keyframes: [] }))).toBe(0);
    expect(segmentLeadUs(segment({ startUs: 1_300_000 }))).toBe(0);
  });
});

describe('a zoom that follows the cursor', () => {
  const cursor = (tUs: number) => ({ x: 0.1 + tUs / 10_000_000, y: 0.9 });
  it('takes its focus from the cursor instead of the keyframes once fully in', () => {
    const s = segment({ followCursor: true, scale: 2 });
    const z = zoomAt([s], 2_000_000, cursor);
    // 0.3 across is inside the clamp for 2x (0.25 to 0.75); 0.9 down is clamped to 0.75.
    expect(z.focusX).toBeCloseTo(0.3, 6);
    expect(z.focusY).toBeCloseTo(0.75, 6);
    expect(zoomAt([s], 2_100_000, cursor).focusX).toBeCloseTo(0.31, 6);
  });

  it('slides from the centre to the cursor while easing in, as a keyframed one does', () => {
    const s = segment({ followCursor: true });
    const amount = segmentAmount(s, 1_100_000);
    const z = zoomAt([s], 1_100_000, cursor);
    expect(z.focusX).toBeCloseTo(clampFocus(0.5 + (0.21 - 0.5) * amount, z.scale), 6);
  });

  it('keeps to its keyframes when off, or while there is no cursor yet', () => {
    const keyed = zoomAt([segment()], 2_000_000);
    expect(zoomAt([segment()], 2_000_000, cursor)).toEqual(keyed);
    expect(zoomAt([segment({ followCursor: true })], 2_000_000, () => null)).toEqual(keyed);
  });
});
