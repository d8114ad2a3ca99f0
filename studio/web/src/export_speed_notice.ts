// The export dialog's warning before a long, slow export: the encoder's speed is measured
// once per size and rate while the dialog is open and idle (export_speed.ts loads with the
// exporter, on first use), and the warning shows when that speed makes the export long.

import { useEffect, useState } from 'preact/hooks';
import type { ExportQuality } from './export_choices';

// Speeds measured in this page, by size, rate and quality: the encoder does not change.
const measured = new Map<string, number>();

// A recording shorter than this exports within a minute even at a tenth of real time; its
// encoder is not measured.
const shortestWorthMeasuringUs = 6_000_000;

export interface SlowExport {
  leastSeconds: number;
  realTimeRatio: number;
}

// The warning for an export of `lengthUs` at this size, rate and quality, or null. Measures
// only while `idle` (not while an export runs, whose encoder it would compete with).
export function useSlowExport(
  width: number,
  height: number,
  fps: number,
  quality: ExportQuality,
  lengthUs: number,
  idle: boolean,
): SlowExport | null {
  const key = `${width}x${height}@${fps}:${quality}`;
  const [msPerFrame, setMsPerFrame] = useState<{ key: string; ms: number } | null>(null);
  const known = measured.get(key);
  const worthMeasuring = lengthUs >= shortestWorthMeasuringUs;
  useEffect(() => {
    if (!idle || !worthMeasuring || measured.has(key) || typeof VideoEncoder === 'undefined') return;
    const abort = new AbortController();
    import('./export_speed')
      .then(({ measureEncoderMsPerFrame }) => measureEncoderMsPerFrame(width, height, fps, quality, abort.signal))
      .then((ms) => {
        measured.set(key, ms);
        if (!abort.signal.aborted) setMsPerFrame({ key, ms });
      })
      // Not measured (no such encoder, or the dialog moved on): no warning.
      .catch(() => undefined);
    return () => abort.abort();
  }, [key, idle, worthMeasuring]);
  const ms = known ?? (msPerFrame?.key === key ? msPerFrame.ms : null);
  if (ms === null || !worthMeasuring) return null;
  return slowExport(ms, Math.round((lengthUs / 1e6) * fps), fps);
}

// Below this share of real time the encoder alone is slow enough to warn about. Chromium's
// encoder runs at several times real time even at 1080p60 on two cores, and stays above this
// on a busy machine; Firefox's runs at a fifth to a third of it.
export const slowEncoderRatio = 0.5;

// Whether to warn before an export of `frames` frames at `fps`, with the encoder taking
// `msPerFrame` per frame: only when the encoder alone runs below slowEncoderRatio of real
// time and alone makes the export last past a minute. The export draws too, so the real
// wait is longer: `leastSeconds` is a lower bound.
export function slowExport(msPerFrame: number, frames: number, fps: number): SlowExport | null {
  if (!(msPerFrame > 0) || frames <= 0 || fps <= 0) return null;
  const leastSeconds = (frames * msPerFrame) / 1000;
  const realTimeRatio = 1000 / fps / msPerFrame;
  return realTimeRatio < slowEncoderRatio && leastSeconds > 60 ? { leastSeconds, realTimeRatio } : null;
}
