#include "host/desktop/linux/host_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "host/capture/audio/pulse_audio_source.h"
#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"
#include "host/desktop/capture_command_handler.h"
#include "host/desktop/capture_targets.h"
#include "host/desktop/linux/linux_shell_actions.h"
#include "host/desktop/linux/window_icon.h"
#include "host/desktop/linux/x11_hotkeys.h"
#include "host/desktop/linux/x11_target_enumeration.h"
#include "host/desktop/tray_model.h"
#include "log/log.h"
#include "pelko/qt/webengine/qt_web_view_plugin.h"

namespace veltrano::desktop {

namespace x11 {

// One Xlib connection of the host's own, closed with the object.
class X11Connection {
 public:
  X11Connection() : display_(XOpenDisplay(nullptr)) {}
  ~X11Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  Display* Get() const { return display_; }

 private:
  Display* display_;
};

}  // namespace x11

HostWindow::HostWindow(pelko::UiProject project) : project_(std::move(project)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

HostWindow::~HostWindow() { OnDestroy(); }

bool HostWindow::Create(const QString& title, QPoint origin, QSize size, std::string& error) {
  setWindowTitle(title);
  setWindowIcon(VeltranoWindowIcon());
  // Qt sizes in logical pixels and scales them by the monitor's factor itself.
  move(origin);
  resize(size);
  return OnCreate(error);
}

bool HostWindow::OnCreate(std::string& error) {
  view_controller_ =
      pelko::ViewController::Create(width(), height(), project_, error);
  if (!view_controller_) return false;

  capture_platform_ = std::make_unique<capture::LinuxCapturePlatform>();
  capture_engine_ =
      std::make_unique<capture::CaptureEngine>(*capture_platform_, capture::MakeLinuxCaptureRoutines());

  view_controller_->Engine().RegisterPlugin(
      pelko::WebViewProvider::kName,
      std::make_unique<pelko::QtWebViewProvider>(view_controller_->Engine().Area(),
                                                 [] { return IsWebViewRuntimePresent(); }));

  capture_channel_ = std::make_unique<CaptureCommandHandler>(*this, ui_runner_);
  capture_channel_->SetCaptureEngine(capture_engine_.get());
  capture_channel_->SetupCaptureChannel(view_controller_->Engine().Messenger());

  RegisterHotkeys();
  CreateTrayIcon();
  UpdateTrayTooltip(capture_channel_->Tray());

  QWidget* view = view_controller_->View();
  layout()->addWidget(view);
  view->setFocus();

  ApplyTheme();

  // The window shows at the view's first frame. A web view draws nothing while the window
  // is hidden, so for one that frame is the page's background colour, and the page's own
  // first frame, which the UI reports, comes after the window is shown.
  QPointer<HostWindow> self(this);
  view_controller_->OnNextFrame([self] {
    if (!self || self->destroyed_) return;
    logging::WriteLogLine("Host: first frame drawn, showing the main window");
    self->show();
  });
  view_controller_->OnFirstFrameReported([self] {
    if (!self || self->destroyed_) return;
    logging::WriteLogLine("Host: the UI reported its first frame");
  });
  view_controller_->ForceRedraw();
  return true;
}

void HostWindow::RegisterHotkeys() {
  hotkey_connection_ = std::make_unique<x11::X11Connection>();
  Display* display = hotkey_connection_->Get();
  if (display == nullptr) {
    logging::WriteLogLine("Host: no X display for the global hotkeys");
    return;
  }
  hotkeys_ = std::make_unique<x11::X11GlobalHotkeys>(display);
  hotkeys_registered_ = hotkeys_->Register();
  if (!hotkeys_registered_) {
    logging::WriteLogLine("Host: a global hotkey is held by another program");
  }
  hotkey_notifier_ = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
  connect(hotkey_notifier_, &QSocketNotifier::activated, this, [this] { ReadHotkeys(); });
  // Events already read into Xlib's queue during the grabs would not wake the notifier.
  QTimer::singleShot(0, this, [this] { ReadHotkeys(); });
}

void HostWindow::ReadHotkeys() {
  if (!hotkeys_ || !capture_channel_) return;
  for (int id : hotkeys_->TakePressedHotkeys()) {
    if (const char* action = DesktopActionForHotkey(id)) {
      logging::WriteLogLine(std::string("Host: hotkey sends ") + action);
      capture_channel_->SendDesktopAction(action);
    }
  }
}

void HostWindow::CreateTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    logging::WriteLogLine("Host: no system tray on this desktop; the tray icon is left out");
    return;
  }
  tray_menu_ = new QMenu(this);
  connect(tray_menu_, &QMenu::aboutToShow, this, [this] { RebuildTrayMenu(); });
  RebuildTrayMenu();
  tray_icon_ = new QSystemTrayIcon(VeltranoWindowIcon(), this);
  tray_icon_->setContextMenu(tray_menu_);
  connect(tray_icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              RestoreMainWindow();
            }
            // The context menu opens by itself; a middle click does nothing.
          });
  tray_icon_->show();
  tray_ready_ = true;
}

