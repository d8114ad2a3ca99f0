// The sound panel: each of the session's sound tracks by name, its volume (0 to 200 %) and
// a mute switch. It only reports the new level; the workspace keeps it in the edits.

import type { JSX } from 'preact';
import type { Copy } from './i18n';
import { Slider } from './slider';
import type { TrackLevel } from './sound_mix';
import type { SoundTrack } from './sound_tracks';

export function soundTrackName(copy: Copy, track: SoundTrack): string {
  if (track.kind === 'microphone') return copy.soundMicrophone;
  if (track.kind === 'system') return copy.soundSystem;
  return copy.soundNumbered(track.number);
}

export function SoundPanel(props: {
  copy: Copy;
  tracks: SoundTrack[];
  levelOf: (stream: number) => TrackLevel;
  // `done` is false while a slider is dragged: the sound follows, undo and saving wait.
  onLevel: (stream: number, level: TrackLevel, done: boolean) => void;
}): JSX.Element {
  const { copy } = props;
  return (
    <div class="panel sound-panel" data-testid="sound-panel">
      <h2>{copy.soundTitle}</h2>
      {props.tracks.map((track, i) => {
        const name = soundTrackName(copy, track);
        if (track.stream < 0) {
          return (
            <div key={`none-${i}`} class="sound-track missing" data-sound-kind={track.kind}>
              <div class="field-label">{name}</div>
              <p class="muted">{copy.soundNotRecorded(track.state)}</p>
            </div>
          );
        }
        const level = props.levelOf(track.stream);
        return (
          <div key={track.stream} class={`sound-track ${level.muted ? 'muted-track' : ''}`} data-sound-stream={track.stream} data-sound-kind={track.kind}>
            <div class="field-label sound-name">{name}</div>
            <Slider
              control={`sound-volume-${track.stream}`}
              label={copy.soundVolume}
              shown={`${Math.round(level.volume * 100)} %`}
              min={0}
              max={200}
              step={1}
              value={Math.round(level.volume * 100)}
              onValue={(v, done) => props.onLevel(track.stream, { ...level, volume: v / 100 }, done)}
            />
            <label class="toggle">
              <input
                type="checkbox"
                data-control={`sound-mute-${track.stream}`}
                checked={level.muted}
                onChange={(e) => props.onLevel(track.stream, { ...level, muted: (e.target as HTMLInputElement).checked }, true)}
              />
              <span>{copy.soundMute}</span>
            </label>
          </div>
        );
      })}
      <p class="muted small">{copy.soundSpeedNote}</p>
    </div>
  );
}
