// The UI engine as the host sees it: the UI module's view running in an engine, and the few
// things the host asks of either. One interface for the two engines, the Qt one on Linux and
// the plain Win32 one on Windows; the build picks the library that defines CreateUiView,
// MonitorDpi and ResyncOutputStreams.
//
// Everything is called on the host's UI thread, the thread that made the view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pelko/binary_messenger.h"
#include "pelko/ui_module_context.h"
#include "pelko/ui_project.h"

namespace pelko {

// A monitor of the platform's own as a number: an HMONITOR on Windows.
using NativeMonitor = std::uintptr_t;

class UiView {
 public:
  // Destroys the module's view first (the module's objects use the messenger to their last
  // moment), then the channel's messenger pair and the plug-ins.
  virtual ~UiView() = default;

  // The host's end of the channel to the module.
  virtual BinaryMessenger& Messenger() = 0;
  // Offers the module a service under `name`; a name registered twice keeps the later one.
  virtual void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) = 0;
  // The view's own window, which the host makes a child of its main window.
  virtual NativeWindow NativeView() = 0;
  // Offered each message of the host's top-level window before the host handles it: a
  // result when the engine has answered the message for good, nothing when the host goes
  // on with it (the usual case; the engine may still have passed it to the view).
  virtual std::optional<std::intptr_t> HandleTopLevelWindowMessage(NativeWindow window,
                                                                   std::uint32_t message,
                                                                   std::uintptr_t wparam,
                                                                   std::intptr_t lparam) = 0;
  // The system's fonts changed: the view lays out its text again.
  virtual void ReloadSystemFonts() = 0;
  // Runs `callback` once, on the UI thread, after the view has next drawn itself. The host
  // shows its window after the first one. An engine whose view cannot draw its content in
  // a hidden window (a web view) counts a frame of the content's background colour as the
  // first, so the window appears in that colour, and the content follows once shown.
  virtual void OnNextFrame(std::function<void()> callback) = 0;
  // Runs `callback` once, on the UI thread, when the UI module reports that its screen has
  // drawn (for a web view, the page has painted); at once, later on the loop, if it has
  // already. Never for a module that does not report.
  virtual void OnFirstFrameReported(std::function<void()> callback) = 0;
  // Draws the view now, off screen while its window is hidden, so a window that waits for
  // the first frame before it shows itself gets one.
  virtual void ForceRedraw() = 0;
};

// Starts the engine on `project`, runs the module's entry and makes its view of
// `width` x `height` physical pixels inside `parent`. On failure returns nullptr with a
// one-line reason that names the module.
std::unique_ptr<UiView> CreateUiView(int width, int height, UiProject project,
                                     NativeWindow parent, std::string& error);

// Dots per inch of a monitor in physical pixels; 96 is 100 %.
double MonitorDpi(NativeMonitor monitor);

// The program opened a console after start: the engine's output streams write to it from
// now on.
void ResyncOutputStreams();

}  // namespace pelko
