import { describe, expect, it } from 'vitest';
import { copyRegion } from '../../../studio/web/src/frame_pixels';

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
