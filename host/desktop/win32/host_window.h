// The program's one top-level window on Windows: it hosts the UI module's view and owns the
// recorder: the capture engine, the command channel, the global hotkeys and the tray icon.
//
// Made in this order: the view (the UI engine loads the module), the engine, the module's
// plug-ins, the channel, the hotkeys, the tray icon. The window stays hidden until the view
// has drawn its first frame. Destroying it (close button, Alt+F4, the tray's quit) takes
// everything down in this order: hotkeys, tray icon, a running recording (stopped, its
// result dropped, so the UI never finalises it), the engine, the channel, the view.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "host/desktop/desktop_services.h"
#include "host/desktop/win32/win32_window.h"
#include "pelko/ui_view.h"
#include "pelko/win32/win32_task_runner.h"

namespace veltrano::capture {
class CaptureEngine;
class CapturePlatform;
}  // namespace veltrano::capture

namespace veltrano::desktop {
class CaptureCommandHandler;
}  // namespace veltrano::desktop

namespace veltrano::desktop::win32 {

// What the tray icon's callback message carries in lParam's low word, read as the host
// reads it: the menu, a restore, or nothing.
enum class TrayClick { kMenu, kRestore, kNone };
TrayClick TrayClickFor(LPARAM lparam);

// The tooltip as the notification record holds it: at most 127 UTF-16 units and the
// terminator, cut if longer.
void CopyTrayTip(const std::string& utf8, wchar_t (&tip)[128]);

class HostWindow : public Win32Window, public DesktopServices {
 public:
  static constexpr UINT kTrayCallbackMessage = WM_APP + 101;
  static constexpr UINT kTrayIconId = 1;
  // Ctrl+Alt, without auto-repeat: holding the keys sends one action.
  static constexpr UINT kHotkeyModifiers = MOD_CONTROL | MOD_ALT | MOD_NOREPEAT;

  explicit HostWindow(pelko::UiProject project);
  ~HostWindow() override;

  // Why Create failed, one line, when the view could not be made.
  const std::string& StartError() const { return start_error_; }

  // DesktopServices
  std::vector<CaptureTarget> ListCaptureTargets() override;
  void UpdateTrayTooltip(const TrayState& tray) override;
  void HideMainWindow() override;
  void MinimizeMainWindow() override;
  void RestoreMainWindow() override;
  bool HotkeysRegistered() const override { return hotkeys_registered_; }
  bool TrayReady() const override { return tray_ready_; }
  bool IsWebViewRuntimeInstalled() override;
  bool IsRunningPackaged() override;
  void OpenExternalUrl(const std::string& url) override;
  void RevealInFileManager(const std::string& path) override;
  bool CopyToClipboard(const std::string& text) override;
  // The audio engine's capture endpoints and outputs (WASAPI).
  capture::AudioInputList ListAudioInputs() override;

 protected:
  bool OnCreate() override;
  void OnDestroy() override;
  LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam,
                         LPARAM lparam) noexcept override;

 private:
  void RegisterHotkeys();
  void CreateTrayIcon();
  void ShowTrayMenu();
  void SendDesktopAction(const char* action);

  pelko::UiProject project_;
  // Brings the stop's answer back from its worker onto this window's thread.
  pelko::Win32TaskRunner ui_runner_;
  std::unique_ptr<pelko::UiView> view_controller_;
  std::unique_ptr<capture::CapturePlatform> capture_platform_;
  std::unique_ptr<capture::CaptureEngine> capture_engine_;
  std::unique_ptr<CaptureCommandHandler> capture_channel_;
  NOTIFYICONDATAW tray_icon_{};
  bool tray_ready_ = false;
  std::string tray_tooltip_;
  bool hotkeys_registered_ = false;
  std::string start_error_;
};

}  // namespace veltrano::desktop::win32
