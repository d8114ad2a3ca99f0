/*
 * Keeps the session's start instant and its pauses in order under a mutex, so capture threads can
 * query while Pause and Resume are called; ActiveSpans cuts a window of monotonic instants into
 * recorded stretches, each with its stream time.
 */
#include "host/capture/audio/session_timeline.h"

#include <algorithm>
#include <limits>

namespace veltrano::capture {

namespace {
constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();
}  // namespace

SessionTimeline::SessionTimeline(int64_t startNs) : start_ns_(startNs) {}

void SessionTimeline::Pause(int64_t atNs) {
  std::lock_guard lock(mutex_);
  // Ignored before the start, or while a pause is still open.
  if (atNs < start_ns_ || (!pauses_.empty() && pauses_.back().toNs == kOpen)) {
    return;
  }
  // A pause cannot begin before the last one ended: instants are placed once and for all.
  if (!pauses_.empty()) {
    atNs = std::max(atNs, pauses_.back().toNs);
  }
  pauses_.push_back({atNs, kOpen});
}

void SessionTimeline::Resume(int64_t atNs) {
  std::lock_guard lock(mutex_);
  if (pauses_.empty() || pauses_.back().toNs != kOpen) {
    return;
  }
  // A resume earlier than the pause's start is clamped, so a pause never has negative length.
  pauses_.back().toNs = std::max(atNs, pauses_.back().fromNs);
}

std::vector<SessionTimeline::ActiveSpan> SessionTimeline::ActiveSpans(int64_t fromNs,
                                                                      int64_t toNs) const {
  std::vector<ActiveSpan> spans;
  std::lock_guard lock(mutex_);
  int64_t cursor = start_ns_;  // start of the current recorded stretch
  int64_t pausedNs = 0;        // paused time before `cursor`
  auto emit = [&](int64_t stretchEnd) {
    const int64_t from = std::max(fromNs, cursor);
    const int64_t to = std::min(toNs, stretchEnd);
    if (from < to) {
      // Stream time of `from` in nanoseconds: with start 1000, one pause 2000 to 2500 and from
      // 3000, it is 3000 - 1000 - 500 = 1500.
      spans.push_back({from, to, from - start_ns_ - pausedNs});
    }
  };
  for (const PauseSpan& pause : pauses_) {
    emit(pause.fromNs);
    if (pause.toNs == kOpen) {
      // An open pause ends the recording: nothing after it is active.
      return spans;
    }
    pausedNs += pause.toNs - pause.fromNs;
    cursor = pause.toNs;
  }
  emit(kOpen);
  return spans;
}

}  // namespace veltrano::capture