void HostWindow::RebuildTrayMenu() {
  if (!tray_menu_ || !capture_channel_) return;
  // Built afresh each time it opens, from the state the UI last reported.
  tray_menu_->clear();
  for (const TrayMenuItem& item : BuildTrayMenu(capture_channel_->Tray())) {
    if (item.IsSeparator()) {
      tray_menu_->addSeparator();
      continue;
    }
    QAction* action = tray_menu_->addAction(QString::fromStdString(item.text));
    const int command = item.command;
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { RunTrayCommand(command); });
  }
}

void HostWindow::RunTrayCommand(int command) {
  if (command == kShowWindowCommand) {
    RestoreMainWindow();
  } else if (command == kQuitCommand) {
    // Queued, so the menu has closed before the window and the tray icon go away.
    QTimer::singleShot(0, this, [this] { close(); });
  } else if (const char* action = DesktopActionForTrayCommand(command)) {
    if (capture_channel_) capture_channel_->SendDesktopAction(action);
  }
}

void HostWindow::ApplyTheme() {
  const std::optional<bool> dark = DesktopPrefersDark();
  if (!dark.has_value()) return;
  // The window needs its native handle for the title bar's property.
  winId();
  ApplyTitleBarTheme(windowHandle(), *dark);
}

void HostWindow::EndOnSignal(const std::string& signalName) {
  if (destroyed_) return;
  const bool recording = capture_engine_ && capture_engine_->IsRecording();
  logging::WriteLogLine("Host: " + signalName + " received; the program ends" +
                        (recording ? " once the recording is saved" : ""));
  if (recording && capture_channel_ && !capture_channel_->StopInProgress()) {
    // The UI's own stop writes the project file and removes the journal; the host alone
    // would leave a recording that only the next start recovers.
    awaiting_ui_stop_ = true;
    capture_channel_->SendDesktopAction(kStopRecordingAction);
  }
  close();
}

bool HostWindow::MustWaitBeforeClosing() const {
  if (!capture_channel_) return false;
  if (capture_channel_->StopInProgress()) return true;
  return !ui_wait_abandoned_ && (capture_channel_->UiFinishingStop() || awaiting_ui_stop_);
}

