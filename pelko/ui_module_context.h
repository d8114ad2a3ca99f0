// What the UI engine hands the UI module, whatever toolkit draws the module's view.
//
// The host and the module share no record types: they talk over the messenger in bytes.
// What they do share is this small embedding contract (the messenger, the plug-in
// registrar, the arguments, the window the view goes into) and the interfaces of the
// plug-ins the host registers. The entry's type depends on the toolkit: the Qt engine's is
// in pelko/qt/ui_module.h, the plain Win32 engine's in pelko/win32/win32_ui_module.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelko/binary_messenger.h"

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

struct UiModuleContext {
  // The UI's end of the channel to the host; lives until the module's view is destroyed.
  BinaryMessenger* messenger = nullptr;
  PluginRegistrar* registrar = nullptr;
  // The program's arguments without the program path, UTF-8, in order.
  std::vector<std::string> arguments;
  // The host window the view is made in, for engines whose view is a native child window;
  // 0 where the toolkit places the view itself (Qt).
  NativeWindow parentWindow = 0;
};

// The entry's exported name.
inline constexpr const char* kUiModuleEntryName = "PelkoUiModuleMain";

}  // namespace pelko

#if defined(_WIN32)
#define PELKO_UI_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define PELKO_UI_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
