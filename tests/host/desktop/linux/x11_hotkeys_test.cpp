// The global hotkeys against a real X server, pressed through XTest from another
// connection as a user's keyboard would.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/desktop/linux/x11_hotkeys.h"
#include "host/desktop/tray_model.h"
#include "tests/host/capture/linux/x11_test_display.h"

namespace veltrano::desktop::x11 {
namespace {

using capture::x11::testing::WaitUntil;

class Connection {
 public:
  Connection() : display_(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr) {}
  ~Connection() {
    if (display_) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

 private:
  Display* display_;
};

class X11HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host_.get() == nullptr) GTEST_SKIP() << "no X display (DISPLAY is not set)";
  }

  // Holds `modifiers`, taps or holds `key`, releases all, as the keyboard would.
  void Press(std::vector<KeySym> modifiers, KeySym key, int repeats = 0) {
    Display* keyboard = user_.get();
    for (KeySym modifier : modifiers) {
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, modifier), True, 0);
    }
    const KeyCode code = XKeysymToKeycode(keyboard, key);
    XTestFakeKeyEvent(keyboard, code, True, 0);
    // A held key: further presses without a release in between.
    for (int i = 0; i < repeats; ++i) XTestFakeKeyEvent(keyboard, code, True, 0);
    XTestFakeKeyEvent(keyboard, code, False, 0);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, *it), False, 0);
    }
    XSync(keyboard, False);
  }

  // Collects what fires until `count` presses arrived or a few seconds passed.
  std::vector<int> Collect(X11GlobalHotkeys& hotkeys, size_t count) {
    std::vector<int> fired;
    WaitUntil([&] {
      for (int id : hotkeys.TakePressedHotkeys()) fired.push_back(id);
      return fired.size() >= count;
    });
    return fired;
  }

  // Gives late events the chance to arrive, then returns them.
  std::vector<int> Settle(X11GlobalHotkeys& hotkeys) {
    XSync(host_.get(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return hotkeys.TakePressedHotkeys();
  }

  Connection host_;
  Connection user_;
};

TEST_F(X11HotkeysTest, BothHotkeysFireOncePerPressWhateverTheLockKeys) {
  X11GlobalHotkeys hotkeys(host_.get());
  ASSERT_TRUE(hotkeys.Register());

  Press({XK_Control_L, XK_Alt_L}, XK_r);
  Press({XK_Control_L, XK_Alt_L}, XK_p);
  EXPECT_EQ(Collect(hotkeys, 2), (std::vector<int>{kToggleRecordHotkey, kTogglePauseHotkey}));

  // A held key repeats on the wire but fires once.
  Press({XK_Control_L, XK_Alt_L}, XK_r, 5);
  EXPECT_EQ(Collect(hotkeys, 1), (std::vector<int>{kToggleRecordHotkey}));
  EXPECT_TRUE(Settle(hotkeys).empty());

  // CapsLock on (toggled by a tap), then off again.
  Press({}, XK_Caps_Lock);
  Press({XK_Control_L, XK_Alt_L}, XK_p);
  EXPECT_EQ(Collect(hotkeys, 1), (std::vector<int>{kTogglePauseHotkey}));
  Press({}, XK_Caps_Lock);
}

TEST_F(X11HotkeysTest, OtherCombinationsAndUnregisteredKeysDoNotFire) {
  X11GlobalHotkeys hotkeys(host_.get());
  ASSERT_TRUE(hotkeys.Register());
  hotkeys.Unregister();
  Press({XK_Control_L, XK_Alt_L}, XK_r);
  EXPECT_TRUE(Settle(hotkeys).empty()) << "released grabs must not fire";

  ASSERT_TRUE(hotkeys.Register());
  Press({XK_Control_L}, XK_r);
  Press({XK_Alt_L}, XK_p);
  EXPECT_TRUE(Settle(hotkeys).empty());
}

TEST_F(X11HotkeysTest, AKeyAnotherClientOwnsIsReportedWhileTheOtherStillWorks) {
  Display* other = user_.get();
  const Window root = DefaultRootWindow(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_r), ControlMask | Mod1Mask, root, False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  X11GlobalHotkeys hotkeys(host_.get());
  EXPECT_FALSE(hotkeys.Register());

  Connection keyboard;
  XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), XK_Control_L), True, 0);
  XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), XK_Alt_L), True, 0);
  XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), XK_p), True, 0);
  XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), XK_p), False, 0);
  XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), XK_Alt_L), False, 0);
  XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), XK_Control_L), False, 0);
  XSync(keyboard.get(), False);
  EXPECT_EQ(Collect(hotkeys, 1), (std::vector<int>{kTogglePauseHotkey}));
  XUngrabKey(other, XKeysymToKeycode(other, XK_r), ControlMask | Mod1Mask, root);
  XSync(other, False);
}

}  // namespace
}  // namespace veltrano::desktop::x11
