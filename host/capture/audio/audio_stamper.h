// Turns what a sound device hands over (a run of frames and the monotonic instant its first
// frame was captured) into blocks on the session's stream time: frames captured before the
// start or during a pause are left out, the rest stamped with their session time.
//
// The instant a system reports for each run wobbles by a millisecond or so (its latency
// figure is an estimate), and the device's sample clock runs a little fast or slow against
// the monotonic clock. Stamping every run with its own estimate would make consecutive
// blocks overlap or leave tiny gaps; trusting the sample count alone would drift away from
// the video (a 0.01 % clock error is 60 ms an hour). So the stamper follows the sample count
// and pulls it gently towards the estimates: each run moves it by an eighth of the
// difference, which smooths the wobble yet keeps it within a few milliseconds of the
// monotonic clock. A run far from the prediction (the device dropped frames, or the first
// run after a hole in the data) is taken at its estimate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/capture/audio/audio_types.h"
#include "host/capture/audio/session_timeline.h"

namespace veltrano::capture {

class AudioStamper {
 public:
  // A run further than this from the prediction restarts the prediction at its estimate.
  static constexpr int64_t kResyncNs = 30000000;

  explicit AudioStamper(const SessionTimeline& timeline) : timeline_(timeline) {}

  // `samples`: interleaved kAudioChannels frames at kAudioSampleRate, the first captured at
  // monotonic `firstFrameNs` (the device's estimate). Returns its recorded parts as blocks,
  // none when it lies wholly outside the session; a pause inside the run splits it.
  std::vector<AudioBlock> Stamp(int64_t firstFrameNs, std::span<const float> samples);

  // Forgets the prediction: the next run is taken at its estimate (after a hole in the data).
  void Restart() { have_prediction_ = false; }

 private:
  const SessionTimeline& timeline_;
  bool have_prediction_ = false;
  int64_t predicted_ns_ = 0;
};

// Monotonic instant of frame `index` of a run whose first frame is at `firstNs`.
int64_t FrameInstantNs(int64_t firstNs, int64_t index);

}  // namespace veltrano::capture
