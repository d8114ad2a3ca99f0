// The monitor list and the window probe against a real X server with a window manager.
#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/capture/linux/x11_monitors.h"
#include "host/capture/linux/x11_properties.h"
#include "host/capture/linux/x11_window_probe.h"
#include "x11_test_display.h"

namespace veltrano::capture::x11 {
namespace {

using testing::TestDisplay;
using testing::WaitUntil;

// Tests the X11 monitor list and window probe against a live X server and window manager, checking
// each probe answer against the geometry Xlib itself reports. The fixture skips every test when no
// display is open, and its helpers let a test wait until the window manager has framed a window
// and then find that frame. Because mapping, framing and iconifying happen asynchronously in the
// window manager, tests poll with WaitUntil before they measure.
class X11ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display_.get() == nullptr) {
      // Skipping in SetUp also skips the test body, so a machine without X reports skipped tests,
      // not failures.
      GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
  }

  // The window manager's frame extents of a window, once it has set them.
  bool HasFrameExtents(Window window) {
    // EWMH defines this property as four CARDINALs (left, right, top, bottom); any other count
    // means the window manager has not written it yet.
    return ReadProperty32(display_.get(), window, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
  }

  // The window's top-level ancestor (the window manager's frame around it).
  Window TopLevel(Window window) {
    Window current = window;
    while (true) {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      // XQueryTree fails, for example, on a destroyed window; callers then get None and check for
      // it.
      if (!XQueryTree(display_.get(), current, &root, &parent, &children, &count)) {
        return None;
      }
      // Xlib allocates the child list on each step, so it is freed even though only the parent is
      // used.
      if (children != nullptr) {
        XFree(children);
      }
      // The loop stops at a direct child of the root: the frame for a reparented window, or the
      // window itself when unframed.
      if (parent == root) {
        return current;
      }
      current = parent;
    }
  }

  TestDisplay display_;
};

TEST_F(X11ProbeTest, ListsTheScreensMonitorWithItsSizeAndThePrimaryFlag) {
  const std::vector<MonitorInfo> monitors = ListMonitors(display_.get());
  ASSERT_EQ(monitors.size(), 1u) << "the test server has one monitor";
  const MonitorInfo& monitor = monitors[0];
  const int screen = DefaultScreen(display_.get());
  EXPECT_EQ(monitor.rect, (Rect{0, 0, DisplayWidth(display_.get(), screen),
                                DisplayHeight(display_.get(), screen)}));
  // Together with the check above, this requires the server to run at 1920x1080 and ListMonitors
  // to agree with the screen size.
  EXPECT_EQ(monitor.rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(monitor.primary);
  EXPECT_NE(monitor.id, 0) << "a RandR output id";
  EXPECT_FALSE(monitor.name.empty());

  EXPECT_EQ(PrimaryMonitor(display_.get()), monitor);
  EXPECT_EQ(FindMonitor(display_.get(), monitor.id), monitor);
  // An id offset from the only monitor's id matches no monitor, so the lookup must come back
  // empty.
  EXPECT_FALSE(FindMonitor(display_.get(), monitor.id + 12345).has_value());
}

TEST_F(X11ProbeTest, AFramedWindowIsUsableWithItsWholeFrame) {
  const Window window = display_.CreateManaged(300, 200, 400, 250);
  ASSERT_TRUE(display_.WaitViewable(window));
  // Measuring before the frame exists would give the bare client rectangle instead of the framed
  // one.
  ASSERT_TRUE(WaitUntil([&] { return HasFrameExtents(window); }))
      << "the window manager never framed the window";

  Rect rect;
  ASSERT_TRUE(WaitUntil([&] { return GetUsableWindowRect(display_.get(), window, rect); }));

  // The window manager's frame window, measured on its own, is the same rectangle.
  const Window frame = TopLevel(window);
  ASSERT_NE(frame, None);
  ASSERT_NE(frame, window) << "the window manager reparents the window into its frame";
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display_.get(), frame, &attributes));
  const int border = attributes.border_width;
  // Rect holds left, top, right and bottom, and an X width excludes the border, so 2 * border is
  // added on each axis: a frame at (295, 270), sized 402x277, with border 0 gives {295, 270, 697,
  // 547}.
  EXPECT_EQ(rect, (Rect{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                        attributes.y + attributes.height + 2 * border}));
  EXPECT_GT(rect.Height(), 250) << "the frame's title bar is part of it";
  EXPECT_GE(rect.Width(), 400);

