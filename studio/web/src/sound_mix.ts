// The edited timeline's sound: the recording's tracks, each at its own volume (or muted),
// summed, then laid along the edited time the way the picture is: cut spans left out, sped
// up or slowed down spans played at their speed. The preview and the export both pull their
// sound from a SoundStream, so what is heard while editing is what is exported.
//
// Speed changes keep the pitch: a voice at 1.5× sounds like the same voice talking faster,
// not a higher one. The stretch is a WSOLA (overlap-add of windowed grains, each taken where
// it best continues the one before). Between half and twice the speed this stays clear;
// beyond that it turns to a smeared stutter, so spans played slower than half or faster
// than twice the speed are silent, which is what a fast-forwarded stretch usually wants.
//
// Everything is in frames of 48 kHz stereo, the recorder's format. A stream is made at an
// instant of the edited time and gives out the sound from there in pieces of any length;
// cutting the same stretch into different pieces gives exactly the same samples, so chunk
// boundaries never click or leave a gap.

import type { TimeMap, TimePiece } from './timemap';

export const soundRate = 48000;
export const soundChannels = 2;
// Spans played at speeds outside this range are silent.
export const audibleSpeed = { min: 0.5, max: 2 } as const;
export const maxTrackVolume = 2;

// Planar stereo frames.
export type Stereo = [Float32Array<ArrayBuffer>, Float32Array<ArrayBuffer>];

// The recording's sound: frames [start, start + count) of the source at soundRate; silence
// where there is none (before its start, after its end).
export interface SoundReader {
  read(startFrame: number, count: number): Promise<Stereo>;
}

export function silence(count: number): Stereo {
  return [new Float32Array(count), new Float32Array(count)];
}

// How loud one track plays: muted is silent, the volume is clamped to 0..maxTrackVolume.
export interface TrackLevel {
  volume: number;
  muted: boolean;
}

export function trackGain(level: TrackLevel): number {
  if (level.muted || !Number.isFinite(level.volume)) return 0;
  return Math.min(maxTrackVolume, Math.max(0, level.volume));
}

// The tracks summed at their gains; a track at gain 0 is not read at all. The sum is held
// inside -1..1, so two loud tracks turned up clip instead of wrapping in the encoder.
export class MixedReader implements SoundReader {
  private readonly audible: Array<{ reader: SoundReader; gain: number }>;

  constructor(tracks: ReadonlyArray<{ reader: SoundReader; level: TrackLevel }>) {
    this.audible = tracks.map((t) => ({ reader: t.reader, gain: trackGain(t.level) })).filter((t) => t.gain > 0);
  }

  get silent(): boolean {
    return this.audible.length === 0;
  }

  async read(startFrame: number, count: number): Promise<Stereo> {
    const out = silence(count);
    for (const { reader, gain } of this.audible) {
      const part = await reader.read(startFrame, count);
      for (let c = 0; c < soundChannels; c++) {
        const o = out[c];
        const p = part[c];
        for (let i = 0; i < count; i++) o[i] += p[i] * gain;
      }
    }
    for (const o of out) for (let i = 0; i < count; i++) o[i] = o[i] > 1 ? 1 : o[i] < -1 ? -1 : o[i];
    return out;
  }
}

// A piece of the timeline in frames: edited frames [editedStart, editedEnd) play the source
// from sourceStart on at `factor`.
export interface SoundPiece {
  editedStart: number;
  editedEnd: number;
  sourceStart: number;
  factor: number;
  // Whether the piece joins another at its start or end (a cut, a speed change): there
  // the sound fades over a few milliseconds, so the jump does not click.
  fadeIn: boolean;
  fadeOut: boolean;
}

const usToFrames = (us: number) => Math.round((us * soundRate) / 1e6);

