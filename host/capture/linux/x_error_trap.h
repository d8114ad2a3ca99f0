// Xlib reports protocol errors (a window that went away, an image outside the screen, a
// shared-memory segment the server cannot reach) through one process-wide handler, and its
// default handler ends the process. While an XErrorTrap exists for a display, that
// display's errors are recorded here instead and read back as values; errors of other
// displays go to whichever handler was installed before.
//
// The handler is installed once, the first time a trap is made, and stays. Code elsewhere
// in the process that also needs X errors as values should use these traps rather than
// installing a handler of its own, which would replace this one.
#pragma once

#include <X11/Xlib.h>

namespace veltrano::capture::x11 {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  // Waits for the server to answer everything sent so far, so no error of a request made
  // under the trap can arrive after it.
  ~XErrorTrap();

  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far and returns the error code of
  // the first error since the trap was made or last read (Success, i.e. 0, if none); the
  // record is cleared.
  int Sync();
  // The first error recorded so far, without waiting; the record is cleared.
  int TakeError();

 private:
  Display* display_;
};

}  // namespace veltrano::capture::x11
