import { describe, expect, it } from 'vitest';
import type { ProjectAudioTrack } from '../../../studio/web/src/project';
import type { Edits } from '../../../studio/web/src/render';
import { levelOf, playableStreams, setTrackLevel, soundTracksOf } from '../../../studio/web/src/sound_tracks';
import { commit, startHistory, undo } from '../../../studio/web/src/timeline';

const track = (kind: string, stream: number, state = 'ok'): ProjectAudioTrack => ({ kind, stream, device: '', state });
const plain: Edits = { zoomSegments: [], trimStartUs: 0, trimEndUs: 1_000_000, cuts: [], speeds: [], splits: [] };

describe('the session\'s sound tracks', () => {
  it.each([
    ['the recorder\'s list', [track('microphone', 1), track('system', 2)], [1, 2], [['microphone', 1, 0], ['system', 2, 0]]],
    ['a source that captured nothing', [track('microphone', -1, 'failed'), track('system', 1)], [1], [['microphone', -1, 0], ['system', 1, 0]]],
    // A stream the list names but the file lacks cannot be played.
    ['a stream the file lacks', [track('microphone', 1), track('system', 2)], [1], [['microphone', 1, 0], ['system', -1, 0]]],
    ['a kind this editor does not know', [track('line-in', 1), track('system', 2)], [1, 2], [['numbered', 1, 1], ['system', 2, 0]]],
    ['no list: the file\'s streams by number', undefined, [1, 2], [['numbered', 1, 1], ['numbered', 2, 2]]],
    ['an empty list: the file\'s streams', [], [2], [['numbered', 2, 1]]],
    ['no list and no sound', undefined, [], []],
  ] as const)('%s', (_what, named, streams, expected) => {
    const tracks = soundTracksOf(named as ProjectAudioTrack[] | undefined, streams);
    expect(tracks.map((t) => [t.kind, t.stream, t.number])).toEqual(expected);
    expect(playableStreams(tracks)).toEqual(expected.filter(([, s]) => s >= 0).map(([, s]) => s));
  });
});

describe('sound levels', () => {
  it('keeps one entry per stream, sorted, with the volume held to 0..2 in hundredths', () => {
    let edits = setTrackLevel(plain, 2, { volume: 0.504, muted: false });
    edits = setTrackLevel(edits, 1, { volume: 9, muted: true });
    edits = setTrackLevel(edits, 2, { volume: -1, muted: false });
    expect(edits.audioMix).toEqual([
      { stream: 1, volume: 2, muted: true },
      { stream: 2, volume: 0, muted: false },
    ]);
    expect(levelOf(edits, 1)).toEqual({ volume: 2, muted: true });
    expect(levelOf(edits, 3)).toEqual({ volume: 1, muted: false });
    expect(plain.audioMix).toBeUndefined();
  });

  it('records nothing for a level that does not change, and undoes one that does', () => {
    expect(setTrackLevel(plain, 1, { volume: 1, muted: false })).toBe(plain);
    const muted = setTrackLevel(plain, 1, { volume: 1, muted: true });
    expect(setTrackLevel(muted, 1, { volume: 1, muted: true })).toBe(muted);
    const history = commit(commit(startHistory(plain), muted), setTrackLevel(muted, 1, { volume: 1, muted: true }));
    expect(history.past).toHaveLength(1);
    expect(levelOf(undo(history).present, 1)).toEqual({ volume: 1, muted: false });
  });
});
