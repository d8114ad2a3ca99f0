// The plain Win32 UI engine: loads the UI module (a DLL, data\app.so) from its full path,
// makes the module's area (a child window of the host window), hands the entry the UI end
// of the in-process channel, the UI task runner, the plug-in registrar, the arguments and
// the host window, and keeps the module it returns.
//
// Everything runs on the thread that made the engine, through its message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/ui_view.h"
#include "pelko/win32/win32_task_runner.h"
#include "pelko/win32/win32_ui_module.h"

namespace pelko {

class Win32UiEngine : public PluginRegistrar, public UiHost {
 public:
  explicit Win32UiEngine(UiProject project);
  // Destroys the module, if it is still there, before the channel and the plug-ins.
  ~Win32UiEngine() override;
  Win32UiEngine(const Win32UiEngine&) = delete;
  Win32UiEngine& operator=(const Win32UiEngine&) = delete;

  // Loads the module, makes its area inside `parent` and runs the entry. Returns the area,
  // owned by the caller. On failure returns nullptr with a one-line reason naming the
  // module (missing file, not a library, no entry point, no module) and leaves no window.
  // The module stays loaded for the life of the process: queued channel work may still
  // point into it.
  HWND Run(HWND parent, std::string& error);
  // Destroys the module now. Does nothing without one.
  void DestroyModule() { module_.reset(); }

  bool FirstFrameReported() const { return first_frame_reported_; }
  // Called once, when the module first reports its first frame.
  void SetFirstFrameListener(std::function<void()> listener) {
    first_frame_listener_ = std::move(listener);
  }
  // UiHost
  void ReportFirstFrame() override;

  BinaryMessenger& Messenger() { return messengers_.HostEnd(); }
  TaskRunner& UiRunner() { return ui_runner_; }

  void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin);
  Plugin* PluginNamed(const std::string& name) override;

 private:
  UiProject project_;
  Win32TaskRunner host_runner_;
  Win32TaskRunner ui_runner_;
  InProcessMessengerPair messengers_;
  UiModuleContext context_;
  std::map<std::string, std::unique_ptr<Plugin>> plugins_;
  bool first_frame_reported_ = false;
  std::function<void()> first_frame_listener_;
  // Last: destroyed first, while everything it was given still exists.
  std::unique_ptr<UiModule> module_;
};

class Win32ViewController : public UiView {
 public:
  static std::unique_ptr<Win32ViewController> Create(int width, int height, UiProject project,
                                                     HWND parent, std::string& error);
  ~Win32ViewController() override;
  Win32ViewController(const Win32ViewController&) = delete;
  Win32ViewController& operator=(const Win32ViewController&) = delete;

  BinaryMessenger& Messenger() override { return engine_->Messenger(); }
  void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) override {
    engine_->RegisterPlugin(name, std::move(plugin));
  }
  NativeWindow NativeView() override { return reinterpret_cast<NativeWindow>(view_); }
  std::optional<std::intptr_t> HandleTopLevelWindowMessage(NativeWindow window,
                                                           std::uint32_t message,
                                                           std::uintptr_t wparam,
                                                           std::intptr_t lparam) override;
  void ReloadSystemFonts() override;
  void OnNextFrame(std::function<void()> callback) override;
  void OnFirstFrameReported(std::function<void()> callback) override;
  void ForceRedraw() override;

 private:
  Win32ViewController() = default;
  static LRESULT CALLBACK ViewSubclassProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam, UINT_PTR id, DWORD_PTR data);
  void FrameDrawn();

  std::unique_ptr<Win32UiEngine> engine_;
  HWND view_ = nullptr;
  std::vector<std::function<void()>> waiting_;
  std::vector<std::function<void()>> reported_waiters_;
  bool scheduled_ = false;
  // Cleared when the controller goes, so a scheduled run of the callbacks does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelko
