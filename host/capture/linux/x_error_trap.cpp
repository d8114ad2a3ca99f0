#include "host/capture/linux/x_error_trap.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace veltrano::capture::x11 {

namespace {

struct TrappedDisplay {
  Display* display = nullptr;
  int traps = 0;       // live traps on this display (one thread may nest them)
  int firstError = 0;  // error code of the first error not read yet
};

// The handler runs on whichever thread reads the error from its connection, so the table
// of trapped displays is shared and locked. The lock is never held while calling Xlib.
std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<TrappedDisplay>& Table() {
  static std::vector<TrappedDisplay> table;
  return table;
}
XErrorHandler previous_handler = nullptr;

int RecordError(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    for (TrappedDisplay& entry : Table()) {
      if (entry.display == display) {
        if (entry.firstError == 0) {
          entry.firstError = event->error_code;
        }
        return 0;
      }
    }
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void InstallHandlerOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(&RecordError); });
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  InstallHandlerOnce();
  std::lock_guard<std::mutex> lock(TableMutex());
  auto& table = Table();
  const auto entry = std::find_if(table.begin(), table.end(),
                                  [display](const auto& e) { return e.display == display; });
  if (entry != table.end()) {
    ++entry->traps;
  } else {
    table.push_back(TrappedDisplay{display, 1, 0});
  }
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  std::lock_guard<std::mutex> lock(TableMutex());
  auto& table = Table();
  const auto entry = std::find_if(table.begin(), table.end(),
                                  [this](const auto& e) { return e.display == display_; });
  if (entry != table.end() && --entry->traps == 0) {
    table.erase(entry);
  }
}

int XErrorTrap::Sync() {
  XSync(display_, False);
  return TakeError();
}

int XErrorTrap::TakeError() {
  std::lock_guard<std::mutex> lock(TableMutex());
  for (TrappedDisplay& entry : Table()) {
    if (entry.display == display_) {
      const int error = entry.firstError;
      entry.firstError = 0;
      return error;
    }
  }
  return 0;
}

}  // namespace veltrano::capture::x11
