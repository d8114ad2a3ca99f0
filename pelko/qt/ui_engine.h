// The UI engine: loads the UI module from the program's data folder, hands it the UI end
// of the in-process channel and the plug-in registrar, and hosts the view it returns.
//
// Everything runs on the Qt main thread. A ViewController owns its engine; destroying the
// controller destroys the module's view first (the module's objects use the messenger to
// their last moment), then the messenger pair and the plug-ins.
//
// Two operations a native embedding needs have no work to do on Qt: offering each
// top-level window message to the view first (Qt delivers every event to the widget it
// belongs to, the view's included), and re-synchronising the engine's output streams with
// a console allocated late (a Linux program inherits its standard streams and never
// allocates a console).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "pelko/in_process_messenger.h"
#include "pelko/qt/qt_task_runner.h"
#include "pelko/qt/ui_module.h"
#include "pelko/ui_project.h"
#include "pelko/ui_view.h"

class QScreen;

namespace pelko {

class UiEngine : public PluginRegistrar {
 public:
  explicit UiEngine(UiProject project);
  ~UiEngine() override;
  UiEngine(const UiEngine&) = delete;
  UiEngine& operator=(const UiEngine&) = delete;

  // Loads the module and runs its entry. On failure returns nullptr with a one-line reason.
  // The module stays loaded for the life of the process: Qt keeps meta-objects of a module's
  // classes past any single engine, so unloading is never safe.
  QWidget* Run(std::string& error);

  // The host's end of the channel.
  BinaryMessenger& Messenger() { return messengers_.HostEnd(); }

  // The registrar the module sees. A name registered twice keeps the later plug-in.
  void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin);
  Plugin* PluginNamed(const std::string& name) override;

  const UiProject& Project() const { return project_; }

 private:
  UiProject project_;
  QtTaskRunner host_runner_;
  QtTaskRunner ui_runner_;
  InProcessMessengerPair messengers_;
  UiModuleContext context_;
  std::map<std::string, std::unique_ptr<Plugin>> plugins_;
};

class ViewController : public UiView {
 public:
  // Makes the engine, runs the module and sizes its view (logical pixels). On failure
  // returns nullptr with a one-line reason.
  static std::unique_ptr<ViewController> Create(int width, int height, UiProject project,
                                                std::string& error);
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  UiEngine& Engine() { return *engine_; }
  // The module's root widget; the host reparents it into its window.
  QWidget* View() { return view_; }

  // UiView
  BinaryMessenger& Messenger() override { return engine_->Messenger(); }
  void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) override {
    engine_->RegisterPlugin(name, std::move(plugin));
  }
  // Makes the view a native window if it was not one yet.
  NativeWindow NativeView() override;
  // Qt delivers every message of its own windows, the view's included, through its event
  // dispatcher; the host's window has nothing to pass on.
  std::optional<std::intptr_t> HandleTopLevelWindowMessage(NativeWindow, std::uint32_t,
                                                           std::uintptr_t,
                                                           std::intptr_t) override {
    return std::nullopt;
  }
  // Runs `callback` once, on the loop, after the view has next painted itself.
  void OnNextFrame(std::function<void()> callback) override;
  // Paints the view now: on screen when it is shown, else into an off-screen image, so a
  // hidden window's view still produces its first frame.
  void ForceRedraw() override;
  // Qt re-reads the system font itself; this re-applies it to the view's widget tree.
  void ReloadSystemFonts() override;
  // The dots per inch of a monitor, in physical pixels (logical DPI times the scale).
  static double MonitorDpi(const QScreen* screen);

 private:
  class FrameWatcher;
  ViewController() = default;

  std::unique_ptr<UiEngine> engine_;
  // Guarded: the host's window may delete the view with itself before the controller goes.
  QPointer<QWidget> view_;
  std::unique_ptr<FrameWatcher> frame_watcher_;
};

}  // namespace pelko
