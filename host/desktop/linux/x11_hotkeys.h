// The two global hotkeys on X11: Ctrl+Alt+R and Ctrl+Alt+P grabbed on the root window, in
// every combination of CapsLock and NumLock, so they fire whatever the lock keys say.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace veltrano::desktop::x11 {

class X11GlobalHotkeys {
 public:
  // `display` stays owned by the caller and must outlive this object; the grabs belong to
  // that connection, so its events must be read (TakePressedHotkeys) for the keys to fire.
  explicit X11GlobalHotkeys(Display* display);
  // Releases every grab it holds.
  ~X11GlobalHotkeys();

  X11GlobalHotkeys(const X11GlobalHotkeys&) = delete;
  X11GlobalHotkeys& operator=(const X11GlobalHotkeys&) = delete;

  // Grabs both hotkeys. True only when both are held; a hotkey another client already owns
  // is not held, while the other one stays active.
  bool Register();
  void Unregister();

  // Reads the connection's pending events and returns the ids of the hotkeys pressed, in
  // order (1 Ctrl+Alt+R, 2 Ctrl+Alt+P). A key held down fires once, not once per repeat.
  std::vector<int> TakePressedHotkeys();

 private:
  struct Binding {
    int id;
    KeyCode keycode;
    bool held;  // this client owns every lock-key variant of the grab
    bool down;  // pressed and not yet released: repeats are ignored
  };

  Display* display_;
  std::vector<Binding> bindings_;
};

}  // namespace veltrano::desktop::x11
