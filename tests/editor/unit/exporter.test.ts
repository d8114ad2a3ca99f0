import { describe, expect, it } from 'vitest';
import { avcCodecCandidates, avcLevelFor } from '../../../studio/editor/src/exporter';

describe('H.264 level', () => {
  it.each([
    [1280, 720, 30, 0x1f],
    [1280, 720, 60, 0x20],
    [1920, 1080, 30, 0x28],
    [1920, 1080, 60, 0x2a],
    [2560, 1440, 60, 0x33],
    [3840, 2160, 60, 0x34],
  ])('%ix%i at %i fps needs level 0x%s', (w, h, fps, level) => {
    expect(avcLevelFor(w, h, fps)).toBe(level);
  });
  it('tries High, then Main, then Baseline', () => {
    expect(avcCodecCandidates(1920, 1080, 60)).toEqual(['avc1.64002a', 'avc1.4d002a', 'avc1.42e02a']);
  });
});
