// The engine's Linux platform against a real X server: the clock, RandR monitors, the
// window probe and the nearest monitor of a window.
#include "host/capture/linux/linux_capture_platform.h"

#include <gtest/gtest.h>
#include <time.h>

#include "host/capture/linux/x11_monitors.h"
#include "x11_test_display.h"

namespace veltrano::capture {
namespace {

using x11::testing::TestDisplay;

// The counter must lie between two CLOCK_MONOTONIC readings taken around it, in nanoseconds, with
// a frequency of 1e9. The display ":987" shows the clock needs no X server.
TEST(LinuxCapturePlatformClockTest, CountsNanosecondsOfTheMonotonicClock) {
  LinuxCapturePlatform platform(":987");  // the clock needs no display
  EXPECT_EQ(platform.PerformanceFrequency(), 1000000000);
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const int64_t counter = platform.PerformanceCounter();
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_GE(counter, int64_t{before.tv_sec} * 1000000000 + before.tv_nsec);
  EXPECT_LE(counter, int64_t{after.tv_sec} * 1000000000 + after.tv_nsec);
}

// When no server answers, both rectangle queries fail and leave `rect` unchanged, and
// PrimaryMonitor reports 0.
TEST(LinuxCapturePlatformClockTest, AnUnreachableDisplayHasNoMonitorsOrWindows) {
  LinuxCapturePlatform platform(":987");
  Rect rect{1, 2, 3, 4};
  EXPECT_FALSE(platform.GetMonitorRect(0, rect));
  EXPECT_FALSE(platform.GetUsableWindowRect(1234, rect));
  EXPECT_EQ(rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(platform.PrimaryMonitor(), 0);
}

class LinuxCapturePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display_.get() == nullptr) {
      GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
    primary_ = x11::PrimaryMonitor(display_.get());
  }

  TestDisplay display_;
  x11::MonitorInfo primary_;
  // Constructed with no display name, and expected to see the same screen as display_, whose
  // primary_ is read directly through x11::PrimaryMonitor for comparison.
  LinuxCapturePlatform platform_;
};

// PrimaryMonitor returns the RandR id, and GetMonitorRect accepts both that id and 0 for the
// primary monitor. An id 12345 past it fails.
TEST_F(LinuxCapturePlatformTest, NamesThePrimaryMonitorByItsRandROutputAndZeroToo) {
  EXPECT_EQ(platform_.PrimaryMonitor(), primary_.id);
  Rect byId;
  ASSERT_TRUE(platform_.GetMonitorRect(platform_.PrimaryMonitor(), byId));
  EXPECT_EQ(byId, primary_.rect);
  Rect byZero;
  ASSERT_TRUE(platform_.GetMonitorRect(0, byZero));
  EXPECT_EQ(byZero, primary_.rect);
  Rect unknown{1, 2, 3, 4};
  EXPECT_FALSE(platform_.GetMonitorRect(primary_.id + 12345, unknown));
}

TEST_F(LinuxCapturePlatformTest, ProbesWindowsAndFindsTheirMonitor) {
  const Window shown = display_.ShowPicture(300, 200, 120, 90);
  Rect rect;
  ASSERT_TRUE(platform_.GetUsableWindowRect(static_cast<int64_t>(shown), rect));
  // The rectangle's right and bottom are exclusive: 300 + 120 = 420 and 200 + 90 = 290.
  EXPECT_EQ(rect, (Rect{300, 200, 420, 290}));
  EXPECT_EQ(platform_.MonitorFromWindow(static_cast<int64_t>(shown)), primary_.id);

  XUnmapWindow(display_.get(), shown);
  // The sync makes sure the server has processed the unmap before the probe, which must then
  // reject the window.
  XSync(display_.get(), False);
  EXPECT_FALSE(platform_.GetUsableWindowRect(static_cast<int64_t>(shown), rect));

  // A window id that names nothing: not usable, and the primary monitor stands in.
  const int64_t gone = static_cast<int64_t>(shown) + 999999;
  // An id offset by 999999 from a real window, expected to name none: the probe fails and
  // MonitorFromWindow falls back to the primary monitor.
  EXPECT_FALSE(platform_.GetUsableWindowRect(gone, rect));
  EXPECT_EQ(platform_.MonitorFromWindow(gone), primary_.id);
}

}  // namespace
}  // namespace veltrano::capture
