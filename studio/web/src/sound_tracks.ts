// Which sound tracks a session has and how loud the user wants each. The recorder names
// its tracks in the project file ("audioTracks": a microphone, the system's sound, and
// the MP4 stream each went to); an older or recovered session has no such list, and its
// MP4's audio streams are shown as "Audio 1", "Audio 2" in file order. The levels are an
// edit like any other: a pure function from one Edits value to the next, kept by stream.

import { maxMixVolume, type AudioMixEntry, type ProjectAudioTrack } from './project';
import type { Edits } from './render';
import type { TrackLevel } from './sound_mix';

export type SoundTrackKind = 'microphone' | 'system' | 'numbered';

export interface SoundTrack {
  stream: number; // -1: the source captured nothing, there is no stream to play
  kind: SoundTrackKind;
  number: number; // 1, 2… in file order, for the numbered ones
  state: string; // the recorder's word for how the source went ("" when not known)
}

// The tracks to show: the project's list in its order when it has one (sources without a
// stream included, so the user sees that the microphone recorded nothing), else the file's
// audio streams. `fileStreams`: the stream indices of the MP4's audio tracks.
export function soundTracksOf(named: readonly ProjectAudioTrack[] | undefined, fileStreams: readonly number[]): SoundTrack[] {
  if (named && named.length > 0) {
    let numbered = 0;
    return named.map((t) => {
      const kind: SoundTrackKind = t.kind === 'microphone' || t.kind === 'system' ? t.kind : 'numbered';
      const stream = t.stream >= 0 && fileStreams.includes(t.stream) ? t.stream : -1;
      return { stream, kind, number: kind === 'numbered' ? ++numbered : 0, state: t.state };
    });
  }
  return fileStreams.map((stream, i) => ({ stream, kind: 'numbered', number: i + 1, state: '' }));
}

export function playableStreams(tracks: readonly SoundTrack[]): number[] {
  return tracks.filter((t) => t.stream >= 0).map((t) => t.stream);
}

export const recordedLevel: TrackLevel = { volume: 1, muted: false };

export function levelOf(edits: Edits, stream: number): TrackLevel {
  const entry = edits.audioMix?.find((m) => m.stream === stream);
  return entry ? { volume: entry.volume, muted: entry.muted } : recordedLevel;
}

// Sets one stream's level; the list stays sorted by stream. The same level again returns
// `edits` itself, so nothing enters the undo history.
export function setTrackLevel(edits: Edits, stream: number, level: TrackLevel): Edits {
  const volume = Math.round(Math.min(maxMixVolume, Math.max(0, Number.isFinite(level.volume) ? level.volume : 1)) * 100) / 100;
  const current = levelOf(edits, stream);
  if (current.volume === volume && current.muted === level.muted) return edits;
  const entry: AudioMixEntry = { stream, volume, muted: level.muted };
  const others = (edits.audioMix ?? []).filter((m) => m.stream !== stream);
  return { ...edits, audioMix: [...others, entry].sort((a, b) => a.stream - b.stream) };
}
