/*
 * Implements the Windows main window. It hosts the UI engine's view, builds the capture platform,
 * engine and command channel when created, and turns global hotkeys and tray clicks into desktop
 * actions sent through that channel. OnCreate builds in this order: view, platform, engine,
 * channel wired to the view's messenger, then hotkeys and tray icon. OnDestroy releases hotkeys,
 * tray icon, recorder, platform and view, and the destructor calls it once more. MessageHandler
 * lets the view see every message first, then handles fonts, hotkeys and tray callbacks, then
 * falls back to the base class.
 */
#include "host/desktop/win32/host_window.h"

#include <algorithm>
#include <utility>

#include "host/capture/audio/wasapi_audio_source.h"
#include "host/capture/capture_engine.h"
#include "host/capture/text_convert.h"
#include "host/capture/win32/win32_capture_platform.h"
#include "host/capture/win32/win32_capture_routines.h"
#include "host/desktop/capture_command_handler.h"
#include "host/desktop/tray_model.h"
#include "host/desktop/win32/resources/resource_ids.h"
#include "host/desktop/win32/win32_shell_actions.h"
#include "host/desktop/win32/win32_target_enumeration.h"
#include "log/log.h"

namespace veltrano::desktop::win32 {

namespace {

// The engine takes the platform by reference. OnCreate therefore makes capture_platform_ first,
// and OnDestroy closes the recorder before resetting the platform.
std::unique_ptr<capture::CaptureEngine> MakeCaptureEngine(capture::CapturePlatform& platform) {
  return std::make_unique<capture::CaptureEngine>(platform,
                                                  capture::win32::MakeWin32CaptureRoutines());
}

// Uses the capture layer's path conversion, so its handling of malformed UTF-8 applies to menu and
// tooltip texts as well.
std::wstring WideFromUtf8(const std::string& text) {
  return capture::PathFromUtf8(text).wstring();
}

}  // namespace

TrayClick TrayClickFor(LPARAM lparam) {
  // Only the low word is read, which carries the mouse or shell message. A right-button release or
  // WM_CONTEXTMENU opens the menu, and a left click or double click restores the window.
  switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP:
      return TrayClick::kMenu;
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return TrayClick::kRestore;
    default:
      return TrayClick::kNone;
  }
}

void CopyTrayTip(const std::string& utf8, wchar_t (&tip)[128]) {
  const std::wstring text = WideFromUtf8(utf8);
  // 127 leaves room for the terminator. A 200-unit text keeps units 0 to 126, and tip[127] becomes
  // L'\0'.
  const size_t length = std::min<size_t>(text.size(), 127);
  std::copy_n(text.data(), length, tip);
  tip[length] = L'\0';
}

HostWindow::HostWindow(pelko::UiProject project) : project_(std::move(project)) {}

HostWindow::~HostWindow() {
  // A window that was never closed (its creation failed half-way) is taken down in the
  // same order as a closed one; after a close this finds nothing left to release.
  OnDestroy();
}

bool HostWindow::OnCreate() {
  // If the base window cannot be created, nothing below runs and no view is made.
  if (!Win32Window::OnCreate()) return false;

  RECT frame{};
  GetClientRect(GetHandle(), &frame);
  // The view is sized to the client area in pixels, and start_error_ is handed in so the engine
  // can leave a reason there.
  view_controller_ = pelko::CreateUiView(frame.right - frame.left, frame.bottom - frame.top,
                                         project_, reinterpret_cast<pelko::NativeWindow>(GetHandle()),
                                         start_error_);
  // A view object without a native view also counts as failure. The generic reason is set only
  // when the engine gave none, so StartError is never empty after this path.
  if (!view_controller_ || view_controller_->NativeView() == 0) {
    if (start_error_.empty()) start_error_ = "the UI engine made no view";
    return false;
  }

  // Any earlier engine is dropped before its platform is replaced, so no engine outlives the
  // platform it was built on.
  capture_engine_.reset();
  capture_platform_ = std::make_unique<capture::win32::Win32CapturePlatform>();
  capture_engine_ = MakeCaptureEngine(*capture_platform_);

  // The channel gets this window as its DesktopServices and ui_runner_ for results that return
  // from worker threads.
  capture_channel_ = std::make_unique<CaptureCommandHandler>(*this, ui_runner_);
  capture_channel_->SetCaptureEngine(capture_engine_.get());
  capture_channel_->SetupCaptureChannel(view_controller_->Messenger());

  // Hotkeys and the tray icon are tied to the window handle, so both are skipped without one.
  if (GetHandle() != nullptr) {
    RegisterHotkeys();
    CreateTrayIcon();
    // The tooltip starts from whatever tray state the channel holds at this point.
    UpdateTrayTooltip(capture_channel_->Tray());
  }

  SetChildContent(reinterpret_cast<HWND>(view_controller_->NativeView()));

  // Showing waits for the first drawn frame, so the user never sees the window blank.
  view_controller_->OnNextFrame([this] {
    logging::WriteLogLine("Host: first frame drawn, showing the main window");
    Show();
  });
  view_controller_->OnFirstFrameReported(
      [] { logging::WriteLogLine("Host: the UI reported its first frame"); });
  // Requests a frame now, so the callback above does not wait for some other event to cause a
  // redraw.
  view_controller_->ForceRedraw();
  return true;
}

