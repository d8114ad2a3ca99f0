// The session clock's counter on systems with CLOCK_MONOTONIC (Linux): nanoseconds since an
// arbitrary point, never set back, unaffected by changes of the wall clock. Windows uses
// the performance counter instead.
#pragma once

#include <cstdint>

namespace veltrano::capture {

inline constexpr int64_t kMonotonicClockFrequency = 1000000000;

int64_t MonotonicClockNow();

}  // namespace veltrano::capture