export function soundPieces(pieces: readonly TimePiece[]): SoundPiece[] {
  return pieces
    .map((p, i) => ({
      editedStart: usToFrames(p.editedStartUs),
      editedEnd: usToFrames(p.editedEndUs),
      sourceStart: usToFrames(p.sourceStartUs),
      factor: p.factor,
      fadeIn: i > 0 && pieces[i - 1].sourceEndUs !== p.sourceStartUs,
      fadeOut: i + 1 < pieces.length && pieces[i + 1].sourceStartUs !== p.sourceEndUs,
    }))
    .map((p, i, all) => ({
      ...p,
      // A speed change inside kept time joins a plain copy to a stretch: faded too.
      fadeIn: p.fadeIn || (i > 0 && all[i - 1].factor !== p.factor),
      fadeOut: p.fadeOut || (i + 1 < all.length && all[i + 1].factor !== p.factor),
    }))
    .filter((p) => p.editedEnd > p.editedStart);
}

// 5 ms at each joint.
export const jointFadeFrames = 240;

export function isAudible(factor: number): boolean {
  return factor >= audibleSpeed.min && factor <= audibleSpeed.max;
}

// ---- Time-stretch ---------------------------------------------------------------------------

export const grainFrames = 1024;
export const grainHop = grainFrames / 2;
// How far a grain may move from its nominal place to continue the one before.
export const searchFrames = 256;

// A periodic Hann window: at half overlap its copies sum to exactly one.
const window = (() => {
  const w = new Float32Array(grainFrames);
  for (let i = 0; i < grainFrames; i++) w[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / grainFrames);
  return w;
})();

// Plays source frames from `sourceStart` at `factor` times the speed, keeping the pitch,
// from the piece's output frame `from` on; out() must be asked for in order.
export class Stretcher {
  private grain: number; // the next grain to add, by index; grain k starts at output k·hop
  private previousSource = 0; // where the last grain was taken from, relative to sourceStart
  private hasPrevious = false;
  private accum = new Float32Array(0); // channel-interleaved sums from accumStart on
  private accumStart: number; // output frame of accum[0]
  private completeTo: number; // output frames before this have all their grains added

  constructor(
    private readonly reader: SoundReader,
    private readonly sourceStart: number,
    private readonly factor: number,
    from: number,
  ) {
    // The grain before the first one that reaches `from` is added too, so the windows sum
    // to one from the first frame given out.
    this.grain = Math.floor(from / grainHop) - 1;
    this.accumStart = this.grain * grainHop;
    this.completeTo = this.accumStart;
  }

  // Output frames [start, start + count) of the piece; `start` continues the last call.
  async out(start: number, count: number): Promise<Stereo> {
    const end = start + count;
    while (this.completeTo < end) await this.addGrain();
    const result = silence(count);
    for (let i = 0; i < count; i++) {
      const at = (start + i - this.accumStart) * 2;
      result[0][i] = this.accum[at];
      result[1][i] = this.accum[at + 1];
    }
    // What was given out is not needed again.
    const drop = end - this.accumStart;
    this.accum = this.accum.slice(drop * 2);
    this.accumStart = end;
    return result;
  }

  private async addGrain(): Promise<void> {
    const k = this.grain++;
    const nominal = Math.round(k * grainHop * this.factor);
    let taken = nominal;
    if (this.hasPrevious) {
      // The natural continuation of the last grain is compared with every candidate.
      const natural = await this.reader.read(this.sourceStart + this.previousSource + grainHop, grainFrames);
      const lo = nominal - searchFrames;
      const area = await this.reader.read(this.sourceStart + lo, grainFrames + 2 * searchFrames);
      taken = lo + bestOffset(natural, area);
    }
    this.previousSource = taken;
    this.hasPrevious = true;
    const source = await this.reader.read(this.sourceStart + taken, grainFrames);
    const outStart = k * grainHop;
    const needed = (outStart + grainFrames - this.accumStart) * 2;
    if (this.accum.length < needed) {
      const grown = new Float32Array(Math.max(needed, this.accum.length * 2));
      grown.set(this.accum);
      this.accum = grown;
    }
    const base = (outStart - this.accumStart) * 2;
    for (let i = 0; i < grainFrames; i++) {
      this.accum[base + i * 2] += source[0][i] * window[i];
      this.accum[base + i * 2 + 1] += source[1][i] * window[i];
    }
    this.completeTo = outStart + grainHop;
  }
}

