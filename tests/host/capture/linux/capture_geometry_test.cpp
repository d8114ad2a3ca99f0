// The geometry the X11 sources and probes share, without a display: which part of a
// captured rectangle can be read and where it lands, and which monitor a window is on.
#include <gtest/gtest.h>

#include <vector>

#include "host/capture/frame_source.h"
#include "host/capture/linux/x11_monitors.h"

namespace veltrano::capture {
namespace {

struct CropCase {
  const char* name;
  Rect rect;  // only left and top are used; the size is width x height
  int32_t width;
  int32_t height;
  Rect readable;
  FrameCrop expected;
};

// gtest prints a case through this overload, so a failing case is shown by its name and not as raw
// bytes.
void PrintTo(const CropCase& c, std::ostream* out) {
  *out << c.name;
}

class CropToReadableTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropToReadableTest, ReadsOnlyWhatIsReadableAndPutsItAtItsOwnPlace) {
  const CropCase& c = GetParam();
  const FrameCrop crop = CropToReadable(c.rect, c.width, c.height, c.readable);
  // An expected crop that is empty checks only `Empty()`, because these cases give no offsets for
  // a crop with nothing to read.
  if (c.expected.Empty()) {
    EXPECT_TRUE(crop.Empty());
    return;
  }
  EXPECT_EQ(crop.sourceLeft, c.expected.sourceLeft);
  EXPECT_EQ(crop.sourceTop, c.expected.sourceTop);
  EXPECT_EQ(crop.frameLeft, c.expected.frameLeft);
  EXPECT_EQ(crop.frameTop, c.expected.frameTop);
  EXPECT_EQ(crop.width, c.expected.width);
  EXPECT_EQ(crop.height, c.expected.height);
}

// Rects are left, top, right, bottom, so edges at the right and bottom are exclusive. For example,
// in SecondMonitorOnly the rectangle spans columns 1800 to 2200 and the readable area starts at
// 1920. The first 120 columns are skipped, so reading starts at source column 1920, lands 120
// columns into the frame, and is 280 wide. In AtTheEndOfTheRange, left plus width would pass
// INT32_MAX, and the case still expects an empty crop.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, CropToReadableTest,
    ::testing::Values(
        CropCase{
            "Inside", {100, 50, 0, 0}, 640, 480, {0, 0, 1920, 1080}, {100, 50, 0, 0, 640, 480}},
        CropCase{
            "WholeMonitor", {0, 0, 0, 0}, 1920, 1080, {0, 0, 1920, 1080}, {0, 0, 0, 0, 1920, 1080}},
        // A 3840 x 2160 monitor and a 1920 x 1080 rectangle at its origin: the top-left quarter.
        CropCase{"QuarterOfALargeMonitor",
                 {0, 0, 0, 0},
                 1920,
                 1080,
                 {0, 0, 3840, 2160},
                 {0, 0, 0, 0, 1920, 1080}},
        CropCase{"PastTheRightAndBottom",
                 {1870, 1050, 0, 0},
                 100,
                 60,
                 {0, 0, 1920, 1080},
                 {1870, 1050, 0, 0, 50, 30}},
        CropCase{"BeforeTheLeftAndTop",
                 {-30, -20, 0, 0},
                 80,
                 60,
                 {0, 0, 1920, 1080},
                 {0, 0, 30, 20, 50, 40}},
        CropCase{"MonitorLeftOfThePrimary",
                 {-1500, 200, 0, 0},
                 400,
                 300,
                 {-1920, 0, 0, 1080},
                 {-1500, 200, 0, 0, 400, 300}},
        CropCase{"SecondMonitorOnly",
                 {1800, 100, 0, 0},
                 400,
                 300,
                 {1920, 0, 3840, 1080},
                 {1920, 100, 120, 0, 280, 300}},
        CropCase{"NothingReadable", {2000, 100, 0, 0}, 64, 64, {0, 0, 1920, 1080}, {}},
        CropCase{"TouchingTheEdge", {1920, 0, 0, 0}, 64, 64, {0, 0, 1920, 1080}, {}},
        CropCase{"NoSize", {0, 0, 0, 0}, 0, 64, {0, 0, 1920, 1080}, {}},
        CropCase{"AtTheEndOfTheRange", {2147483600, 0, 0, 0}, 1000, 64, {0, 0, 1920, 1080}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

using x11::MonitorInfo;
using x11::NearestMonitor;

// Each case holds a window rectangle and the index of the monitor it should resolve to.
struct NearestCase {
  const char* name;
  Rect window;
  int expectedIndex;  // into the monitors below
};

void PrintTo(const NearestCase& c, std::ostream* out) {
  *out << c.name;
}

// The three monitors touch edge to edge and none overlaps another, so the overlap area alone
// decides any window that lies on a monitor.
class NearestMonitorTest : public ::testing::TestWithParam<NearestCase> {
 protected:
  // Left: 1920 x 1080 at the origin; right: 2560 x 1440 beside it; one left of the first.
  const std::vector<MonitorInfo> monitors_{
      {101, "DP-1", {0, 0, 1920, 1080}, true},
      {102, "HDMI-1", {1920, 0, 4480, 1440}, false},
      {103, "DP-2", {-1280, 0, 0, 1024}, false},
  };
};

// For a window that overlaps monitors, the larger overlap wins. MostlyOnTheLeft spans 1500 to
// 2000, which is 420 columns on DP-1 against 80 on HDMI-1, so it resolves to index 0. A window on
// no monitor goes to the closest one. BelowTheTallerRightMonitor sits 60 below HDMI-1's bottom at
// 1440 and lies within its columns, so it resolves to index 1.
TEST_P(NearestMonitorTest, IsTheMonitorHoldingMostOfTheWindowElseTheClosestOne) {
  const NearestCase& c = GetParam();
  const MonitorInfo* nearest = NearestMonitor(monitors_, c.window);
  // Asserting first stops the test before `nearest` could be dereferenced as null.
  ASSERT_NE(nearest, nullptr);
  EXPECT_EQ(nearest->id, monitors_[static_cast<size_t>(c.expectedIndex)].id);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NearestMonitorTest,
    ::testing::Values(NearestCase{"Inside", {100, 100, 500, 400}, 0},
                      NearestCase{"MostlyOnTheRight", {1800, 100, 2400, 400}, 1},
                      NearestCase{"MostlyOnTheLeft", {1500, 100, 2000, 400}, 0},
                      NearestCase{"OnTheLeftMonitor", {-800, 100, -100, 400}, 2},
                      NearestCase{"BelowTheLeftMonitorOnly", {100, 1200, 300, 1300}, 0},
                      NearestCase{"BelowTheTallerRightMonitor", {2000, 1500, 2200, 1600}, 1},
                      NearestCase{"FarLeft", {-5000, 10, -4000, 500}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// With no monitors to choose from, the result is null rather than a default monitor.
TEST(NearestMonitorEmptyTest, NoMonitorsGiveNone) {
  EXPECT_EQ(NearestMonitor({}, Rect{0, 0, 10, 10}), nullptr);
}

}  // namespace
}  // namespace veltrano::capture
