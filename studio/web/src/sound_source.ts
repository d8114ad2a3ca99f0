// The recording's sound tracks, read from the MP4 and decoded with WebCodecs (through
// mediabunny) a stretch at a time: a SoundReader per track that keeps decoding forward
// while it is read forward, and starts again from the nearest packet after a jump (a seek,
// a long cut). Only a few seconds are ever held, however long the recording.

import { ALL_FORMATS, AudioSampleSink, Input, UrlSource, type AudioSample, type InputAudioTrack } from 'mediabunny';
import { silence, soundRate, type SoundReader, type Stereo } from './sound_mix';

// One audio track of the file: `stream` is its index among all the file's streams (the
// video is 0), the number the project file names it by.
export interface FileSoundTrack {
  stream: number;
  track: InputAudioTrack;
}

export interface SoundFile {
  input: Input;
  tracks: FileSoundTrack[];
}

// The file's audio tracks that this browser can decode; none for a file without sound.
export async function openSoundFile(videoUrl: string): Promise<SoundFile> {
  const input = new Input({ source: new UrlSource(videoUrl), formats: ALL_FORMATS });
  const all = await input.getTracks();
  const tracks: FileSoundTrack[] = [];
  for (const [stream, track] of all.entries()) {
    if (!track.isAudioTrack()) continue;
    if (!(await track.canDecode())) continue;
    tracks.push({ stream, track });
  }
  return { input, tracks };
}

// A read this far past what is decoded decodes its way there; farther, it starts again.
const jumpAheadFrames = 2 * soundRate;
// Decoding starts this much before the first frame wanted: AAC needs the frame before to
// rebuild the first one whole.
const preRollSeconds = 0.05;
// What a stretcher may read again behind the stream.
const keptBehindFrames = 16384;

export class TrackReader implements SoundReader {
  private samples: AsyncGenerator<AudioSample, void, unknown> | null = null;
  private ended = false;
  private start = 0; // source frame of left[0]
  private left = new Float32Array(0);
  private right = new Float32Array(0);
  private length = 0; // decoded frames held

  private readonly sink: AudioSampleSink;

  constructor(track: InputAudioTrack) {
    this.sink = new AudioSampleSink(track);
  }

  private get end(): number {
    return this.start + this.length;
  }

  async read(startFrame: number, count: number): Promise<Stereo> {
    const wantedEnd = startFrame + count;
    if (wantedEnd <= 0) return silence(count);
    const from = Math.max(0, startFrame);
    if (!this.samples || from < this.start || from > this.end + jumpAheadFrames) await this.restart(from);
    while (!this.ended && this.end < wantedEnd) await this.decodeNext();
    const out = silence(count);
    const a = Math.max(startFrame, this.start);
    const b = Math.min(wantedEnd, this.end);
    if (b > a) {
      out[0].set(this.left.subarray(a - this.start, b - this.start), a - startFrame);
      out[1].set(this.right.subarray(a - this.start, b - this.start), a - startFrame);
    }
    this.forgetBefore(startFrame - keptBehindFrames);
    return out;
  }

  async close(): Promise<void> {
    await this.samples?.return();
    this.samples = null;
  }

  private async restart(from: number): Promise<void> {
    await this.samples?.return();
    this.samples = this.sink.samples(Math.max(0, from / soundRate - preRollSeconds));
    this.ended = false;
    this.length = 0;
    this.start = from;
    this.fresh = true;
  }

  // Whether nothing has been decoded since the last restart; the first sample sets start.
  private fresh = true;

  private async decodeNext(): Promise<void> {
    const next = await this.samples!.next();
    if (next.done) {
      this.ended = true;
      return;
    }
    const sample = next.value;
    try {
      const planes = stereoOf(sample);
      const at = Math.round(sample.timestamp * soundRate);
      if (this.fresh) {
        // Everything from the first decoded frame on is held, pre-roll included.
        this.fresh = false;
        this.start = Math.min(this.start, at);
        this.length = 0;
      }
      // A gap is silence; an overlap keeps what came first.
      const place = Math.max(at, this.end);
      const skip = place - at;
      const frames = planes[0].length - skip;
      if (frames <= 0) return;
      this.grow(place - this.start + frames);
      this.left.fill(0, this.length, place - this.start);
      this.right.fill(0, this.length, place - this.start);
      this.left.set(planes[0].subarray(skip), place - this.start);
      this.right.set(planes[1].subarray(skip), place - this.start);
      this.length = place - this.start + frames;
    } finally {
      sample.close();
    }
  }

  private grow(size: number): void {
    if (this.left.length >= size) return;
    const capacity = Math.max(size, this.left.length * 2, soundRate);
    for (const side of ['left', 'right'] as const) {
      const grown = new Float32Array(capacity);
      grown.set(this[side].subarray(0, this.length));
      this[side] = grown;
    }
  }

  private forgetBefore(frame: number): void {
    const drop = Math.min(this.length, frame - this.start);
    if (drop < soundRate) return; // moved in whole seconds, not for every read
    this.left.copyWithin(0, drop, this.length);
    this.right.copyWithin(0, drop, this.length);
    this.start += drop;
    this.length -= drop;
  }
}

// A decoded sample as two planes at soundRate: mono is heard on both sides, channels past
// the second are left out, another rate is brought to soundRate by linear interpolation.
function stereoOf(sample: AudioSample): Stereo {
  const n = sample.numberOfFrames;
  const plane = (index: number) => {
    const data = new Float32Array(n);
    sample.copyTo(data, { planeIndex: Math.min(index, sample.numberOfChannels - 1), format: 'f32-planar' });
    return data;
  };
  const l = plane(0);
  const r = sample.numberOfChannels > 1 ? plane(1) : l.slice();
  if (sample.sampleRate === soundRate) return [l, r];
  const ratio = sample.sampleRate / soundRate;
  const frames = Math.max(0, Math.round(n / ratio));
  const resample = (x: Float32Array) => {
    const y = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      const t = i * ratio;
      const k = Math.floor(t);
      const f = t - k;
      y[i] = (x[k] ?? 0) * (1 - f) + (x[Math.min(n - 1, k + 1)] ?? 0) * f;
    }
    return y;
  };
  return [resample(l), resample(r)];
}
