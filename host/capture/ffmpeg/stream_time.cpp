#include "host/capture/ffmpeg/stream_time.h"

#include <numeric>

namespace veltrano::capture {

namespace {
constexpr int64_t kMicrosecondsPerSecond = 1000000;
}

int64_t StreamTimescale(int32_t fps) {
  return std::lcm(kMicrosecondsPerSecond, static_cast<int64_t>(fps));
}

int64_t MicrosecondsToStreamTicks(int64_t timeUs, int32_t fps) {
  const int64_t timescale = StreamTimescale(fps);
  // Slot n lies at n * 1e6 / fps microseconds; the nearest slot to timeUs, compared in
  // units of 1 / (1e6 * fps) s so that nothing is rounded before the comparison.
  const int64_t scaled = timeUs * fps;  // microseconds * fps
  const int64_t half = kMicrosecondsPerSecond / 2;
  const int64_t slot = scaled >= 0 ? (scaled + half) / kMicrosecondsPerSecond
                                   : -((-scaled + half) / kMicrosecondsPerSecond);
  const int64_t offset = scaled - slot * kMicrosecondsPerSecond;  // (timeUs - slot time) * fps
  if (offset > -fps && offset < fps) {
    return slot * (timescale / fps);
  }
  return timeUs * (timescale / kMicrosecondsPerSecond);
}

}  // namespace veltrano::capture