  const auto monitor = MonitorNearestWindow(display_.get(), window);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(*monitor, PrimaryMonitor(display_.get()));
}

TEST_F(X11ProbeTest, AMinimisedWindowIsNotUsable) {
  const Window window = display_.CreateManaged(100, 100, 300, 200);
  ASSERT_TRUE(display_.WaitViewable(window));
  ASSERT_TRUE(WaitUntil([&] { return HasFrameExtents(window); }));
  Rect rect;
  ASSERT_TRUE(WaitUntil([&] { return GetUsableWindowRect(display_.get(), window, rect); }));

  // XSync sends the iconify request to the server; the window manager then acts on it
  // asynchronously, hence the wait below.
  XIconifyWindow(display_.get(), window, DefaultScreen(display_.get()));
  XSync(display_.get(), False);
  EXPECT_TRUE(WaitUntil([&] { return !GetUsableWindowRect(display_.get(), window, rect); }));
  // Its frame is still known, for a recording that keeps its area.
  EXPECT_TRUE(GetWindowFrameRect(display_.get(), window, rect));
}

TEST_F(X11ProbeTest, AWindowThatWasNeverShownIsNotUsable) {
  const Window window = display_.CreateManaged(100, 100, 300, 200, /*map=*/false);
  // Sevens act as a sentinel that reveals any write to the rectangle on failure.
  Rect rect{7, 7, 7, 7};
  EXPECT_FALSE(GetUsableWindowRect(display_.get(), window, rect));
  EXPECT_EQ(rect, (Rect{7, 7, 7, 7})) << "the rectangle is left alone";
}

TEST_F(X11ProbeTest, AWindowThatIsGoneIsNotUsableAndDoesNotEndTheProcess) {
  const Window window = display_.CreateManaged(100, 100, 300, 200);
  display_.Forget(window);
  XDestroyWindow(display_.get(), window);
  // XSync makes the destroy reach the server before the probes query the window.
  XSync(display_.get(), False);
  Rect rect;
  EXPECT_FALSE(GetUsableWindowRect(display_.get(), window, rect));
  EXPECT_FALSE(GetWindowFrameRect(display_.get(), window, rect));
  EXPECT_FALSE(MonitorNearestWindow(display_.get(), window).has_value());
  EXPECT_FALSE(GetUsableWindowRect(display_.get(), None, rect));
}

struct SizeCase {
  int width;
  int height;
  bool usable;
};

class X11WindowSizeTest : public X11ProbeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(X11WindowSizeTest, AWindowNeedsAtLeast32By32Pixels) {
  // Unframed, so the window's own size is its frame.
  const SizeCase& c = GetParam();
  const Window window = display_.ShowPicture(700, 500, c.width, c.height);
  Rect rect;
  EXPECT_EQ(GetUsableWindowRect(display_.get(), window, rect), c.usable);
  if (c.usable) {
    EXPECT_EQ(rect, (Rect{700, 500, 700 + c.width, 500 + c.height}));
  }
}

// Each axis is tested just below 32 (31 fails) and at 32 (succeeds), so the threshold is pinned on
// both width and height.
INSTANTIATE_TEST_SUITE_P(Sizes, X11WindowSizeTest,
                         ::testing::Values(SizeCase{20, 20, false}, SizeCase{31, 200, false},
                                           SizeCase{200, 31, false}, SizeCase{32, 32, true},
                                           SizeCase{300, 40, true}));

}  // namespace
}  // namespace veltrano::capture::x11
