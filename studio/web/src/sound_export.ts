// The sound of an MP4 export: the mix of the edited timeline (SoundStream, the same as the
// preview plays), rendered a fraction of a second at a time, encoded with WebCodecs (AAC
// where the browser has an encoder for it, Opus otherwise) and handed to the muxer beside
// the video. It keeps only a little ahead of the video, so neither track waits in memory
// for the other and a long export holds no more sound than a short one.

import { EncodedAudioPacketSource, EncodedPacket, Input, UrlSource, ALL_FORMATS } from 'mediabunny';
import { MixedReader, soundChannels, soundRate, SoundStream, type TrackLevel } from './sound_mix';
import { TrackReader } from './sound_source';
import type { TimeMap } from './timemap';

export interface SoundCodecChoice {
  codec: 'aac' | 'opus';
  config: AudioEncoderConfig;
}

// AAC first: every player of MP4 files plays it. Opus is what Chromium on Linux encodes.
export async function chooseSoundEncoder(): Promise<SoundCodecChoice | null> {
  if (typeof AudioEncoder === 'undefined' || typeof AudioData === 'undefined') return null;
  const candidates: SoundCodecChoice[] = [
    { codec: 'aac', config: { codec: 'mp4a.40.2', sampleRate: soundRate, numberOfChannels: soundChannels, bitrate: 192_000 } },
    { codec: 'opus', config: { codec: 'opus', sampleRate: soundRate, numberOfChannels: soundChannels, bitrate: 160_000 } },
  ];
  for (const candidate of candidates) {
    try {
      const support = await AudioEncoder.isConfigSupported(candidate.config);
      if (support.supported) return { codec: candidate.codec, config: support.config ?? candidate.config };
    } catch {
      // A config this browser cannot judge is one it cannot encode.
    }
  }
  return null;
}

// One recorded stream of the session and how loud it goes into the export.
export interface ExportSoundTrack {
  stream: number;
  level: TrackLevel;
}

const chunkFrames = soundRate / 10;
// How far ahead of the video the sound is made.
const leadSeconds = 1.5;

// Encodes `totalFrames` of the mix of `map`'s timeline (from its start) into `source`,
// never more than leadSeconds ahead of `videoSeconds()`. Resolves once every packet is in
// the muxer.
export class SoundExport {
  private input: Input | null = null;
  private readers: TrackReader[] = [];

  private constructor(
    private readonly choice: SoundCodecChoice,
    readonly source: EncodedAudioPacketSource,
  ) {}

  // A sound export when some stream plays at all; null when there is nothing to hear (no
  // sound in the file, or every track muted or at zero): the export then has no sound track.
  static async prepare(videoUrl: string, tracks: readonly ExportSoundTrack[], choice: SoundCodecChoice): Promise<SoundExport | null> {
    if (!tracks.some((t) => !t.level.muted && t.level.volume > 0)) return null;
    const made = new SoundExport(choice, new EncodedAudioPacketSource(choice.codec));
    made.input = new Input({ source: new UrlSource(videoUrl), formats: ALL_FORMATS });
    const all = await made.input.getTracks();
    made.readers = [];
    made.mixTracks = [];
    for (const t of tracks) {
      const track = all[t.stream];
      if (!track || !track.isAudioTrack()) continue;
      const reader = new TrackReader(track);
      made.readers.push(reader);
      made.mixTracks.push({ reader, level: t.level });
    }
    return made;
  }

  private mixTracks: Array<{ reader: TrackReader; level: TrackLevel }> = [];

  async run(map: TimeMap, totalFrames: number, videoSeconds: () => number, cancelled: () => boolean): Promise<void> {
    const stream = new SoundStream(map, new MixedReader(this.mixTracks), 0);
    let failure: unknown = null;
    let muxing: Promise<void> = Promise.resolve();
    const encoder = new AudioEncoder({
      output: (chunk, meta) => {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        muxing = muxing.then(() => this.source.add(packet, meta)).catch((error: unknown) => {
          failure ??= error;
        });
      },
      error: (error) => {
        failure ??= error;
      },
    });
    encoder.configure(this.choice.config);
    try {
      let done = 0;
      while (done < totalFrames) {
        if (failure) throw failure;
        if (cancelled()) return;
        if (done / soundRate > videoSeconds() + leadSeconds || encoder.encodeQueueSize > 8) {
          await new Promise((resolve) => setTimeout(resolve, 15));
          continue;
        }
        const count = Math.min(chunkFrames, totalFrames - done);
        const [left, right] = await stream.next(count);
        const planar = new Float32Array(count * 2);
        planar.set(left, 0);
        planar.set(right, count);
        const data = new AudioData({
          format: 'f32-planar',
          sampleRate: soundRate,
          numberOfFrames: count,
          numberOfChannels: soundChannels,
          timestamp: Math.round((done / soundRate) * 1e6),
          data: planar,
        });
        encoder.encode(data);
        data.close();
        done += count;
      }
      await encoder.flush();
      await muxing;
      if (failure) throw failure;
    } finally {
      if (encoder.state !== 'closed') encoder.close();
      await Promise.all(this.readers.map((r) => r.close().catch(() => undefined)));
      this.input?.dispose();
      this.input = null;
    }
  }
}
