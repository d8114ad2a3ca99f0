// The global hotkeys against a real X server, pressed through XTest from another
// connection as a user's keyboard would.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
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

  // Holds `modifiers`, taps `key` (or holds it for `hold`), releases all, as the keyboard
  // would.
  void Press(std::vector<KeySym> modifiers, KeySym key,
             std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
    Display* keyboard = user_.get();
    // The server repeats a key held down (a press of one already down from XTest is dropped,
    // so only holding makes repeats): after 50 ms, every 20 ms while held here, so the hold
    // spans many repeats. The rate applies from the next press on.
    unsigned int delayMs = 0;
    unsigned int intervalMs = 0;
    if (hold.count() > 0) {
      XkbGetAutoRepeatRate(keyboard, XkbUseCoreKbd, &delayMs, &intervalMs);
      XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 50, 20);
    }
    for (KeySym modifier : modifiers) {
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, modifier), True, 0);
    }
    const KeyCode code = XKeysymToKeycode(keyboard, key);
    XTestFakeKeyEvent(keyboard, code, True, 0);
    if (hold.count() > 0) {
      XSync(keyboard, False);
      std::this_thread::sleep_for(hold);
      XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, delayMs, intervalMs);
    }
    XTestFakeKeyEvent(keyboard, code, False, 0);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, *it), False, 0);
    }
    XSync(keyboard, False);
  }

  // Collects what fires until `count` presses arrived; the time limit only ends a hang.
  std::vector<int> Collect(X11GlobalHotkeys& hotkeys, size_t count) {
    std::vector<int> fired;
    WaitUntil(
        [&] {
          for (int id : hotkeys.TakePressedHotkeys()) fired.push_back(id);
          return fired.size() >= count;
        },
        kGiveUp);
    return fired;
  }

  // Presses the hotkey `sentinel` (Ctrl+Alt+R or Ctrl+Alt+P) and returns everything that
  // fired up to and including it. The server delivers the key events in the order they were
  // made, so whatever the presses before it set off has arrived by the time the sentinel
  // does. Pick the other hotkey than the one those presses could set off by mistake, so a
  // mistaken one cannot be taken for the sentinel.
  std::vector<int> FiredUpToSentinel(X11GlobalHotkeys& hotkeys, KeySym sentinel) {
    const int sentinelId = sentinel == XK_r ? kToggleRecordHotkey : kTogglePauseHotkey;
    Press({XK_Control_L, XK_Alt_L}, sentinel);
    std::vector<int> fired;
    WaitUntil(
        [&] {
          for (int id : hotkeys.TakePressedHotkeys()) fired.push_back(id);
          return std::find(fired.begin(), fired.end(), sentinelId) != fired.end();
        },
        kGiveUp);
    return fired;
  }

  static constexpr std::chrono::seconds kGiveUp{30};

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
  Press({XK_Control_L, XK_Alt_L}, XK_r, std::chrono::milliseconds(500));
  EXPECT_EQ(FiredUpToSentinel(hotkeys, XK_p),
            (std::vector<int>{kToggleRecordHotkey, kTogglePauseHotkey}));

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
  ASSERT_TRUE(hotkeys.Register());
  EXPECT_EQ(FiredUpToSentinel(hotkeys, XK_p), (std::vector<int>{kTogglePauseHotkey}))
      << "released grabs must not fire";

  // Each missing one of the two modifiers, on either key.
  Press({XK_Control_L}, XK_r);
  Press({XK_Alt_L}, XK_r);
  EXPECT_EQ(FiredUpToSentinel(hotkeys, XK_p), (std::vector<int>{kTogglePauseHotkey}));
  Press({XK_Control_L}, XK_p);
  Press({XK_Alt_L}, XK_p);
  EXPECT_EQ(FiredUpToSentinel(hotkeys, XK_r), (std::vector<int>{kToggleRecordHotkey}));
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
