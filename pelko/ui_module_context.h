// The UI module's contract with the UI engine that loads it, the same on every platform and
// free of any UI toolkit.
//
// The host and the module share no record types: they talk over the messenger in bytes.
// What they do share is this small embedding contract (the messenger, the UI task runner,
// the plug-in registrar, the arguments, the module's first-frame report) and the interfaces
// of the plug-ins the engine registers, such as the web view (pelko/web_view_plugin.h).
//
// The module draws nothing itself. Its one screen is a web view the web view plug-in makes
// in the module's area of the host window; the module decides what it shows and tells the
// engine when the page has drawn (UiHost::ReportFirstFrame).
//
// The entry:
//
//   PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(
//       const pelko::UiModuleContext* context);
//
// It returns the module, owned by the engine from then on, or nullptr when it could not
// start. The engine destroys the module before it takes the messenger, the task runner and
// the plug-ins away, so the module's destructor is its last moment to use them. The
// context and everything it points to live until then. Every call into the module, and
// every delivery of the messenger and the task runner, happens on the engine's UI thread.
// The module stays loaded until the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelko/binary_messenger.h"
#include "pelko/task_runner.h"

namespace pelko {

// A window of the platform's own as a number: an HWND on Windows, an X11 window id on
// Linux. 0 is no window.
using NativeWindow = std::uintptr_t;

// A service the host offers the module under a name, such as the embedded web view.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  virtual ~PluginRegistrar() = default;
  // The plug-in registered under `name`, or nullptr. Plug-ins are registered after the
  // module's entry has run, so a module looks them up when it needs them, not at entry.
  virtual Plugin* PluginNamed(const std::string& name) = 0;
};

// What the module tells the engine about its view.
class UiHost {
 public:
  virtual ~UiHost() = default;
  // The module's screen has drawn its first frame: for a web view, the page has painted
  // (the page says so, the plug-in cannot see it). The engine passes it on to the host as
  // the view's first frame. Later calls do nothing.
  virtual void ReportFirstFrame() = 0;
};

// The module's object. The engine deletes it through this destructor.
class UiModule {
 public:
  virtual ~UiModule() = default;
};

struct UiModuleContext {
  // The UI's end of the channel to the host.
  BinaryMessenger* messenger = nullptr;
  PluginRegistrar* registrar = nullptr;
  // The program's arguments without the program path, UTF-8, in order.
  std::vector<std::string> arguments;
  // The host window the module's area is in. Kept for engines whose views are native child
  // windows; a module of the web view has no use for it.
  NativeWindow parentWindow = 0;
  // The UI thread's loop: the module's only clock and event loop.
  TaskRunner* uiRunner = nullptr;
  UiHost* host = nullptr;
};

using UiModuleEntry = UiModule* (*)(const UiModuleContext* context);

// The entry's exported name.
inline constexpr const char* kUiModuleEntryName = "PelkoUiModuleMain";

}  // namespace pelko

#if defined(_WIN32)
#define PELKO_UI_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define PELKO_UI_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
