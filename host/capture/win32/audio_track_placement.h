// Where a block of sound goes in an audio track that runs from 0 without holes: the silence
// before it (what the source did not deliver), the frames of it that the track already
// covers (left out), and those it adds. Sample positions count frames at kAudioSampleRate,
// so a block's microseconds are rounded to the nearest frame: consecutive blocks, whose
// stamps are rounded to microseconds, meet without a frame of gap or overlap.
#pragma once

#include <cstdint>

namespace veltrano::capture::win32 {

struct AudioPlacement {
  int64_t silenceFrames = 0;  // silence to add before the block
  int64_t skipFrames = 0;     // the block's first frames, already covered
  int64_t keepFrames = 0;     // the block's frames to add after those
};

// A block of `frames` frames stamped `startUs` (a negative stamp counts as 0), for a track
// that holds `heldFrames` frames so far.
AudioPlacement PlaceAudioBlock(int64_t heldFrames, int64_t startUs, int64_t frames);

// The frame nearest to `time` in 100-ns units, and the 100-ns time of frame `frame`
// (rounded down): Media Foundation's sample times.
int64_t AudioFrameAt(int64_t time);
int64_t AudioFrameTime(int64_t frame);

}  // namespace veltrano::capture::win32
