/*
 * Converts between 100-ns times and audio frame positions, and splits a stamped block into leading
 * silence, frames the track already covers and new frames, so the track stays gapless.
 */
#include "host/capture/win32/audio_track_placement.h"

#include <algorithm>

#include "host/capture/audio/audio_types.h"

namespace veltrano::capture::win32 {

namespace {

constexpr int64_t kHundredNanosecondsPerSecond = 10'000'000;

}  // namespace

int64_t AudioFrameAt(int64_t time) {
  // Adding half a second of units before the division rounds to the nearest frame instead of down.
  return (time * kAudioSampleRate + kHundredNanosecondsPerSecond / 2) /
         kHundredNanosecondsPerSecond;
}

int64_t AudioFrameTime(int64_t frame) {
  return frame * kHundredNanosecondsPerSecond / kAudioSampleRate;
}

AudioPlacement PlaceAudioBlock(int64_t heldFrames, int64_t startUs, int64_t frames) {
  AudioPlacement placement;
  if (frames <= 0) {
    return placement;
  }
  // Microseconds times 10 give 100-ns units; a negative stamp is clamped to 0 first.
  const int64_t first = AudioFrameAt(std::max<int64_t>(startUs, 0) * 10);
  // A block that starts past the held end gets silence for the gap; one that starts before it
  // drops the overlap, at most the whole block.
  placement.silenceFrames = std::max<int64_t>(first - heldFrames, 0);
  placement.skipFrames = std::min(std::max<int64_t>(heldFrames - first, 0), frames);
  placement.keepFrames = frames - placement.skipFrames;
  return placement;
}

}  // namespace veltrano::capture::win32
