import { describe, expect, it } from 'vitest';
import {
  estimatedExportBytes,
  exportBitrate,
  parseExportChoices,
} from '../../../studio/web/src/export_choices';

// What every stored text without GIF choices reads as for them.
const gifDefaults = { format: 'mp4', gifWidth: 640, gifFps: 15, gifLoop: true };

describe('export choices', () => {
  it.each([
    [null, 30, { ...gifDefaults, resolution: 'source', fps: 30, quality: 'standard' }],
    [null, 60, { ...gifDefaults, resolution: 'source', fps: 60, quality: 'standard' }],
    ['{"resolution":"720p","fps":60,"quality":"high"}', 30, { ...gifDefaults, resolution: '720p', fps: 60, quality: 'high' }],
    ['{"resolution":"4k","fps":24,"quality":"best"}', 30, { ...gifDefaults, resolution: '4k', fps: 30, quality: 'standard' }],
    ['{"resolution":"8k","fps":"60"}', 60, { ...gifDefaults, resolution: 'source', fps: 60, quality: 'standard' }],
    ['not json', 30, { ...gifDefaults, resolution: 'source', fps: 30, quality: 'standard' }],
    ['null', 30, { ...gifDefaults, resolution: 'source', fps: 30, quality: 'standard' }],
  ])('stored %s for a %i fps recording gives %j', (text, sourceFps, expected) => {
    expect(parseExportChoices(text, sourceFps)).toEqual(expected);
  });

  it.each([
    ['{"format":"gif","gifWidth":480,"gifFps":25,"gifLoop":false}', { format: 'gif', gifWidth: 480, gifFps: 25, gifLoop: false }],
    ['{"format":"webm","gifWidth":500,"gifFps":24,"gifLoop":"no"}', gifDefaults],
    ['{"format":"gif","gifWidth":"1280","gifFps":10}', { ...gifDefaults, format: 'gif', gifFps: 10 }],
  ])('stored GIF choices %s read as %j, the MP4 ones untouched', (text, expected) => {
    expect(parseExportChoices(text, 30)).toEqual({ resolution: 'source', fps: 30, quality: 'standard', ...gifDefaults, ...expected });
  });

  it.each([
    [1280, 720, 30, 'standard', 4_000_000], // the floor: text stays readable
    [1920, 1080, 30, 'standard', 7_464_960],
    [1920, 1080, 60, 'standard', 14_929_920],
    [1920, 1080, 60, 'small', 7_464_960],
    [1920, 1080, 60, 'high', 29_859_840],
    [3840, 2160, 60, 'standard', 40_000_000], // the ceiling
    [3840, 2160, 60, 'high', 80_000_000],
  ] as const)('%ix%i at %i fps, %s quality: %i bit/s', (w, h, fps, quality, rate) => {
    expect(exportBitrate(w, h, fps, quality)).toBe(rate);
  });

  it('estimates the file from the rate and the length', () => {
    expect(estimatedExportBytes(8_000_000, 10_000_000)).toBe(10_000_000);
    expect(estimatedExportBytes(4_000_000, 0)).toBe(0);
  });
});
