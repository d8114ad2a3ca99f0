// The choices of an export: MP4 or animated GIF, and for each its size, frame rate and
// quality or looping. They are kept in the page's local storage, so the next export (of any
// session, in this browser) starts from the last one's choices.

import { gifFpsChoices, gifWidths, type GifFps, type GifWidth } from './gif_plan';
import type { ExportResolution } from './render';

export const exportResolutions: readonly ExportResolution[] = ['source', '4k', '1080p', '720p'];
export const exportFpsChoices = [30, 60] as const;
export type ExportFps = (typeof exportFpsChoices)[number];
export const exportQualities = ['small', 'standard', 'high'] as const;
export type ExportQuality = (typeof exportQualities)[number];

export const exportFormats = ['mp4', 'gif'] as const;
export type ExportFormat = (typeof exportFormats)[number];

export interface ExportChoices {
  format: ExportFormat;
  resolution: ExportResolution;
  fps: ExportFps;
  quality: ExportQuality;
  gifWidth: GifWidth;
  gifFps: GifFps;
  gifLoop: boolean;
}

export const exportChoicesKey = 'veltrano.exportChoices';

// The frame rate closest to the recording's own, so a 30 fps recording is not doubled
// unless asked for.
export function defaultExportFps(sourceFps: number): ExportFps {
  return sourceFps > 45 ? 60 : 30;
}

// Reads stored choices; anything missing or unknown falls back to the defaults (choices
// stored before GIFs could be made read as an MP4 export with the GIF defaults).
export function parseExportChoices(text: string | null, sourceFps: number): ExportChoices {
  const fallback: ExportChoices = {
    format: 'mp4',
    resolution: 'source',
    fps: defaultExportFps(sourceFps),
    quality: 'standard',
    gifWidth: 640,
    gifFps: 15,
    gifLoop: true,
  };
  if (!text) return fallback;
  let stored: Record<string, unknown>;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return fallback;
    stored = value as Record<string, unknown>;
  } catch {
    return fallback;
  }
  const oneOf = <T,>(choices: readonly T[], value: unknown, otherwise: T): T =>
    (choices as readonly unknown[]).includes(value) ? (value as T) : otherwise;
  return {
    format: oneOf(exportFormats, stored.format, fallback.format),
    resolution: (exportResolutions as readonly unknown[]).includes(stored.resolution) ? (stored.resolution as ExportResolution) : fallback.resolution,
    fps: (exportFpsChoices as readonly unknown[]).includes(stored.fps) ? (stored.fps as ExportFps) : fallback.fps,
    quality: (exportQualities as readonly unknown[]).includes(stored.quality) ? (stored.quality as ExportQuality) : fallback.quality,
    gifWidth: oneOf(gifWidths, stored.gifWidth, fallback.gifWidth),
    gifFps: oneOf(gifFpsChoices, stored.gifFps, fallback.gifFps),
    gifLoop: typeof stored.gifLoop === 'boolean' ? stored.gifLoop : fallback.gifLoop,
  };
}

// How much of the standard rate each quality spends.
const qualityFactor: Record<ExportQuality, number> = { small: 0.5, standard: 1, high: 2 };

// Screen recordings are mostly sharp text and flat colour; the standard rate keeps text
// crisp, the smaller one halves the file, the higher one doubles it for fine detail.
export function exportBitrate(width: number, height: number, fps: number, quality: ExportQuality = 'standard'): number {
  const standard = Math.max(4_000_000, Math.min(40_000_000, width * height * fps * 0.12));
  return Math.round(standard * qualityFactor[quality]);
}

// About how large the MP4 will be: the encoder keeps close to its rate over a whole file.
export function estimatedExportBytes(bitrate: number, lengthUs: number): number {
  return Math.round((bitrate * lengthUs) / 1e6 / 8);
}
