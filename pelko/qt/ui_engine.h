// The UI engine: loads the UI module from the program's data folder, hands it the UI end
// of the in-process channel, the UI task runner and the plug-in registrar, and hosts its
// view: the engine's own ModuleArea, which the web view plug-in fills.
//
// Everything runs on the Qt main thread. A ViewController owns its engine; destroying the
// controller destroys the module first (its objects use the messenger to their last
// moment), then its area, then the messenger pair and the plug-ins.
//
// When the host may show its window. QtWebEngine draws nothing for a page whose widget is
// hidden: Chromium treats the page as hidden (document.visibilityState is "hidden",
// requestAnimationFrame callbacks never run, no compositor frame is produced) until the
// widget is shown, and rendering the hidden widget off screen gives an empty image. So a
// page cannot draw its first frame while the host waits for it with the window hidden. The
// view's first frame (OnNextFrame) is therefore the first of:
//   - the area filled with the page's background colour: the module's web view was given
//     it (the module sets it before its first load), so the window shows in the page's
//     colour and never flashes white;
//   - the module's own report that its page has drawn (UiHost::ReportFirstFrame);
//   - a fallback some seconds after the host forced a redraw, so a module that does
//     neither still gets its window shown.
// The module's report itself reaches the host through OnFirstFrameReported.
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
#include "pelko/qt/module_area.h"
#include "pelko/qt/qt_task_runner.h"
#include "pelko/ui_module_context.h"
#include "pelko/ui_project.h"
#include "pelko/ui_view.h"

class QScreen;

namespace pelko {

class UiEngine : public PluginRegistrar, public UiHost {
 public:
  explicit UiEngine(UiProject project);
  // Destroys the module, if it is still there, before the channel and the plug-ins.
  ~UiEngine() override;
  UiEngine(const UiEngine&) = delete;
  UiEngine& operator=(const UiEngine&) = delete;

  // Loads the module and runs its entry. Returns the view to embed, the module's area,
  // parentless and owned by the caller. On failure returns nullptr with a one-line reason. The module stays loaded for the life
  // of the process: Qt keeps meta-objects of a module's classes past any single engine, so
  // unloading is never safe.
  QWidget* Run(std::string& error);

  // The module's object, or nullptr (none yet, or destroyed).
  UiModule* Module() { return module_.get(); }
  // The area made for the module, or nullptr. Owned by whoever took Run's view.
  ModuleArea* Area() { return area_; }
  // Destroys the module now; its area stays. Does nothing without one.
  void DestroyModule() { module_.reset(); }

  // Whether the module has reported its first frame.
  bool FirstFrameReported() const { return first_frame_reported_; }
  // Called once, when the module first reports its first frame.
  void SetFirstFrameListener(std::function<void()> listener) {
    first_frame_listener_ = std::move(listener);
  }
  // UiHost
  void ReportFirstFrame() override;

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
  QPointer<ModuleArea> area_;
  bool first_frame_reported_ = false;
  std::function<void()> first_frame_listener_;
  // Last: destroyed first, while everything it was given still exists.
  std::unique_ptr<UiModule> module_;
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
  // Runs `callback` once, on the loop, after the view has next painted itself; for a
  // module's first frame, see the top of this file.
  void OnNextFrame(std::function<void()> callback) override;
  void OnFirstFrameReported(std::function<void()> callback) override;
  // Paints the view now: on screen when it is shown, else into an off-screen image, so a
  // hidden window's view still produces its first frame. For the module's area it starts
  // the first-frame fallback instead.
  void ForceRedraw() override;

  // How long the module's view waits, from the forced redraw, for its page's
  // colour or its report before the first frame is counted anyway.
  static constexpr int kFirstFrameFallbackMs = 3000;
  // Qt re-reads the system font itself; this re-applies it to the view's widget tree.
  void ReloadSystemFonts() override;
  // The dots per inch of a monitor, in physical pixels (logical DPI times the scale).
  static double MonitorDpi(const QScreen* screen);

 private:
  class FrameWatcher;
  ViewController() = default;

  // The first frame of the module's view has come (see the top of this file).
  void FirstFrameReady();

  std::unique_ptr<UiEngine> engine_;
  // Guarded: the host's window may delete the view with itself before the controller goes.
  QPointer<QWidget> view_;
  std::unique_ptr<FrameWatcher> frame_watcher_;
  // The module's first-frame waiters, and the waiters for its own report.
  std::vector<std::function<void()>> first_frame_waiters_;
  std::vector<std::function<void()>> reported_waiters_;
  bool first_frame_ready_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelko
