// Plays the edited timeline's sound beside the preview. The picture is the clock: when the
// video starts, the sound starts at the same instant of the edited time, and from then on
// chunks of it are scheduled back to back on the AudioContext's clock, each at the context
// time its first frame is due. Every picture the preview draws while playing is compared
// with where the sound is then; should they part by more than a few frames (a seek, a
// stall of the video, a change of level) the sound starts again from the picture's instant.
// Since the chunks are placed on the audio clock rather than played one after another as
// they arrive, nothing accumulates: there is no drift over minutes.

import { MixedReader, soundRate, SoundStream, type SoundReader, type TrackLevel } from './sound_mix';
import type { TimeMap } from './timemap';

const chunkFrames = soundRate / 4;
// How much sound is kept scheduled ahead of the audio clock.
const aheadSeconds = 0.6;
// The sound starts this long after it is asked for, so the first chunk is ready in time.
const startDelaySeconds = 0.12;
// A picture this far from the sound starts the sound again at the picture.
const resyncSeconds = 0.06;

// What the browser tests read: where the sound is against the picture.
export interface SoundStats {
  starts: number; // how often the sound (re)started
  resyncs: number; // of those, how often because it had wandered off the picture
  chunks: number; // chunks scheduled
  // The last picture's time against the sound's at the same moment, in milliseconds; null
  // while stopped and from a start until the next picture.
  driftMs: number | null;
  // The picture's instant the last start was asked at, the edited instant its first
  // frame plays, and the context time that frame is due.
  startedFromUs: number;
  startedAtUs: number;
  startedAtContext: number;
}

export interface PlayerTrack {
  // A new reader of the track for each start; closed at the stop.
  reader: () => SoundReader & { close?(): Promise<void> };
  level: TrackLevel;
}

export class SoundPlayer {
  private context: AudioContext | null = null;
  private run = 0; // bumped at each start and stop: a pump of an older run gives up
  private sources = new Set<AudioBufferSourceNode>();
  private originContext = 0; // context time at which edited instant originUs is heard
  private originUs = 0;
  private playing = false;
  private readers: Array<{ close?(): Promise<void> }> = [];

  readonly stats: SoundStats = { starts: 0, resyncs: 0, chunks: 0, driftMs: null, startedFromUs: 0, startedAtUs: 0, startedAtContext: 0 };

  constructor(private tracks: PlayerTrack[]) {}

  get active(): boolean {
    return this.playing;
  }

  // `tag` names the timeline the tracks are played on (any value that changes with it).
  setTracks(tracks: PlayerTrack[], tag: unknown): void {
    this.tracks = tracks;
    this.tag = tag;
  }

  // Whether the sound playing was started with other tracks, levels or timeline than the
  // ones now set.
  get stale(): boolean {
    return this.playing && (this.startedTracks !== this.tracks || this.startedTag !== this.tag);
  }

  private tag: unknown = null;
  private startedTracks: PlayerTrack[] | null = null;
  private startedTag: unknown = null;

  // Starts the sound at edited instant `fromUs` of `map`'s timeline, heard now.
  start(map: TimeMap, fromUs: number): void {
    this.stop();
    this.startedTracks = this.tracks;
    this.startedTag = this.tag;
    const audible = this.tracks.filter((t) => !t.level.muted && t.level.volume > 0);
    const readers = audible.map((t) => t.reader());
    this.readers = readers;
    const mixed = new MixedReader(audible.map((t, i) => ({ reader: readers[i], level: t.level })));
    this.playing = true;
    if (mixed.silent) return;
    const context = this.audioContext();
    void context.resume().catch(() => undefined);
    const run = ++this.run;
    // The first chunk is heard startDelay from now, when the picture is that much further.
    const heardAt = context.currentTime + startDelaySeconds;
    const latency = context.outputLatency || context.baseLatency || 0;
    this.originContext = heardAt - latency;
    this.originUs = fromUs + startDelaySeconds * 1e6;
    this.stats.starts++;
    this.stats.startedFromUs = fromUs;
    this.stats.startedAtUs = this.originUs;
    this.stats.startedAtContext = this.originContext;
    void this.pump(run, context, new SoundStream(map, mixed, this.originUs)).catch(() => undefined);
  }

  stop(): void {
    this.run++;
    this.playing = false;
    for (const source of this.sources) {
      try {
        source.stop();
      } catch {
        // Never started: nothing to stop.
      }
      source.disconnect();
    }
    this.sources.clear();
    this.stats.driftMs = null;
    // A pump still reading finds its run over and reads no more after this.
    const readers = this.readers;
    this.readers = [];
    setTimeout(() => readers.forEach((r) => void r.close?.().catch(() => undefined)), 500);
  }

  // The picture of edited instant `pictureUs` is on screen now: restarts the sound there
  // when it has wandered off.
  follow(map: TimeMap, pictureUs: number): void {
    if (!this.playing || !this.context || this.sources.size === 0) return;
    const heardUs = this.originUs + (this.context.currentTime - this.originContext - this.latency()) * 1e6;
    const drift = (pictureUs - heardUs) / 1e3;
    this.stats.driftMs = drift;
    if (Math.abs(drift) > resyncSeconds * 1e3) {
      this.stats.resyncs++;
      this.start(map, pictureUs);
    }
  }

  close(): void {
    this.stop();
    void this.context?.close().catch(() => undefined);
    this.context = null;
  }

  private latency(): number {
    return this.context ? this.context.outputLatency || this.context.baseLatency || 0 : 0;
  }

  private audioContext(): AudioContext {
    if (!this.context) {
      try {
        this.context = new AudioContext({ sampleRate: soundRate, latencyHint: 'playback' });
      } catch {
        // A device that cannot run at the recording's rate: the browser resamples.
        this.context = new AudioContext({ latencyHint: 'playback' });
      }
    }
    return this.context;
  }

  private async pump(run: number, context: AudioContext, stream: SoundStream): Promise<void> {
    let scheduled = 0; // frames scheduled since the origin
    while (run === this.run) {
      const at = this.originContext + scheduled / soundRate;
      if (at - context.currentTime > aheadSeconds) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        continue;
      }
      const [left, right] = await stream.next(chunkFrames);
      if (run !== this.run) return;
      const buffer = context.createBuffer(2, chunkFrames, soundRate);
      buffer.copyToChannel(left, 0);
      buffer.copyToChannel(right, 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      source.onended = () => {
        this.sources.delete(source);
        source.disconnect();
      };
      const startAt = this.originContext + scheduled / soundRate;
      if (startAt < context.currentTime) {
        // Late: the part already due is skipped rather than heard behind the picture.
        const lateBy = context.currentTime - startAt;
        if (lateBy < chunkFrames / soundRate) source.start(context.currentTime, lateBy);
      } else {
        source.start(startAt);
      }
      this.sources.add(source);
      this.stats.chunks++;
      scheduled += chunkFrames;
    }
  }
}