void HostWindow::RegisterHotkeys() {
  // The second is tried even when the first is taken; one that registered stays active.
  const bool record = RegisterHotKey(GetHandle(), kToggleRecordHotkey, kHotkeyModifiers, 'R');
  const bool pause = RegisterHotKey(GetHandle(), kTogglePauseHotkey, kHotkeyModifiers, 'P');
  // False when either registration fails. For example, if R registers and P is taken, this is
  // false while Ctrl+Alt+R still works.
  hotkeys_registered_ = record && pause;
  if (!hotkeys_registered_) {
    logging::WriteLogLine("Host: a global hotkey is held by another program");
  }
}

void HostWindow::CreateTrayIcon() {
  // Cleared so nothing from an earlier call, such as a leftover tip, is sent with NIM_ADD.
  tray_icon_ = NOTIFYICONDATAW{};
  tray_icon_.cbSize = sizeof(tray_icon_);
  tray_icon_.hWnd = GetHandle();
  tray_icon_.uID = kTrayIconId;
  tray_icon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  tray_icon_.uCallbackMessage = kTrayCallbackMessage;
  tray_icon_.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(VELTRANO_ICON_APP));
  // Falls back to the stock application icon when the executable's icon resource cannot be loaded.
  if (tray_icon_.hIcon == nullptr) tray_icon_.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  // tray_ready_ gates every later tooltip update and the NIM_DELETE in OnDestroy.
  tray_ready_ = Shell_NotifyIconW(NIM_ADD, &tray_icon_) != FALSE;
  logging::WriteLogLine(tray_ready_
                            ? "Host: tray icon added"
                            : "Host: no system tray on this desktop; the tray icon is left out");
}

void HostWindow::UpdateTrayTooltip(const TrayState& tray) {
  // Without a tray icon there is nothing to update, and tray_tooltip_ stays as it was.
  if (!tray_ready_) return;
  const std::string text = TrayTooltipText(tray);
  // Logged when it changes (language, recording, paused): what the user's tray says is
  // otherwise seen by no one but the shell.
  if (text == tray_tooltip_) return;
  tray_tooltip_ = text;
  logging::WriteLogLine("Host: tray tooltip \"" + text + "\"");
  CopyTrayTip(text, tray_icon_.szTip);
  // NIM_MODIFY changes only what uFlags names, so the icon and callback message set by NIM_ADD
  // stay in place.
  tray_icon_.uFlags = NIF_TIP;
  Shell_NotifyIconW(NIM_MODIFY, &tray_icon_);
}

void HostWindow::ShowTrayMenu() {
  const HWND window = GetHandle();
  // The menu is built from the channel's tray state, so it cannot be shown before the channel
  // exists.
  if (window == nullptr || !capture_channel_) return;
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  // Built afresh from the state the UI last reported.
  for (const TrayMenuItem& item : BuildTrayMenu(capture_channel_->Tray())) {
    if (item.IsSeparator()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command),
                  WideFromUtf8(item.text).c_str());
    }
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without it the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(window);
  // With TPM_RETURNCMD, the chosen id is returned rather than posted as WM_COMMAND. A dismissed
  // menu returns 0, which matches none of the branches below.
  const int command = static_cast<int>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window,
      nullptr));
  // Destroyed before acting, so a command that closes the window does not leave the menu behind.
  DestroyMenu(menu);

  if (command == kShowWindowCommand) {
    RestoreMainWindow();
  } else if (command == kQuitCommand) {
    // Posted rather than handled here, so the close runs through the usual WM_CLOSE path after
    // this handler returns.
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (const char* action = DesktopActionForTrayCommand(command)) {
    SendDesktopAction(action);
  }
}

