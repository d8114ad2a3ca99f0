import { describe, expect, it } from 'vitest';
import { copyRegion, FasterWay, type PixelWay } from '../../../studio/web/src/frame_pixels';

// The part of a decoded frame converted for drawing a crop: it must hold the whole crop and
// two pixels around it where the picture has them (so the scaled edges filter from real
// neighbours), start on even pixels as 4:2:0 frames require, and stay inside the picture.
describe('copy region', () => {
  it.each([
    ['whole 1080p frame', { x: 0, y: 0, w: 1920, h: 1080 }, 1920, 1080, { x: 0, y: 0, w: 1920, h: 1080 }],
    ['zoomed crop', { x: 826.1, y: 162.3, w: 1037.8, h: 583.8 }, 1920, 1080, { x: 824, y: 160, w: 1042, h: 590 }],
    ['crop on the bottom right corner', { x: 1001, y: 501, w: 919, h: 579 }, 1920, 1080, { x: 998, y: 498, w: 922, h: 582 }],
    ['crop on an odd-sized picture', { x: 0, y: 0, w: 1366, h: 769 }, 1366, 769, { x: 0, y: 0, w: 1366, h: 769 }],
    ['crop thinner than a pixel', { x: 10.2, y: 10.2, w: 0.3, h: 0.3 }, 64, 64, { x: 8, y: 8, w: 6, h: 6 }],
  ])('%s', (_name, crop, width, height, expected) => {
    const region = copyRegion(crop, width, height);
    expect(region).toEqual(expected);
    expect(region.x % 2).toBe(0);
    expect(region.y % 2).toBe(0);
    expect(region.x).toBeLessThanOrEqual(Math.max(0, crop.x - 2));
    expect(region.y).toBeLessThanOrEqual(Math.max(0, crop.y - 2));
    expect(region.x + region.w).toBeGreaterThanOrEqual(Math.min(width, crop.x + crop.w + 2));
    expect(region.y + region.h).toBeGreaterThanOrEqual(Math.min(height, crop.y + crop.h + 2));
    expect(region.x + region.w).toBeLessThanOrEqual(width);
    expect(region.y + region.h).toBeLessThanOrEqual(height);
  });
});

// The export times both ways of getting a frame's pixels on its first frames and keeps the
// faster. `cost` gives each way's time for the n-th frame drawn that way.
function run(way: FasterWay, cost: (w: PixelWay, n: number) => number, frames: number): PixelWay[] {
  const used: PixelWay[] = [];
  const count = { convert: 0, direct: 0 };
  for (let i = 0; i < frames; i++) {
    const w = way.next();
    used.push(w);
    way.record(w, cost(w, count[w]++));
  }
  return used;
}

describe('faster way', () => {
  it.each([
    // Chromium: copyTo converts in a few milliseconds, drawing the frame takes a hundred.
    ['copyTo much faster', { convert: 12, direct: 130 }, 'convert', 4],
    // Firefox: drawing the frame itself costs a third of a conversion.
    ['drawing much faster', { convert: 160, direct: 50 }, 'direct', 4],
    // Close times: three samples each before choosing.
    ['close, drawing a little faster', { convert: 30, direct: 27 }, 'direct', 8],
    ['close, copyTo a little faster', { convert: 27, direct: 30 }, 'convert', 8],
    ['twice as fast is not yet sure', { convert: 100, direct: 50 }, 'direct', 8],
  ] as const)('%s', (_name, ms, expected, framesToDecide) => {
    // The first frame each way is slow (setting up) and is not counted.
    const way = new FasterWay(true);
    const used = run(way, (w, n) => (n === 0 ? 1000 : ms[w]), 20);
    expect(used.slice(0, 2)).toEqual(['convert', 'direct']);
    expect(way.decided).toBe(expected);
    expect(used.slice(framesToDecide).every((w) => w === expected)).toBe(true);
    expect(used[framesToDecide - 1]).toBe('direct');
  });

  it('a set-up frame that is slow does not decide', () => {
    // Converting is slow only on its first frame; without leaving it out, drawing would win.
    const way = new FasterWay(true);
    run(way, (w, n) => (w === 'convert' ? (n === 0 ? 900 : 10) : 40), 10);
    expect(way.decided).toBe('convert');
  });

  it('a frame slowed by other work does not decide', () => {
    // Drawing is faster, but its first timed frame waited for the processor.
    const way = new FasterWay(true);
    run(way, (w, n) => (n === 0 ? 1000 : w === 'convert' ? 150 : n === 1 ? 400 : 50), 12);
    expect(way.decided).toBe('direct');
  });

  it('only draws the frame where copyTo cannot convert', () => {
    const way = new FasterWay(false);
    expect(run(way, () => 5, 8)).toEqual(Array(8).fill('direct'));
    expect(way.decided).toBe('direct');
  });
});