// The offset into `area` whose grain best matches `natural` (both channels summed), by
// normalised cross-correlation over every second frame and every second offset.
function bestOffset(natural: Stereo, area: Stereo): number {
  const n = grainFrames;
  const mono = new Float32Array(area[0].length);
  for (let i = 0; i < mono.length; i++) mono[i] = area[0][i] + area[1][i];
  const want = new Float32Array(n);
  for (let i = 0; i < n; i++) want[i] = natural[0][i] + natural[1][i];
  let best = searchFrames;
  let bestScore = -Infinity;
  for (let offset = 0; offset <= 2 * searchFrames; offset += 2) {
    let dot = 0;
    let energy = 1e-9;
    for (let i = 0; i < n; i += 2) {
      const v = mono[offset + i];
      dot += v * want[i];
      energy += v * v;
    }
    const score = dot / Math.sqrt(energy);
    if (score > bestScore) {
      bestScore = score;
      best = offset;
    }
  }
  return best;
}

// ---- The stream -----------------------------------------------------------------------------

// The edited timeline's sound from edited frame `from` on (0 is the map's edited start).
export class SoundStream {
  private readonly pieces: SoundPiece[];
  private position: number;
  private stretchers = new Map<number, { stretcher: Stretcher; next: number }>();

  constructor(
    map: TimeMap,
    private readonly reader: SoundReader,
    fromUs: number,
  ) {
    this.pieces = soundPieces(map.pieces);
    this.position = usToFrames(fromUs);
  }

  // Where the next frame given out is, in edited frames.
  get frame(): number {
    return this.position;
  }

  // The next `count` frames; past the timeline's end they are silent.
  async next(count: number): Promise<Stereo> {
    const out = silence(count);
    const start = this.position;
    const end = start + count;
    for (let index = 0; index < this.pieces.length; index++) {
      const p = this.pieces[index];
      const a = Math.max(start, p.editedStart);
      const b = Math.min(end, p.editedEnd);
      if (b <= a) continue;
      const part = await this.pieceFrames(index, a - p.editedStart, b - a);
      fade(part, p, a - p.editedStart);
      out[0].set(part[0], a - start);
      out[1].set(part[1], a - start);
    }
    this.position = end;
    // Stretchers of pieces left behind are let go of.
    for (const index of [...this.stretchers.keys()]) if (this.pieces[index].editedEnd <= end) this.stretchers.delete(index);
    return out;
  }

  private async pieceFrames(index: number, offset: number, count: number): Promise<Stereo> {
    const p = this.pieces[index];
    if (p.factor === 1) return this.reader.read(p.sourceStart + offset, count);
    if (!isAudible(p.factor)) return silence(count);
    let running = this.stretchers.get(index);
    if (!running || running.next !== offset) {
      running = { stretcher: new Stretcher(this.reader, p.sourceStart, p.factor, offset), next: offset };
      this.stretchers.set(index, running);
    }
    running.next = offset + count;
    return running.stretcher.out(offset, count);
  }
}

function fade(part: Stereo, piece: SoundPiece, offset: number): void {
  const length = piece.editedEnd - piece.editedStart;
  const ramp = Math.min(jointFadeFrames, Math.floor(length / 2));
  if (ramp === 0) return;
  for (let i = 0; i < part[0].length; i++) {
    const at = offset + i;
    let gain = 1;
    if (piece.fadeIn && at < ramp) gain = (at + 0.5) / ramp;
    if (piece.fadeOut && length - at <= ramp) gain = Math.min(gain, (length - at - 0.5) / ramp);
    if (gain < 1) {
      part[0][i] *= gain;
      part[1][i] *= gain;
    }
  }
}
