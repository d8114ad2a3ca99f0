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
#else
#include <windows.h>

namespace veltrano::capture {

// The performance counter in nanoseconds: the clock the capture engine's platform reads on
// Windows, and the one the audio engine stamps its packets with (in 100-ns units). Whole
// seconds and the remainder apart, so the product never overflows.
int64_t MonotonicClockNow() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER counter{};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !QueryPerformanceCounter(&counter)) {
    return 0;
  }
  const int64_t ticks = counter.QuadPart;
  const int64_t perSecond = frequency.QuadPart;
  return ticks / perSecond * kMonotonicClockFrequency +
         ticks % perSecond * kMonotonicClockFrequency / perSecond;
}

}  // namespace veltrano::capture
#endif
