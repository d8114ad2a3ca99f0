// The program's one top-level window on Linux: it hosts the UI module's view and owns the
// recorder: the capture engine, the command channel, the global hotkeys and the tray icon.
//
// Made in this order: the view (the UI engine loads the module), the engine, the web view
// plug-in, the channel, the hotkeys, the tray icon. The window stays hidden until the view
// has drawn its first frame. Closing it (window manager, Alt+F4, the tray's quit) takes
// everything down in the reverse order and ends the event loop; a recording still running
// is stopped and its result dropped, so the UI never finalises it. A close that comes while
// a stop is saving the file waits for the save (the title says so); being told to end by a
// signal while recording first has the UI stop and save through its usual stop.
#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "host/desktop/desktop_services.h"
#include "pelko/qt/qt_task_runner.h"
#include "pelko/qt/ui_engine.h"

class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace veltrano::capture {
class CaptureEngine;
class LinuxCapturePlatform;
}  // namespace veltrano::capture

namespace veltrano::desktop {

class CaptureCommandHandler;

namespace x11 {
class X11GlobalHotkeys;
class X11Connection;
}  // namespace x11

class HostWindow : public QWidget, public DesktopServices {
 public:
  explicit HostWindow(pelko::UiProject project);
  ~HostWindow() override;

  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Makes the window (hidden) and everything it owns. False with a one-line reason when
  // the UI view cannot be made; the window is then unusable.
  bool Create(const QString& title, QPoint origin, QSize size, std::string& error);

  // The program was told to end (`signalName` is "SIGTERM" or "SIGINT"). A recording that
  // runs is stopped and saved as a session by the UI first, then the window closes.
  void EndOnSignal(const std::string& signalName);

  // DesktopServices
  std::vector<CaptureTarget> ListCaptureTargets() override;
  // Also where a close that waits learns that the UI has saved the recording.
  void UpdateTrayTooltip(const TrayState& tray) override;
  void HideMainWindow() override;
  void MinimizeMainWindow() override;
  void RestoreMainWindow() override;
  bool HotkeysRegistered() const override { return hotkeys_registered_; }
  // The tray can go away after the icon was added (the panel ended); then there is none.
  bool TrayReady() const override;
  bool IsWebViewRuntimeInstalled() override;
  bool IsRunningPackaged() override;
  void OpenExternalUrl(const std::string& url) override;
  void RevealInFileManager(const std::string& path) override;
  bool CopyToClipboard(const std::string& text) override;
  // The user's own sound server, asked afresh: its capture devices and its outputs' monitors.
  capture::AudioInputList ListAudioInputs() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool OnCreate(std::string& error);
  void OnDestroy();
  void RegisterHotkeys();
  void ReadHotkeys();
  void CreateTrayIcon();
  void RebuildTrayMenu();
  void RunTrayCommand(int command);
  void ApplyTheme();
  // Whether a close must wait: a stop is saving the file, or the UI has not yet reported
  // the recording it was asked to stop, or that a stop returned, as saved.
  bool MustWaitBeforeClosing() const;
  void WaitThenClose();
  void CheckPendingClose();

  pelko::UiProject project_;
  // Brings the stop's answer back from its worker onto this thread.
  pelko::QtTaskRunner ui_runner_;
  std::unique_ptr<pelko::ViewController> view_controller_;
  std::unique_ptr<capture::LinuxCapturePlatform> capture_platform_;
  std::unique_ptr<capture::CaptureEngine> capture_engine_;
  std::unique_ptr<CaptureCommandHandler> capture_channel_;

  // Hotkeys are grabbed on a connection of their own, read when its socket has data.
  std::unique_ptr<x11::X11Connection> hotkey_connection_;
  std::unique_ptr<x11::X11GlobalHotkeys> hotkeys_;
  QPointer<QSocketNotifier> hotkey_notifier_;
  // The target listing asks the X server on another connection, so it never reads (and
  // hides from the notifier) the hotkeys' events.
  std::unique_ptr<x11::X11Connection> targets_connection_;

  QPointer<QSystemTrayIcon> tray_icon_;
  QPointer<QMenu> tray_menu_;
  bool tray_ready_ = false;
  bool hotkeys_registered_ = false;
  bool destroyed_ = false;
  // A close is waiting for the recording to be saved; checked once a second as well.
  bool close_pending_ = false;
  // The UI was asked to stop the recording and has not yet said it is no longer recording.
  bool awaiting_ui_stop_ = false;
  // The UI took too long to say so: the close goes ahead without it.
  bool ui_wait_abandoned_ = false;
  QPointer<QTimer> close_watch_;
  // Seconds the close has waited with nothing being saved by the engine.
  int idle_wait_seconds_ = 0;
  QObject* theme_watcher_ = nullptr;
};

}  // namespace veltrano::desktop
