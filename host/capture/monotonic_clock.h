// The session clock's counter: nanoseconds since an arbitrary point, never set back,
// unaffected by changes of the wall clock. CLOCK_MONOTONIC on Linux, the performance
// counter on Windows.
#pragma once

#include <cstdint>

namespace veltrano::capture {

inline constexpr int64_t kMonotonicClockFrequency = 1000000000;

int64_t MonotonicClockNow();

}  // namespace veltrano::capture
