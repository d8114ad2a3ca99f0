// What the UI engine hands the UI module, and the one entry point the module exports.
//
// The host and the module share no record types: they talk over the messenger in bytes.
// What they do share is this small embedding contract (the messenger, the plug-in
// registrar, the arguments) and the interfaces of the plug-ins the host registers.
#pragma once

#include <string>
#include <vector>

#include "pelko/binary_messenger.h"

class QWidget;

namespace pelko {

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
};

// The entry's exported name and type. It builds the module's root widget, parentless;
// the engine takes ownership. Returning nullptr means the module could not make its view.
inline constexpr const char* kUiModuleEntryName = "PelkoUiModuleMain";
using UiModuleEntry = QWidget* (*)(const UiModuleContext* context);

}  // namespace pelko

#define PELKO_UI_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
