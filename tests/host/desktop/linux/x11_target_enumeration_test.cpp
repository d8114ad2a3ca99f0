// The target list against a real X server with a window manager.
// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include "host/desktop/linux/x11_target_enumeration.h"

#include <algorithm>
#include <string>

#include "host/capture/linux/x11_window_probe.h"
#include "pelko/utf8.h"
#include "tests/host/capture/linux/x11_test_display.h"

namespace veltrano::desktop::x11 {
namespace {

using capture::x11::testing::TestDisplay;
using capture::x11::testing::WaitUntil;

// Each test creates windows on the display_ connection and reads them back through
// X11TargetEnumeration, the same interface the host uses to build its capture list.
class X11TargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every helper below calls through Dpy(), so the skip has to happen before any test body runs.
    if (display_.get() == nullptr) GTEST_SKIP() << "no X display (DISPLAY is not set)";
  }

  Display* Dpy() { return display_.get(); }

  void SetUtf8Title(Window window, const std::string& title) {
    // The bytes go to _NET_WM_NAME with format 8 and their exact length, so any bytes, including
    // ones that are not UTF-8, reach the server unchanged.
    XChangeProperty(Dpy(), window, XInternAtom(Dpy(), "_NET_WM_NAME", False),
                    XInternAtom(Dpy(), "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }

  // WM_NAME as UTF8_STRING bytes, as some clients set it.
  void SetUtf8WmName(Window window, const std::string& title) {
    // This is the same as SetUtf8Title but on WM_NAME, so title reading is exercised on that
    // property as well.
    XChangeProperty(Dpy(), window, XA_WM_NAME, XInternAtom(Dpy(), "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }

  void SetType(Window window, const char* type) {
    const Atom atom = XInternAtom(Dpy(), type, False);
    // _NET_WM_WINDOW_TYPE holds a list of 32-bit atoms; this writes a one-element list and
    // replaces any earlier type.
    XChangeProperty(Dpy(), window, XInternAtom(Dpy(), "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&atom), 1);
  }

  // Mapped, framed by the window manager and in its client list.
  bool WaitManaged(Window window) {
    // Both conditions must hold: the id must be among TopLevelWindows and the frame rect must be
    // readable. WaitUntil returns false if that never happens before its limit.
    return WaitUntil([&] {
      capture::Rect rect;
      const auto windows = X11TargetEnumeration(Dpy()).TopLevelWindows();
      return std::find(windows.begin(), windows.end(), static_cast<int64_t>(window)) !=
                 windows.end() &&
             capture::x11::GetUsableWindowRect(Dpy(), window, rect);
    });
  }

  // `excluded` is the host's own window id; 0 leaves nothing out. Monitor entries are dropped so
  // callers only search windows.
  std::vector<CaptureTarget> WindowsListed(int64_t excluded = 0) {
    X11TargetEnumeration system(Dpy());
    auto targets = ListCaptureTargets(system, excluded);
    std::erase_if(targets, [](const CaptureTarget& target) { return target.type != "window"; });
    return targets;
  }

  // A match is by id, the X window id widened to int64_t.
  static bool Lists(const std::vector<CaptureTarget>& targets, Window window) {
    return std::any_of(targets.begin(), targets.end(), [&](const CaptureTarget& target) {
      return target.id == static_cast<int64_t>(window);
    });
  }

  TestDisplay display_;
};

TEST_F(X11TargetsTest, TheScreensMonitorComesFirstAsPrimary) {
  X11TargetEnumeration system(Dpy());
  const auto targets = ListCaptureTargets(system, 0);
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets[0].type, "monitor");
  // rfind from position 0 can only match at the start, so a result of 0 means the title begins
  // with this prefix.
  EXPECT_EQ(targets[0].title.rfind("显示器 1 (主屏) · ", 0), 0u) << targets[0].title;
  EXPECT_EQ(targets[0].width, 1920);
  EXPECT_EQ(targets[0].height, 1080);
}

TEST_F(X11TargetsTest, AnOrdinaryWindowIsListedWithItsTitleAndFrame) {
  const Window window = display_.CreateManaged(200, 150, 640, 400);
  SetUtf8Title(window, "Veltrano 演示窗口");
  ASSERT_TRUE(WaitManaged(window));
  // The list can lag behind the manage step, so poll until the window appears, then read the list
  // once for the checks.
  ASSERT_TRUE(WaitUntil([&] { return Lists(WindowsListed(), window); }));

  const auto targets = WindowsListed();
  const auto found = std::find_if(targets.begin(), targets.end(), [&](const CaptureTarget& t) {
    return t.id == static_cast<int64_t>(window);
  });
  ASSERT_NE(found, targets.end());
  EXPECT_EQ(found->title, "Veltrano 演示窗口");
  capture::Rect frame;
  ASSERT_TRUE(capture::x11::GetUsableWindowRect(Dpy(), window, frame));
  // The listed position and size must equal the usable frame rect exactly.
  EXPECT_EQ(found->left, frame.left);
  EXPECT_EQ(found->top, frame.top);
  EXPECT_EQ(found->width, frame.Width());
  EXPECT_EQ(found->height, frame.Height());
  EXPECT_GE(found->width, 640) << "the frame includes the window manager's decorations";

  // Passing the window's own id as `excluded` must drop it even though it is otherwise listable.
  EXPECT_FALSE(Lists(WindowsListed(static_cast<int64_t>(window)), window))
      << "the host's own window is left out";
}

// Any client can give its window any bytes as a title. The list carries valid UTF-8 only:
// bytes that are not UTF-8 become U+FFFD, and a title longer than 16 KiB is cut before the
// character that would cross the limit, never inside it.
TEST_F(X11TargetsTest, EveryTitleIsValidUtf8AndLongOnesAreCutBetweenCharacters) {
  const Window broken = display_.CreateManaged(100, 100, 300, 200);
  SetUtf8Title(broken, "Demo \xff\xfe \xe5\xbd");
  const Window brokenWmName = display_.CreateManaged(120, 120, 300, 200);
  SetUtf8WmName(brokenWmName, "Old \xc0\xaf");
  std::string longTitle;
  for (int i = 0; i < 6000; ++i) longTitle += "录";  // 18000 bytes, 3 per character
  const Window longOne = display_.CreateManaged(140, 140, 300, 200);
  SetUtf8Title(longOne, longTitle);
  XSync(Dpy(), False);
  for (Window window : {broken, brokenWmName, longOne}) ASSERT_TRUE(WaitManaged(window));

  X11TargetEnumeration system(Dpy());
  // Title is called directly, without going through ListCaptureTargets, so these expectations show
  // that the replacement with U+FFFD happens inside Title itself.
  EXPECT_EQ(system.Title(broken), "Demo \uFFFD\uFFFD \uFFFD");
  EXPECT_EQ(system.Title(brokenWmName), "Old \uFFFD\uFFFD");
  // 16384 bytes would end one byte into the 5462nd character.
  const std::string cut = system.Title(longOne);
  // 5461 characters take 16383 bytes, one under 16384. A 5462nd would occupy bytes 16384 to 16386,
  // so the cut stops at 16383.
  EXPECT_EQ(cut.size(), 5461u * 3);
  // EXPECT_TRUE on == keeps two long strings out of any failure message.
  EXPECT_TRUE(cut == longTitle.substr(0, 5461 * 3)) << "the cut title is not the title's start";

  ASSERT_TRUE(WaitUntil([&] { return Lists(WindowsListed(), longOne); }));
  // This covers every listed title, monitors included, and runs only once longOne is listed.
  for (const CaptureTarget& target : ListCaptureTargets(system, 0)) {
    EXPECT_TRUE(pelko::IsValidUtf8(target.title)) << target.id;
  }
}

TEST_F(X11TargetsTest, TheLatestRaisedWindowComesFirst) {
  const Window lower = display_.CreateManaged(100, 100, 300, 200);
  const Window upper = display_.CreateManaged(150, 150, 300, 200);
  ASSERT_TRUE(WaitManaged(lower));
  ASSERT_TRUE(WaitManaged(upper));
  // The list is expected to put the raised window earlier, so the poll waits until upper's
  // position comes before lower's.
  XRaiseWindow(Dpy(), upper);
  XSync(Dpy(), False);
  ASSERT_TRUE(WaitUntil([&] {
    const auto targets = WindowsListed();
    const auto at = [&](Window window) {
      return std::find_if(targets.begin(), targets.end(), [&](const CaptureTarget& t) {
        return t.id == static_cast<int64_t>(window);
      });
    };
    // Vector iterators compare by position, so a smaller iterator means an earlier entry.
    return at(upper) != targets.end() && at(lower) != targets.end() && at(upper) < at(lower);
  }));
}

TEST_F(X11TargetsTest, MinimisedUntitledToolAndOtherDesktopWindowsAreLeftOut) {
  const Window minimised = display_.CreateManaged(100, 100, 300, 200);
  // The empty name and the utility type are set before the XMapWindow calls below, so the window
  // manager first sees these windows with the property already in place.
  const Window untitled = display_.CreateManaged(120, 120, 300, 200, false);
  XStoreName(Dpy(), untitled, "");
  XMapWindow(Dpy(), untitled);
  const Window tool = display_.CreateManaged(140, 140, 300, 200, false);
  SetType(tool, "_NET_WM_WINDOW_TYPE_UTILITY");
  XMapWindow(Dpy(), tool);
  const Window elsewhere = display_.CreateManaged(160, 160, 300, 200);
  const Window ordinary = display_.CreateManaged(180, 180, 300, 200);
  XSync(Dpy(), False);
  for (Window window : {minimised, untitled, tool, elsewhere, ordinary}) {
    // Only `ordinary` is later awaited in the list; the others just need to be viewable before
    // they are iconified or moved.
    ASSERT_TRUE(display_.WaitViewable(window));
  }
  ASSERT_TRUE(WaitManaged(ordinary));

  XIconifyWindow(Dpy(), minimised, DefaultScreen(Dpy()));
  // Ask the window manager to move the window to the second desktop.
  XEvent move{};
  move.xclient.type = ClientMessage;
  move.xclient.window = elsewhere;
  move.xclient.message_type = XInternAtom(Dpy(), "_NET_WM_DESKTOP", False);
  move.xclient.format = 32;
  // Index 1 is the second desktop, counting from zero.
  move.xclient.data.l[0] = 1;
  move.xclient.data.l[1] = 2;  // from a pager or tool acting for the user
  // Sent to the root with these masks, the request goes to the window manager rather than to the
  // window.
  XSendEvent(Dpy(), display_.Root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &move);
  XSync(Dpy(), False);

  // The window manager handles the iconify and the move asynchronously, so the poll waits until
  // both windows have left the list.
  ASSERT_TRUE(WaitUntil([&] {
    const auto targets = WindowsListed();
    return Lists(targets, ordinary) && !Lists(targets, minimised) && !Lists(targets, elsewhere);
  })) << "the minimised window and the one on another desktop must drop out";
  const auto targets = WindowsListed();
  // These two are checked once, after the poll, and must not be listed at all.
  EXPECT_FALSE(Lists(targets, untitled));
  EXPECT_FALSE(Lists(targets, tool));
}

}  // namespace
}  // namespace veltrano::desktop::x11
