import { describe, expect, it } from 'vitest';
import { slowExport } from '../../../studio/web/src/export_speed_notice';

// The export dialog warns before an export only when the measured encoder runs below half
// real time and would alone keep the user waiting past a minute.
describe('slow export warning', () => {
  it.each([
    // Firefox's encoder at 1080p60 (some 60 ms a frame): a 30 s export takes 108 s or more.
    ['slow encoder, long export', 60, 1800, 60, { leastSeconds: 108, realTimeRatio: 1000 / 60 / 60 }],
    // The same encoder on 20 s of video: 72 s, still a warning.
    ['slow encoder, 20 s', 60, 1200, 60, { leastSeconds: 72, realTimeRatio: 1000 / 60 / 60 }],
    // The same encoder on 10 s: 36 s, no warning however slow the browser is.
    ['slow encoder, short export', 60, 600, 60, null],
    // Chromium's encoder (8 ms a frame) on an hour at 60 fps: long, but faster than real time.
    ['fast encoder, long export', 8, 216000, 60, null],
    // Slower than real time, but not by much: the whole export is slow mostly for other
    // reasons, and a busy machine can slow any encoder this far.
    ['encoder at 0.6× real time', 1000 / 60 / 0.6, 9000, 60, null],
    ['encoder at half real time', 1000 / 60 / 0.5, 9000, 60, null],
    ['encoder just below half real time', 1000 / 60 / 0.49, 9000, 60, { leastSeconds: (9000 * 1000) / 60 / 0.49 / 1000, realTimeRatio: 0.49 }],
    // Nothing measured, nothing to export.
    ['no measurement', 0, 1800, 60, null],
    ['no frames', 60, 0, 60, null],
  ] as const)('%s', (_name, msPerFrame, frames, fps, expected) => {
    const warning = slowExport(msPerFrame, frames, fps);
    if (expected === null) {
      expect(warning).toBeNull();
    } else {
      expect(warning).not.toBeNull();
      expect(warning!.leastSeconds).toBeCloseTo(expected.leastSeconds, 6);
      expect(warning!.realTimeRatio).toBeCloseTo(expected.realTimeRatio, 6);
    }
  });
});
