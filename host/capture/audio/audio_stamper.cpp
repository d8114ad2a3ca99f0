/*
 * Places captured sample runs on the session's time: each call gets the monotonic instant of a
 * run's first frame and returns one block per active timeline span the run covers. Stamp remembers
 * where the next run should begin and follows reported instants only gradually, so small jitter
 * does not move stamps, while a jump of kResyncNs or more restarts from the reported instant.
 */
#include "host/capture/audio/audio_stamper.h"

#include <algorithm>

namespace veltrano::capture {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// First frame index at or after monotonic `ns` in a run starting at `firstNs`.
int64_t FirstFrameAtOrAfter(int64_t firstNs, int64_t ns) {
  if (ns <= firstNs) {
    return 0;
  }
  const int64_t offset = ns - firstNs;
  // Rounds up, so a span edge falling between two frames starts at the later frame.
  return (offset * kAudioSampleRate + kNsPerSecond - 1) / kNsPerSecond;
}

int64_t RoundNsToUs(int64_t ns) {
  // Rounds half away from zero: 1500 ns gives 2 µs, -1500 ns gives -2 µs.
  return ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000);
}

}  // namespace

int64_t FrameInstantNs(int64_t firstNs, int64_t index) {
  return firstNs + index * kNsPerSecond / kAudioSampleRate;
}

std::vector<AudioBlock> AudioStamper::Stamp(int64_t firstFrameNs, std::span<const float> samples) {
  const int64_t frames = static_cast<int64_t>(samples.size()) / kAudioChannels;
  std::vector<AudioBlock> blocks;
  if (frames == 0) {
    return blocks;
  }
  int64_t firstNs = firstFrameNs;
  if (have_prediction_) {
    const int64_t error = firstFrameNs - predicted_ns_;
    if (error > -kResyncNs && error < kResyncNs) {
      // Moves an eighth of the way toward the reported instant: reported 800 ns late gives a start
      // 100 ns after the prediction.
      firstNs = predicted_ns_ + error / 8;
    }
  }
  have_prediction_ = true;
  predicted_ns_ = FrameInstantNs(firstNs, frames);

  const int64_t endNs = predicted_ns_;
  for (const SessionTimeline::ActiveSpan& span : timeline_.ActiveSpans(firstNs, endNs)) {
    const int64_t from = FirstFrameAtOrAfter(firstNs, span.fromNs);
    // A span may run past this run's last frame, so the end is clamped to frames.
    const int64_t to = std::min(frames, FirstFrameAtOrAfter(firstNs, span.toNs));
    if (from >= to) {
      continue;
    }
    AudioBlock block;
    block.startUs = RoundNsToUs(span.sessionNs + (FrameInstantNs(firstNs, from) - span.fromNs));
    block.samples.assign(samples.begin() + from * kAudioChannels,
                         samples.begin() + to * kAudioChannels);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace veltrano::capture
