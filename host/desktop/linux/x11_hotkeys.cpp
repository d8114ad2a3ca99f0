/*
 * Grabs Ctrl+Alt+R and Ctrl+Alt+P on the root window of the given connection and turns that
 * connection's key events into hotkey ids. Register grabs each binding and records in its held
 * flag whether the server accepted. TakePressedHotkeys reports only held bindings, once per press
 * until the release. Unregister, also run on destruction, drops the grabs and clears both flags.
 */
#include "host/desktop/linux/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "host/capture/linux/x_error_trap.h"
#include "host/desktop/tray_model.h"

namespace veltrano::desktop::x11 {
namespace {

constexpr unsigned int kModifiers = ControlMask | Mod1Mask;
// CapsLock and NumLock (Mod2 on every common layout) must not stop a hotkey from firing.
constexpr unsigned int kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

X11GlobalHotkeys::X11GlobalHotkeys(Display* display) : display_(display) {
  bindings_.push_back({kToggleRecordHotkey, XKeysymToKeycode(display_, XK_r), false, false});
  bindings_.push_back({kTogglePauseHotkey, XKeysymToKeycode(display_, XK_p), false, false});
}

X11GlobalHotkeys::~X11GlobalHotkeys() {
  Unregister();
}

bool X11GlobalHotkeys::Register() {
  // Without this, a held key arrives as press/release pairs and could not be told from
  // the user pressing it again.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);
  const Window root = DefaultRootWindow(display_);
  bool all = true;
  for (Binding& binding : bindings_) {
    // An already held binding is not grabbed twice but still counts as success; a zero keycode
    // (key not in the keymap) counts as failure.
    if (binding.held || binding.keycode == 0) {
      all = all && binding.held;
      continue;
    }
    capture::x11::XErrorTrap trap(display_);
    for (const unsigned int locks : kLockMasks) {
      XGrabKey(display_, binding.keycode, kModifiers | locks, root, False, GrabModeAsync,
               GrabModeAsync);
    }
    // Another client's grab shows as BadAccess once the server has answered.
    binding.held = trap.Sync() == Success;
    // A partial grab is undone so that no lock combination stays taken by a binding that counts as
    // not held.
    if (!binding.held) {
      capture::x11::XErrorTrap cleanup(display_);
      for (const unsigned int locks : kLockMasks) {
        XUngrabKey(display_, binding.keycode, kModifiers | locks, root);
      }
    }
    all = all && binding.held;
  }
  return all;
}

void X11GlobalHotkeys::Unregister() {
  const Window root = DefaultRootWindow(display_);
  capture::x11::XErrorTrap trap(display_);
  for (Binding& binding : bindings_) {
    if (!binding.held) continue;
    for (const unsigned int locks : kLockMasks) {
      XUngrabKey(display_, binding.keycode, kModifiers | locks, root);
    }
    binding.held = false;
    binding.down = false;
  }
}

std::vector<int> X11GlobalHotkeys::TakePressedHotkeys() {
  std::vector<int> pressed;
  // Every queued event on this connection is consumed and non-key events are discarded, so the
  // connection should carry nothing but the hotkeys.
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const XKeyEvent& key = event.xkey;
    for (Binding& binding : bindings_) {
      if (!binding.held || key.keycode != binding.keycode) continue;
      if (event.type == KeyRelease) {
        binding.down = false;
        continue;
      }
      // Lock bits are masked off so CapsLock or NumLock being on still matches; any further
      // modifier, such as Shift, makes it no match.
      const unsigned int modifiers = key.state & ~(LockMask | Mod2Mask);
      // With detectable auto-repeat a held key sends repeated presses without releases; down lets
      // only the first one through.
      if (modifiers != kModifiers || binding.down) continue;
      binding.down = true;
      pressed.push_back(binding.id);
    }
  }
  return pressed;
}

}  // namespace veltrano::desktop::x11
