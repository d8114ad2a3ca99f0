import { describe, expect, it } from 'vitest';
import {
  jointFadeFrames,
  MixedReader,
  soundPieces,
  soundRate,
  SoundStream,
  trackGain,
  type SoundReader,
  type Stereo,
} from '../../../studio/web/src/sound_mix';
import { TimeMap, type TimeEdits } from '../../../studio/web/src/timemap';

const sec = (s: number) => Math.round(s * 1_000_000);
const frames = (s: number) => Math.round(s * soundRate);

// A recording whose every frame says where it is: left = frame index, right = -index, so a
// frame given out names the source frame it came from.
class IndexReader implements SoundReader {
  reads = 0;
  constructor(private readonly length = Infinity) {}
  async read(start: number, count: number): Promise<Stereo> {
    this.reads++;
    const l = new Float32Array(count);
    const r = new Float32Array(count);
    for (let i = 0; i < count; i++) {
      const at = start + i;
      if (at < 0 || at >= this.length) continue;
      l[i] = at;
      r[i] = -at;
    }
    return [l, r];
  }
}

// A sine tone, or a constant level per channel.
class ToneReader implements SoundReader {
  constructor(private readonly hz: number, private readonly amplitude = 0.5) {}
  async read(start: number, count: number): Promise<Stereo> {
    const l = new Float32Array(count);
    for (let i = 0; i < count; i++) l[i] = this.amplitude * Math.sin((2 * Math.PI * this.hz * (start + i)) / soundRate);
    return [l, l.slice()];
  }
}

class LevelReader implements SoundReader {
  constructor(private readonly left: number, private readonly right: number) {}
  async read(_start: number, count: number): Promise<Stereo> {
    return [new Float32Array(count).fill(this.left), new Float32Array(count).fill(this.right)];
  }
}

const timeEdits = (
  lengthS: number,
  cuts: Array<[number, number]> = [],
  speeds: Array<[number, number, number]> = [],
  trim: [number, number] = [0, lengthS],
): TimeEdits => ({
  trimStartUs: sec(trim[0]),
  trimEndUs: sec(trim[1]),
  cuts: cuts.map(([a, b]) => ({ startUs: sec(a), endUs: sec(b) })),
  speeds: speeds.map(([a, b, factor]) => ({ startUs: sec(a), endUs: sec(b), factor })),
  splits: [],
});

async function render(map: TimeMap, reader: SoundReader, fromUs: number, chunks: number[]): Promise<Stereo> {
  const stream = new SoundStream(map, reader, fromUs);
  const total = chunks.reduce((a, b) => a + b, 0);
  const out: Stereo = [new Float32Array(total), new Float32Array(total)];
  let at = 0;
  for (const n of chunks) {
    const part = await stream.next(n);
    out[0].set(part[0], at);
    out[1].set(part[1], at);
    at += n;
  }
  return out;
}

// The frequency of a tone by its rising zero crossings.
function frequency(samples: Float32Array): number {
  const crossings: number[] = [];
  for (let i = 1; i < samples.length; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i - samples[i] / (samples[i] - samples[i - 1]));
  }
  return ((crossings.length - 1) * soundRate) / (crossings[crossings.length - 1] - crossings[0]);
}

function rms(samples: Float32Array): number {
  let sum = 0;
  for (const v of samples) sum += v * v;
  return Math.sqrt(sum / samples.length);
}