void HostWindow::WaitThenClose() {
  if (close_pending_) return;
  close_pending_ = true;
  idle_wait_seconds_ = 0;
  // The stop's answer still has to become a session in the UI: the close waits for the UI
  // to report it done, not only for the file.
  if (capture_channel_ &&
      (capture_channel_->StopInProgress() || capture_channel_->UiFinishingStop())) {
    awaiting_ui_stop_ = true;
  }
  logging::WriteLogLine("Host: closing waits for the recording to be saved");
  setWindowTitle(QString::fromStdString(
      SavingBeforeCloseTitle(capture_channel_ ? capture_channel_->Tray().locale : "en")));
  close_watch_ = new QTimer(this);
  close_watch_->setInterval(1000);
  connect(close_watch_, &QTimer::timeout, this, [this] {
    // A file being finished is waited for however long it takes; a UI that never says it
    // saved (it was not recording after all, or it failed) only for a while.
    constexpr int kUiGraceSeconds = 15;
    const bool saving = capture_channel_ && capture_channel_->StopInProgress();
    idle_wait_seconds_ = saving ? 0 : idle_wait_seconds_ + 1;
    if (awaiting_ui_stop_ && idle_wait_seconds_ >= kUiGraceSeconds) {
      logging::WriteLogLine("Host: the UI did not report the recording saved; closing anyway");
      awaiting_ui_stop_ = false;
      ui_wait_abandoned_ = true;
    }
    CheckPendingClose();
  });
  close_watch_->start();
}

void HostWindow::CheckPendingClose() {
  if (!close_pending_ || destroyed_ || MustWaitBeforeClosing()) return;
  close_pending_ = false;
  delete close_watch_.data();
  // Queued: this may run inside a channel call, whose handler must not go away under it.
  QTimer::singleShot(0, this, [this] { close(); });
}

void HostWindow::closeEvent(QCloseEvent* event) {
  if (!destroyed_ && MustWaitBeforeClosing()) {
    event->ignore();
    WaitThenClose();
    return;
  }
  OnDestroy();
  event->accept();
  QCoreApplication::quit();
}

void HostWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ApplicationFontChange && view_controller_) {
    view_controller_->ReloadSystemFonts();
  }
  QWidget::changeEvent(event);
}

void HostWindow::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  delete close_watch_.data();
  // Hotkeys first, so no key reaches a channel that is going away.
  delete hotkey_notifier_.data();
  if (hotkeys_) hotkeys_->Unregister();
  hotkeys_.reset();
  hotkey_connection_.reset();
  if (tray_ready_ && tray_icon_) {
    tray_icon_->hide();
    delete tray_icon_.data();
    tray_ready_ = false;
  }
  CloseRecorder(capture_engine_, capture_channel_);
  capture_platform_.reset();
  view_controller_.reset();
  targets_connection_.reset();
}

capture::AudioInputList HostWindow::ListAudioInputs() {
  return capture::ListPulseAudioInputs("");
}

std::vector<CaptureTarget> HostWindow::ListCaptureTargets() {
  if (!targets_connection_) targets_connection_ = std::make_unique<x11::X11Connection>();
  if (targets_connection_->Get() == nullptr) return {};
  x11::X11TargetEnumeration system(targets_connection_->Get());
  return desktop::ListCaptureTargets(system, static_cast<int64_t>(winId()));
}

void HostWindow::UpdateTrayTooltip(const TrayState& tray) {
  if (awaiting_ui_stop_ && !tray.recording && capture_engine_ && !capture_engine_->IsRecording()) {
    // The UI's stop has run to its end: the session is saved (or its failure shown).
    awaiting_ui_stop_ = false;
  }
  CheckPendingClose();
  if (!tray_ready_ || !tray_icon_) return;
  tray_icon_->setToolTip(QString::fromStdString(TrayTooltipText(tray)));
}

void HostWindow::HideMainWindow() { hide(); }

void HostWindow::MinimizeMainWindow() { showMinimized(); }

bool HostWindow::TrayReady() const {
  return tray_ready_ && tray_icon_ && QSystemTrayIcon::isSystemTrayAvailable();
}

void HostWindow::RestoreMainWindow() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

bool HostWindow::IsWebViewRuntimeInstalled() { return IsWebViewRuntimePresent(); }

bool HostWindow::IsRunningPackaged() { return IsRunningInPackageSandbox(); }

void HostWindow::OpenExternalUrl(const std::string& url) { OpenExternalUrlWithDesktop(url); }

void HostWindow::RevealInFileManager(const std::string& path) { RevealFileInFileManager(path); }

bool HostWindow::CopyToClipboard(const std::string& text) { return CopyTextToClipboard(text); }

}  // namespace veltrano::desktop
