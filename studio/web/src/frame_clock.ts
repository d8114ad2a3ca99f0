// Which recorded frame each frame of an export shows. The export runs at the recording's
// frame rate over the edited time: output frame i is the moment i / fps after the trim's
// start on the editor's timeline, and shows the last recorded frame that started at or
// before the recording's instant played then. Where the recording plays faster, frames are
// left out; where it plays slower, frames are shown more than once; cut spans show none.

import type { TimeMap } from './timemap';

// Frame times and edit ends are stored in whole microseconds, the instants computed here
// are not: a range end rounded by half a microsecond moves the instants after it by up to
// two at four times the speed. A frame counts as started this much before its stored time,
// far less than a frame lasts at any rate.
const slackUs = 4;

export class FrameClock {
  readonly framesTotal: number;
  readonly frameUs: number;
  private readonly startUs: number;
  private next = 0;

  // `map`: the editor's timeline (see TimedEdits); the export covers its trimmed part.
  constructor(
    private readonly map: TimeMap,
    trimStartUs: number,
    trimEndUs: number,
    fps: number,
  ) {
    this.frameUs = 1e6 / fps;
    this.startUs = map.sourceToEdited(trimStartUs);
    const lengthUs = map.sourceToEdited(trimEndUs) - this.startUs;
    this.framesTotal = Math.max(1, Math.round((lengthUs * fps) / 1e6));
  }

  // The timeline moment of output frame `index`, which its drawing is made for.
  timelineUs(index: number): number {
    return this.startUs + index * this.frameUs;
  }

  // The recording's instant output frame `index` shows.
  sourceUs(index: number): number {
    return this.map.editedToSource(this.timelineUs(index));
  }

  // The output frames not yet given out.
  get remaining(): number {
    return this.framesTotal - this.next;
  }

  // Given out in order: the indices of the output frames that show instants before the
  // recorded frame starting at `nextFrameUs`, that is, the ones the frame before it shows.
  // With no next frame (the recording's last), every frame left.
  takeBefore(nextFrameUs: number | null): number[] {
    const taken: number[] = [];
    while (this.next < this.framesTotal && (nextFrameUs === null || this.sourceUs(this.next) + slackUs < nextFrameUs)) {
      taken.push(this.next++);
    }
    return taken;
  }
}
