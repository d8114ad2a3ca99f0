// The session clock as the sound sources need it. A video frame is stamped when it is taken,
// so the session time of "now" is enough for it. A block of sound arrives after the fact:
// its frames were captured up to tens of milliseconds earlier, possibly before a pause
// began or while it lasted. The timeline keeps every pause as a span of the monotonic clock
// (MonotonicClockNow, nanoseconds), so any past instant can be placed: inside a pause it is
// left out, elsewhere it gets its session time with the earlier pauses subtracted, exactly
// as the video's stream time leaves them out.
//
// Thread-safe: the recording's control thread pauses and resumes, the sources' threads read.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace veltrano::capture {

class SessionTimeline {
 public:
  // `startNs`: the monotonic instant of session time 0. Earlier instants are outside the
  // session.
  explicit SessionTimeline(int64_t startNs);

  // A pause from `atNs` on; ignored while paused or before the start. Resume ends it at
  // `atNs` (at the pause's start at the earliest); ignored when not paused.
  void Pause(int64_t atNs);
  void Resume(int64_t atNs);

  // A part of the session: monotonic instants [fromNs, toNs), recorded, with the session
  // time of `fromNs` in nanoseconds.
  struct ActiveSpan {
    int64_t fromNs = 0;
    int64_t toNs = 0;
    int64_t sessionNs = 0;
  };
  // The recorded parts of the instants [fromNs, toNs), in order: the range less the time
  // before the start and every pause (an open pause runs on without end).
  std::vector<ActiveSpan> ActiveSpans(int64_t fromNs, int64_t toNs) const;

  int64_t StartNs() const { return start_ns_; }

 private:
  struct PauseSpan {
    int64_t fromNs;
    int64_t toNs;  // INT64_MAX while it lasts
  };
  const int64_t start_ns_;
  mutable std::mutex mutex_;
  std::vector<PauseSpan> pauses_;
};

}  // namespace veltrano::capture
