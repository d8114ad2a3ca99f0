#include "host/capture/linux/xi2_mouse_hook.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <errno.h>
#include <poll.h>

#include <chrono>
#include <iterator>

#include "host/capture/linux/hook_quit_channel.h"
#include "host/capture/linux/x_error_trap.h"

namespace veltrano::capture::x11 {

namespace {

// The one table of what each X button means; buttons missing here record nothing.
struct ButtonRow {
  int xButton;
  MouseAction press;
  std::optional<MouseAction> release;
  int32_t button;
};

// How often the thread asks where the pointer is, for moves that came without raw input.
// A warp is a jump, not a path: one look per frame of a 60 fps recording shows where it
// went, and a round trip to the server costs little next to that.
constexpr std::chrono::milliseconds kPointerCheckInterval{10};

constexpr ButtonRow kButtons[] = {
    {1, MouseAction::kDown, MouseAction::kUp, 0}, {2, MouseAction::kDown, MouseAction::kUp, 1},
    {3, MouseAction::kDown, MouseAction::kUp, 2}, {4, MouseAction::kWheel, std::nullopt, 0},
    {5, MouseAction::kWheel, std::nullopt, 0},
};

class RawPointerWatch {
 public:
  RawPointerWatch(CaptureEngine& engine, Display* display)
      : engine_(engine), display_(display), root_(DefaultRootWindow(display)) {}

  // Asks the server for raw pointer events on the root window. XInput 2.2 is asked for:
  // from 2.1 on, raw events reach the root window also while another client holds a grab.
  bool Select() {
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) {
      return false;
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2) {
      return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    // Master devices only: each input arrives once, whichever physical device (or XTest)
    // made it.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XErrorTrap trap(display_);
    XISelectEvents(display_, root_, &mask, 1);
    return trap.Sync() == Success;
  }

  // The first "move": where the pointer is as the recording starts.
  void RecordStartPosition() { RecordAtPointer(MouseAction::kMove, 0); }

  // Another program can move the pointer without any input (XWarpPointer, as `xdotool
  // mousemove` does): the server sends no raw event for that, only ordinary motion events
  // to whichever window is under the pointer, which are not ours. So the position is also
  // read now and then, and a change is recorded as a move under the same thinning.
  void CheckPointer() {
    if (WantsMove(engine_)) {
      RecordAtPointer(MouseAction::kMove, 0);
    }
  }

  // Handles every event that has arrived.
  void DrainEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
          !XGetEventData(display_, cookie)) {
        continue;
      }
      Handle(cookie->evtype, static_cast<const XIRawEvent*>(cookie->data));
      XFreeEventData(display_, cookie);
    }
  }

 private:
  void Handle(int type, const XIRawEvent* raw) {
    if (type == XI_RawMotion) {
      // Asking the server where the pointer is costs a round trip; a move the thinning
      // would drop is not worth it.
      if (WantsMove(engine_)) {
        RecordAtPointer(MouseAction::kMove, 0);
      }
      return;
    }
    if (type != XI_RawButtonPress && type != XI_RawButtonRelease) {
      return;
    }
    const std::optional<ButtonMeaning> meaning =
        MeaningOfButton(raw->detail, type == XI_RawButtonPress);
    if (meaning) {
      RecordAtPointer(meaning->action, meaning->button);
    }
  }

  void RecordAtPointer(MouseAction action, int32_t button) {
    Window root = None;
    Window child = None;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int state = 0;
    // False when the pointer is on another screen of the display: no position to record.
    if (!XQueryPointer(display_, root_, &root, &child, &rootX, &rootY, &windowX, &windowY,
                       &state)) {
      return;
    }
    // A move to where the track already has the pointer says nothing new; it happens when
    // a check and a raw event both see one move.
    if (action == MouseAction::kMove && known_ && rootX == knownX_ && rootY == knownY_) {
      return;
    }
    if (RecordMouseEvent(engine_, MouseInput{action, button, rootX, rootY})) {
      known_ = true;
      knownX_ = rootX;
      knownY_ = rootY;
    }
  }

  CaptureEngine& engine_;
  Display* display_;
  Window root_;
  int opcode_ = 0;
  // Where the last recorded event had the pointer.
  bool known_ = false;
  int knownX_ = 0;
  int knownY_ = 0;
};

// Waits for the quit, handling X events and checking the pointer meanwhile when there is a
// connection.
void RunUntilQuit(const HookQuitChannel& quit, Display* display, RawPointerWatch* watch) {
  using Clock = std::chrono::steady_clock;
  pollfd descriptors[2] = {{quit.Descriptor(), POLLIN, 0},
                           {display != nullptr ? ConnectionNumber(display) : -1, POLLIN, 0}};
  const nfds_t count = watch != nullptr ? 2 : 1;
  Clock::time_point nextCheck = Clock::now() + kPointerCheckInterval;
  while (true) {
    int timeoutMs = -1;
    if (watch != nullptr) {
      watch->DrainEvents();
      const Clock::time_point now = Clock::now();
      if (now >= nextCheck) {
        watch->CheckPointer();
        // Events that came in during the round trip are read before sleeping.
        watch->DrainEvents();
        nextCheck = now + kPointerCheckInterval;
      }
      timeoutMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(nextCheck - Clock::now()).count());
      timeoutMs = timeoutMs < 0 ? 0 : timeoutMs;
    }
    if (poll(descriptors, count, timeoutMs) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if ((descriptors[0].revents & POLLIN) != 0) {
      return;
    }
  }
}

}  // namespace

std::optional<ButtonMeaning> MeaningOfButton(int xButton, bool pressed) {
  for (const ButtonRow& row : kButtons) {
    if (row.xButton != xButton) {
      continue;
    }
    if (pressed) {
      return ButtonMeaning{row.press, row.button};
    }
    if (row.release) {
      return ButtonMeaning{*row.release, row.button};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void MouseHookThreadMain(CaptureEngine& engine, const std::string& displayName) {
  // Without a way to be told to quit the thread cannot wait; it ends at once, and the
  // engine, which waits for an id or the thread's end, goes on without it.
  const HookQuitChannel quit;
  if (!quit.Valid()) {
    return;
  }
  engine.PublishHookThreadId(quit.Id());

  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) {
    RunUntilQuit(quit, nullptr, nullptr);
    engine.ClearHookThreadId();
    return;
  }
  RawPointerWatch watch(engine, display);
  // Listening first, then reading where the pointer is: input in between is not lost, it
  // is handled after the start position.
  const bool watching = watch.Select();
  watch.RecordStartPosition();
  RunUntilQuit(quit, display, watching ? &watch : nullptr);
  XCloseDisplay(display);
  // Withdrawn before the channel closes (when `quit` goes out of scope).
  engine.ClearHookThreadId();
}

}  // namespace veltrano::capture::x11