void HostWindow::SendDesktopAction(const char* action) {
  logging::WriteLogLine(std::string("Host: desktop action ") + action);
  if (capture_channel_) capture_channel_->SendDesktopAction(action);
}

LRESULT HostWindow::MessageHandler(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
  // The view sees each message first; a value it returns ends handling here.
  if (view_controller_) {
    const std::optional<std::intptr_t> result = view_controller_->HandleTopLevelWindowMessage(
        reinterpret_cast<pelko::NativeWindow>(window), message, wparam, lparam);
    if (result.has_value()) return *result;
  }

  switch (message) {
    case WM_FONTCHANGE:
      if (view_controller_) view_controller_->ReloadSystemFonts();
      break;
    case WM_HOTKEY:
      // wparam holds the id passed to RegisterHotKey. An unknown id falls through to the base
      // handler.
      if (const char* action = DesktopActionForHotkey(static_cast<int>(wparam))) {
        SendDesktopAction(action);
        return 0;
      }
      break;
    case kTrayCallbackMessage:
      switch (TrayClickFor(lparam)) {
        case TrayClick::kMenu:
          ShowTrayMenu();
          return 0;
        case TrayClick::kRestore:
          RestoreMainWindow();
          return 0;
        case TrayClick::kNone:
          break;
      }
      break;
    default:
      break;
  }
  // Anything not handled above, including unhandled tray clicks, goes to the base window's
  // handler.
  return Win32Window::MessageHandler(window, message, wparam, lparam);
}

void HostWindow::OnDestroy() {
  // Hotkeys are registered against the window handle, so they are unregistered only while a handle
  // exists.
  if (GetHandle() != nullptr) {
    UnregisterHotKey(GetHandle(), kToggleRecordHotkey);
    UnregisterHotKey(GetHandle(), kTogglePauseHotkey);
  }
  if (tray_ready_) {
    // NIM_DELETE finds the icon by the hWnd and uID stored at creation. Clearing the flag makes a
    // second OnDestroy skip this step.
    Shell_NotifyIconW(NIM_DELETE, &tray_icon_);
    tray_ready_ = false;
    logging::WriteLogLine("Host: tray icon removed");
  }
  // The recorder is closed before its platform is reset and the view is destroyed, reversing the
  // creation order.
  CloseRecorder(capture_engine_, capture_channel_);
  capture_platform_.reset();
  view_controller_.reset();
  Win32Window::OnDestroy();
}

std::vector<CaptureTarget> HostWindow::ListCaptureTargets() {
  return ListWin32CaptureTargets(GetHandle());
}

void HostWindow::HideMainWindow() { ShowWindow(GetHandle(), SW_HIDE); }

void HostWindow::MinimizeMainWindow() { ShowWindow(GetHandle(), SW_MINIMIZE); }

void HostWindow::RestoreMainWindow() {
  const HWND window = GetHandle();
  if (window == nullptr) return;
  // A minimized window needs SW_RESTORE to return at its earlier size and position; a hidden one
  // only needs SW_SHOW.
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  // Brings the window to the front after showing it, as both the tray click and the Show menu item
  // expect.
  SetForegroundWindow(window);
}

bool HostWindow::IsWebViewRuntimeInstalled() { return IsWebView2RuntimeInstalled(); }

bool HostWindow::IsRunningPackaged() { return win32::IsRunningPackaged(); }

void HostWindow::OpenExternalUrl(const std::string& url) { win32::OpenExternalUrl(url); }

void HostWindow::RevealInFileManager(const std::string& path) { RevealInExplorer(path); }

bool HostWindow::CopyToClipboard(const std::string& text) {
  // The window handle is passed as the clipboard owner for OpenClipboard.
  return CopyTextToClipboard(GetHandle(), text);
}

capture::AudioInputList HostWindow::ListAudioInputs() {
  return capture::ListWasapiInputs();
}

}  // namespace veltrano::desktop::win32
