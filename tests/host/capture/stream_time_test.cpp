#include "host/capture/stream_time.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host/capture/capture_thread.h"

namespace veltrano::capture {
namespace {

TEST(StreamTimescaleTest, HoldsWholeMicrosecondsAndWholeFrameSlots) {
  for (int32_t fps = 1; fps <= 240; ++fps) {
    const int64_t timescale = StreamTimescale(fps);
    EXPECT_EQ(timescale % 1000000, 0) << fps;
    EXPECT_EQ(timescale % fps, 0) << fps;
    EXPECT_LE(timescale, int64_t{INT32_MAX}) << fps;
  }
  EXPECT_EQ(StreamTimescale(60), 3000000);
  EXPECT_EQ(StreamTimescale(25), 1000000);
}

struct TicksCase {
  int32_t fps;
  int64_t timeUs;
  int64_t ticks;
};

class MicrosecondsToStreamTicksTest : public ::testing::TestWithParam<TicksCase> {};

TEST_P(MicrosecondsToStreamTicksTest, PutsSlotTimesOnTheSlotAndKeepsOtherTimesExact) {
  const TicksCase& c = GetParam();
  EXPECT_EQ(MicrosecondsToStreamTicks(c.timeUs, c.fps), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Times, MicrosecondsToStreamTicksTest,
    ::testing::Values(
        // 60 fps: 3 ticks per microsecond, 50 000 per slot.
        TicksCase{60, 0, 0}, TicksCase{60, 16666, 50000},  // slot 1 truncated
        TicksCase{60, 16667, 50000},                       // slot 1 rounded
        TicksCase{60, 33333, 100000},                      // slot 2 truncated
        TicksCase{60, 2000000, 6000000},                   // slot 120, whole
        TicksCase{60, 16665, 49995},                       // 1.67 us before slot 1: kept
        TicksCase{60, 16668, 50004},                       // 1.33 us after slot 1: kept
        TicksCase{60, 33332, 99996},             // 2 x 16666: the truncated-interval schedule
        TicksCase{60, 1999920, 5999760},         // 120 x 16666
        TicksCase{60, 3600000000, 10800000000},  // one hour
        // 30 fps: slot = 33 333.3 us.
        TicksCase{30, 33333, 100000}, TicksCase{30, 66666, 200000}, TicksCase{30, 66667, 200000},
        TicksCase{30, 50000, 150000},
        // 25 fps: slots are whole microseconds.
        TicksCase{25, 40000, 40000}, TicksCase{25, 40001, 40001},
        // 24 fps: slot = 41 666.6 us.
        TicksCase{24, 41666, 125000}, TicksCase{24, 41667, 125000}, TicksCase{24, 41668, 125004}));

// Media Foundation's 100-ns units: the capture thread's slot times (whole microseconds,
// truncated) land on the exact slot rounded to the nearest unit, never a unit off in either
// direction, and rise with every slot; the frame interval becomes the time of slot 1.
TEST(MicrosecondsToHundredNanosecondsTest, SlotTimesLandOnTheRoundedExactSlot) {
  for (int32_t fps = 15; fps <= 60; ++fps) {
    int64_t previous = -1;
    for (int64_t slot = 0; slot <= 4 * 3600 * int64_t{fps}; slot += slot < 1000 ? 1 : 997) {
      const int64_t exactNumerator = slot * kHundredNanosecondsPerSecond;  // over fps
      const int64_t expected = (exactNumerator * 2 + fps) / (2 * int64_t{fps});
      const int64_t units = MicrosecondsToHundredNanoseconds(SlotTimeUs(slot, fps), fps);
      ASSERT_EQ(units, expected) << fps << " fps, slot " << slot;
      // The same slot handed over rounded up to the next microsecond.
      ASSERT_EQ(MicrosecondsToHundredNanoseconds((slot * 1000000 + fps - 1) / fps, fps), expected)
          << fps << " fps, slot " << slot;
      ASSERT_GT(units, previous) << fps << " fps, slot " << slot;
      previous = units;
    }
    EXPECT_EQ(MicrosecondsToHundredNanoseconds(FrameIntervalUs(fps), fps),
              MicrosecondsToHundredNanoseconds(SlotTimeUs(1, fps), fps))
        << fps;
  }
}

struct HundredNanosecondsCase {
  int32_t fps;
  int64_t timeUs;
  int64_t units;
};

class MicrosecondsToHundredNanosecondsTableTest
    : public ::testing::TestWithParam<HundredNanosecondsCase> {};

TEST_P(MicrosecondsToHundredNanosecondsTableTest, RoundsSlotsAndKeepsOtherTimesExact) {
  const HundredNanosecondsCase& c = GetParam();
  EXPECT_EQ(MicrosecondsToHundredNanoseconds(c.timeUs, c.fps), c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Times, MicrosecondsToHundredNanosecondsTableTest,
    ::testing::Values(
        // 60 fps: 166 666.67 units a slot.
        HundredNanosecondsCase{60, 0, 0}, HundredNanosecondsCase{60, 16666, 166667},
        HundredNanosecondsCase{60, 33333, 333333}, HundredNanosecondsCase{60, 50000, 500000},
        HundredNanosecondsCase{60, 16665, 166650},  // between slots: the microsecond, times 10
        HundredNanosecondsCase{60, 16668, 166680},
        HundredNanosecondsCase{60, 3600000000, 36000000000},  // one hour
        // 30 fps: slot 1 = 333 333.33 units, slot 2 = 666 666.67.
        HundredNanosecondsCase{30, 33333, 333333}, HundredNanosecondsCase{30, 66666, 666667},
        // 24 fps: slot 1 = 416 666.67 units; 25 fps: whole microseconds.
        HundredNanosecondsCase{24, 41666, 416667}, HundredNanosecondsCase{25, 40000, 400000},
        HundredNanosecondsCase{25, 40001, 400010},
        // Before the start (never handed over by the capture thread, kept symmetric).
        HundredNanosecondsCase{60, -16666, -166667}));

}  // namespace
}  // namespace veltrano::capture
