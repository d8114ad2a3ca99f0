#include "host/capture/stream_time.h"

#include <algorithm>
#include <numeric>

namespace veltrano::capture {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// value / divisor (divisor > 0) to the nearest whole number, halves away from zero.
int64_t RoundedQuotient(int64_t value, int64_t divisor) {
  const int64_t half = divisor / 2;
  return value >= 0 ? (value + half) / divisor : -((-value + half) / divisor);
}

}  // namespace

int64_t StreamTimescale(int32_t fps) {
  return std::lcm(kMicrosecondsPerSecond, static_cast<int64_t>(std::max<int32_t>(fps, 1)));
}

int64_t MicrosecondsToTicks(int64_t timeUs, int32_t fps, int64_t ticksPerSecond) {
  const int64_t rate = std::max<int32_t>(fps, 1);
  // Slot n lies at n * 1e6 / fps microseconds; the nearest slot to timeUs, compared in
  // units of 1 / (1e6 * fps) s so that nothing is rounded before the comparison.
  const int64_t scaled = timeUs * rate;  // microseconds * fps
  const int64_t slot = RoundedQuotient(scaled, kMicrosecondsPerSecond);
  const int64_t offset = scaled - slot * kMicrosecondsPerSecond;  // (timeUs - slot time) * fps
  if (offset > -rate && offset < rate) {
    return RoundedQuotient(slot * ticksPerSecond, rate);
  }
  return RoundedQuotient(timeUs * ticksPerSecond, kMicrosecondsPerSecond);
}

int64_t MicrosecondsToStreamTicks(int64_t timeUs, int32_t fps) {
  return MicrosecondsToTicks(timeUs, fps, StreamTimescale(fps));
}

int64_t MicrosecondsToHundredNanoseconds(int64_t timeUs, int32_t fps) {
  return MicrosecondsToTicks(timeUs, fps, kHundredNanosecondsPerSecond);
}

}  // namespace veltrano::capture
