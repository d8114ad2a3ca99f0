/*
 * Checks that MonotonicClockNow counts nanoseconds of the system's monotonic clock: a reading
 * taken between two direct clock_gettime reads must fall between them, and 100000 readings in a
 * row must never decrease.
 */
#include "host/capture/monotonic_clock.h"

#include <gtest/gtest.h>
#include <time.h>

namespace veltrano::capture {
namespace {

int64_t SystemMonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widening tv_sec before the multiply keeps seconds times 10^9 in 64 bits.
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

TEST(MonotonicClockTest, CountsNanosecondsOfTheMonotonicClock) {
  EXPECT_EQ(kMonotonicClockFrequency, 1000000000);
  const int64_t before = SystemMonotonicNs();
  const int64_t reading = MonotonicClockNow();
  const int64_t after = SystemMonotonicNs();
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

TEST(MonotonicClockTest, NeverGoesBack) {
  int64_t previous = MonotonicClockNow();
  for (int index = 0; index < 100000; ++index) {
    const int64_t now = MonotonicClockNow();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
}  // namespace veltrano::capture
