#include "host/capture/ffmpeg/stream_time.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace veltrano::capture
