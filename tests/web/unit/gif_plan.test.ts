import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyPalette, quantize } from 'gifenc';
import { parseProject, type Project } from '../../../studio/web/src/project';
import {
  changedRect,
  estimatedGifBytes,
  gifFrameDelayCs,
  gifSize,
  gifWidthChoices,
  needsNewPalette,
  paletteError,
} from '../../../studio/web/src/gif_plan';

const golden = parseProject(readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8'));

function withSource(project: Project, width: number, height: number, aspectRatio = 'source'): Project {
  return { ...project, source: { ...project.source, width, height }, style: { ...project.style, aspectRatio } };
}

describe('GIF size', () => {
  it.each([
    [1920, 1080, 'source', 640, 640, 360],
    [1920, 1080, 'source', 1280, 1280, 720],
    [1280, 720, '9:16', 480, 480, 854], // the output's shape, not the recording's
    [1280, 720, '1:1', 960, 720, 720], // never wider than the output at its own size
    [800, 600, 'source', 1280, 800, 600],
    [1366, 768, 'source', 480, 480, 270],
  ] as const)('%ix%i at %s, width %i gives %ix%i', (w, h, aspect, choice, gw, gh) => {
    expect(gifSize(withSource(golden, w, h, aspect), choice)).toEqual({ width: gw, height: gh });
  });

  it('offers each size once, capped by the output', () => {
    expect(gifWidthChoices(withSource(golden, 1920, 1080))).toEqual([1280, 960, 640, 480]);
    expect(gifWidthChoices(withSource(golden, 800, 600))).toEqual([1280, 640, 480]);
    expect(gifWidthChoices(withSource(golden, 400, 300))).toEqual([1280]);
  });
});

describe('GIF frame delays', () => {
  it.each([10, 15, 25])('one second of frames at %i fps lasts exactly one second', (fps) => {
    const delays = Array.from({ length: fps * 4 }, (_, i) => gifFrameDelayCs(i, fps));
    expect(delays.reduce((a, b) => a + b, 0)).toBe(400);
    expect(Math.max(...delays) - Math.min(...delays)).toBeLessThanOrEqual(1);
  });

  it('steps 15 fps as 7, 6, 7 hundredths', () => {
    expect([0, 1, 2, 3, 4, 5].map((i) => gifFrameDelayCs(i, 15))).toEqual([7, 6, 7, 7, 6, 7]);
  });
});

describe('GIF size estimate', () => {
  it.each([
    // width, height, fps, seconds, bytes
    [640, 360, 15, 10, 841_152],
    [1280, 720, 15, 10, 3_004_608],
    [640, 360, 10, 10, 570_752],
    [480, 270, 15, 0, 20_240], // the first frame alone
  ])('%ix%i at %i fps for %i s: %i bytes', (w, h, fps, seconds, bytes) => {
    expect(estimatedGifBytes(w, h, fps, seconds * 1e6)).toBe(bytes);
  });

  // GIFs the export made of the benchmark's fixture (10 s, three zooms, 15 fps): the
  // estimate is never below them, and less than twice as much.
  it.each([
    [1280, 720, 1_600_944],
    [640, 360, 678_709],
  ])('%ix%i: within twice the %i bytes measured', (w, h, measured) => {
    const estimate = estimatedGifBytes(w, h, 15, 10e6);
    expect(estimate).toBeGreaterThanOrEqual(measured);
    expect(estimate).toBeLessThan(2 * measured);
  });

  it('grows with the width, the rate and the length', () => {
    const base = estimatedGifBytes(640, 360, 15, 10e6);
    expect(estimatedGifBytes(960, 540, 15, 10e6)).toBeGreaterThan(base);
    expect(estimatedGifBytes(640, 360, 25, 10e6)).toBeGreaterThan(base);
    expect(estimatedGifBytes(640, 360, 15, 20e6)).toBeGreaterThan(base);
  });
});

describe('palette per scene', () => {
  it.each([
    // error now, error when the palette was made, new palette?
    [0, 0, false],
    [40, 0, false], // a little worse than a perfect fit: below what one sees
    [49, 0, true],
    [90, 50, false], // within twice the scene's own error
    [110, 50, true],
    [250, 200, false],
    [301, 200, true], // visible banding whatever the scene's error
  ])('error %i against %i at the palette: new palette %s', (now, atPalette, expected) => {
    expect(needsNewPalette(now, atPalette)).toBe(expected);
  });

  // A picture of flat areas in the given colours, like a window of an app.
  function picture(colours: number[][], width = 64, height = 32, shift = 0): Uint8Array {
    const rgba = new Uint8Array(width * height * 4);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const c = colours[Math.floor(((x + shift) % width) / (width / colours.length))];
        rgba.set([c[0], c[1], c[2], 255], (y * width + x) * 4);
      }
    }
    return rgba;
  }
  const light = [[250, 250, 250], [30, 30, 30], [40, 120, 220], [230, 230, 235]];
  const dark = [[20, 22, 30], [200, 60, 60], [60, 200, 90], [240, 200, 40]];

  it('keeps the palette while the picture moves, makes one when the colours change', () => {
    const first = picture(light);
    const palette = quantize(first, 256);
    const atPalette = paletteError(first, applyPalette(first, palette), palette, 1);
    const moved = picture(light, 64, 32, 13);
    const other = picture(dark);
    const errorOf = (rgba: Uint8Array) => paletteError(rgba, applyPalette(rgba, palette), palette, 1);
    expect(needsNewPalette(errorOf(moved), atPalette)).toBe(false);
    expect(needsNewPalette(errorOf(other), atPalette)).toBe(true);
  });

  it('measures the squared colour error over the sampled pixels', () => {
    const rgba = new Uint8Array([10, 20, 30, 255, 0, 0, 0, 255]);
    const palette = [[10, 20, 30], [3, 4, 0]];
    expect(paletteError(rgba, new Uint8Array([0, 1]), palette, 1)).toBe((0 + 9 + 16) / 2);
    expect(paletteError(rgba, new Uint8Array([0, 1]), palette, 2)).toBe(0);
  });
});

describe('changed rectangle', () => {
  const width = 8;
  const height = 6;
  const blank = () => new Uint8Array(width * height * 4);
  const touched = (points: Array<[number, number]>) => {
    const rgba = blank();
    for (const [x, y] of points) rgba[(y * width + x) * 4 + 1] = 9;
    return rgba;
  };
  it.each([
    ['nothing', [], null],
    ['one pixel', [[3, 2]], { x: 3, y: 2, width: 1, height: 1 }],
    ['two corners', [[0, 5], [7, 0]], { x: 0, y: 0, width: 8, height: 6 }],
    ['a middle block', [[2, 1], [5, 3], [4, 4]], { x: 2, y: 1, width: 4, height: 4 }],
    ['the last column', [[7, 3], [7, 4]], { x: 7, y: 3, width: 1, height: 2 }],
  ] as Array<[string, Array<[number, number]>, unknown]>)('%s', (_name, points, expected) => {
    expect(changedRect(blank(), touched(points), width, height)).toEqual(expected);
  });
});
