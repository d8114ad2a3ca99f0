#include "host/capture/monotonic_clock.h"

#ifndef _WIN32
#include <time.h>

namespace veltrano::capture {

int64_t MonotonicClockNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kMonotonicClockFrequency + now.tv_nsec;
}

}  // namespace veltrano::capture
#endif