describe('the sound of the edited timeline', () => {
  it.each([
    // [what, edits, edited second asked for, source second expected]
    ['plain', timeEdits(10), 2.5, 2.5],
    ['after a cut', timeEdits(10, [[1, 3]]), 2.5, 4.5],
    ['trimmed start', timeEdits(10, [], [], [2, 8]), 0.5, 2.5],
    ['trimmed and cut', timeEdits(10, [[4, 5]], [], [2, 8]), 3, 6],
    ['after a doubled span', timeEdits(10, [], [[1, 3, 2]]), 2.5, 3.5],
    ['after a halved span', timeEdits(10, [], [[1, 2, 0.5]]), 3.5, 2.5],
  ])('%s: an edited instant plays the source frame the picture shows', async (_what, edits, editedS, sourceS) => {
    const map = new TimeMap(edits, sec(10));
    const out = await render(map, new IndexReader(), sec(editedS), [100]);
    // Exactly the source frames from there on, unscaled.
    for (let i = 0; i < 100; i++) {
      expect(out[0][i]).toBe(frames(sourceS) + i);
      expect(out[1][i]).toBe(-(frames(sourceS) + i));
    }
  });

  it('cuts the same stretch into any chunks with the same samples, across cuts and speed changes', async () => {
    const map = new TimeMap(timeEdits(6, [[1, 1.5]], [[2, 3, 1.5], [3.5, 4.5, 0.75]]), sec(6));
    const reader = new ToneReader(330);
    const whole = await render(map, reader, sec(0.2), [frames(4.5)]);
    const odd = await render(map, reader, sec(0.2), [1, 997, 4096, 12000, 333, 7, frames(4.5) - 1 - 997 - 4096 - 12000 - 333 - 7]);
    expect(odd[0]).toEqual(whole[0]);
    expect(odd[1]).toEqual(whole[1]);
  }, 60_000);

  it('has no gap or jump between chunks inside a stretched span', async () => {
    const map = new TimeMap(timeEdits(6, [], [[0, 6, 1.25]]), sec(6));
    const out = await render(map, new ToneReader(220), sec(0.5), Array(40).fill(1000));
    // A 220 Hz tone at 0.5 moves at most 2π·220/48000·0.5 ≈ 0.0144 per frame; a click or
    // a dropped grain shows as a larger step or a hole in the level.
    let largestStep = 0;
    for (let i = 1; i < out[0].length; i++) largestStep = Math.max(largestStep, Math.abs(out[0][i] - out[0][i - 1]));
    expect(largestStep).toBeLessThan(0.03);
    for (let at = 0; at + 4800 <= out[0].length; at += 4800) expect(rms(out[0].subarray(at, at + 4800))).toBeGreaterThan(0.3);
  });

  it('fades over a cut instead of jumping', async () => {
    const map = new TimeMap(timeEdits(4, [[1, 2]]), sec(4));
    const out = await render(map, new LevelReader(0.8, 0.8), 0, [frames(2)]);
    const joint = frames(1);
    expect(Math.abs(out[0][joint - 1])).toBeLessThan(0.01);
    expect(Math.abs(out[0][joint])).toBeLessThan(0.01);
    expect(out[0][joint - jointFadeFrames - 10]).toBeCloseTo(0.8, 6);
    expect(out[0][joint + jointFadeFrames + 10]).toBeCloseTo(0.8, 6);
    // No fade where nothing joins: the timeline's own start and end.
    expect(out[0][0]).toBeCloseTo(0.8, 6);
  });

  it('keeps the pitch of a tone at 1.5 times the speed and at 0.75', async () => {
    for (const factor of [1.5, 0.75]) {
      const map = new TimeMap(timeEdits(10, [], [[0, 10, factor]]), sec(10));
      const out = await render(map, new ToneReader(440), 0, [frames(2)]);
      expect(frequency(out[0].subarray(2000))).toBeGreaterThan(440 * 0.99);
      expect(frequency(out[0].subarray(2000))).toBeLessThan(440 * 1.01);
      expect(rms(out[0].subarray(2000))).toBeGreaterThan(0.3);
    }
  });

  it('lasts the edited length of a sped-up span and then goes on with the source after it', async () => {
    // 3 s of source at 1.5× take 2 s; after them the source from 4 s plays unchanged.
    const map = new TimeMap(timeEdits(10, [], [[1, 4, 1.5]]), sec(10));
    expect(soundPieces(map.pieces).map((p) => [p.editedStart, p.editedEnd])).toEqual([
      [0, frames(1)],
      [frames(1), frames(3)],
      [frames(3), frames(9)],
    ]);
    const out = await render(map, new IndexReader(), sec(3) + 1e6 * (jointFadeFrames / soundRate) * 2, [10]);
    expect(out[0][0]).toBe(frames(4) + 2 * jointFadeFrames);
  });

  it.each([
    ['four times', 4],
    ['a quarter', 0.25],
  ])('is silent where the recording plays at %s the speed', async (_what, factor) => {
    const map = new TimeMap(timeEdits(8, [], [[2, 4, factor]]), sec(8));
    const editedEnd = 2 + 2 / factor;
    const out = await render(map, new LevelReader(0.5, 0.5), 0, [frames(editedEnd + 1)]);
    expect(rms(out[0].subarray(frames(2) + 500, frames(editedEnd) - 500))).toBe(0);
    expect(rms(out[0].subarray(frames(1), frames(1.5)))).toBeCloseTo(0.5, 6);
    expect(rms(out[0].subarray(frames(editedEnd) + 500, frames(editedEnd + 1)))).toBeCloseTo(0.5, 6);
  });

  it('is silent past the end of the timeline', async () => {
    const map = new TimeMap(timeEdits(1), sec(1));
    const out = await render(map, new LevelReader(0.5, 0.5), sec(0.5), [frames(1)]);
    expect(out[0][frames(0.5) - 1]).toBe(0.5);
    expect(rms(out[0].subarray(frames(0.5)))).toBe(0);
  });
});

describe('the mix of the tracks', () => {
  it.each([
    // [levels, left, right]
    [[{ volume: 1, muted: false }, { volume: 1, muted: false }], 0.3, -0.1],
    [[{ volume: 0.5, muted: false }, { volume: 2, muted: false }], 0.1 + 0.2, -0.1 + 0.2],
    [[{ volume: 1, muted: true }, { volume: 1, muted: false }], 0.1, 0.1],
    [[{ volume: 0, muted: false }, { volume: 1, muted: true }], 0, 0],
    // Out of range volumes are held to 0..2.
    [[{ volume: 7, muted: false }, { volume: -1, muted: false }], 0.4, -0.4],
  ])('levels %j give left %d right %d', async (levels, left, right) => {
    const mixed = new MixedReader([
      { reader: new LevelReader(0.2, -0.2), level: levels[0] },
      { reader: new LevelReader(0.1, 0.1), level: levels[1] },
    ]);
    const [l, r] = await mixed.read(0, 8);
    for (let i = 0; i < 8; i++) {
      expect(l[i]).toBeCloseTo(left, 6);
      expect(r[i]).toBeCloseTo(right, 6);
    }
  });

  it('clips a loud sum at full scale and reads no muted track', async () => {
    const muted = new IndexReader();
    const mixed = new MixedReader([
      { reader: new LevelReader(0.8, -0.8), level: { volume: 2, muted: false } },
      { reader: muted, level: { volume: 1, muted: true } },
    ]);
    const [l, r] = await mixed.read(0, 4);
    expect([...l]).toEqual([1, 1, 1, 1]);
    expect([...r]).toEqual([-1, -1, -1, -1]);
    expect(muted.reads).toBe(0);
    expect(mixed.silent).toBe(false);
    expect(new MixedReader([{ reader: muted, level: { volume: 0, muted: false } }]).silent).toBe(true);
  });

  it('gives a gain of zero to a muted or broken level', () => {
    expect(trackGain({ volume: 1.5, muted: false })).toBe(1.5);
    expect(trackGain({ volume: 1.5, muted: true })).toBe(0);
    expect(trackGain({ volume: Number.NaN, muted: false })).toBe(0);
  });
});
