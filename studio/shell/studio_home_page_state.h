// The home page's state and the whole recording workflow: start-up, target listing, the
// countdown, start, the status poll, pause and resume, stop and finalisation, the tray
// state and the host's desktop actions. The panes only read this state and call these
// operations; every change emits changed() and the page redraws itself from the state.
//
// Everything runs on the UI's event loop. Asynchronous operations are coroutines that check
// after every wait that the state still exists (`_alive`): the page may go away while the
// host or the disk is still answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "studio/data/kettu_storage.h"
#include "studio/data/records.h"
#include "studio/server/local_studio_server.h"
#include "studio/shell/capture_backend.h"
#include "studio/shell/capture_records.h"
#include "studio/shell/desktop_copy.h"
#include "studio/update/desktop_update.h"

namespace veltrano::studio {

inline constexpr const char* kDesktopVersion = "1.0.6";

enum class DesktopTab { workbench, about };

// What the workflow needs from outside the capture client; tests replace the parts that
// reach the network or the clipboard.
struct StudioHomePageServices {
  std::function<QCoro::Task<std::optional<DesktopUpdateInfo>>()> checkUpdate =
      [] { return checkDesktopUpdate(); };
  std::function<bool()> isPackagedExecutable = [] { return isPackagedMsixExecutable(); };
  std::function<void(const std::string&)> copyToClipboard;
  std::function<std::filesystem::path()> rootDir = [] { return KettuStorage::defaultRootDir(); };
  LocalStudioServerOptions serverOptions;
  KettuStorage storage;
  // The countdown's step and the status poll's period; tests shorten them.
  std::chrono::milliseconds countdownStep{1000};
  std::chrono::milliseconds statusPollInterval{250};
  // Asked before the editor is taken away from a page whose export is still running, with
  // the question and the two answers in the page's language; true lets the editor go (its
  // page then drops the export). Unset, the editor stays.
  std::function<bool(const std::string& question, const std::string& leave,
                     const std::string& stay)>
      confirmLeavingExport;
  // Failures that reach no screen (loading sessions, the server, polls, tray updates).
  std::function<void(const std::string&)> log;
};

class StudioHomePageState : public QObject {
  Q_OBJECT

 public:
  StudioHomePageState(CaptureBackend& backend, StudioHomePageServices services = {});
  // The page going away: removes the action handler, cancels the timers, stops the server.
  ~StudioHomePageState() override;

  // ---- state read by the panes ----
  DesktopLocale _locale;
  DesktopTab _tab = DesktopTab::workbench;
  bool _isPackaged = false;
  std::vector<CaptureTarget> _targets;
  std::optional<CaptureTarget> _selectedTarget;
  MotionPresetId _preset = MotionPresetId::saas;
  int _fps = 60;
  bool _countdownEnabled = true;
  bool _hideToTrayWhileRecording = false;
  bool _openEditorWhenDone = true;
  std::filesystem::path _rootDir;
  bool _loadingTargets = false;
  bool _isRecording = false;
  bool _isPaused = false;
  bool _isStopping = false;
  // While stopping: how far the host has finished the file, 0 to 1, or -1 when it cannot
  // tell.
  double _stopProgress = -1.0;
  int _countdown = 0;
  CaptureStatus _status{false, false, 0, 0, 0, kPrimaryFrameSourceName};
  std::optional<std::filesystem::path> _activeSessionDir;
  std::optional<std::filesystem::path> _activeKettuPath;
  std::optional<std::string> _notice;
  std::optional<DesktopUpdateInfo> _update;
  std::vector<std::shared_ptr<const KettuSessionSummary>> _sessions;
  std::unique_ptr<LocalStudioServer> _server;
  std::shared_ptr<const KettuSessionSummary> _editorSession;
  std::optional<std::filesystem::path> _lastExportPath;

  const DesktopCopy& _t() const;
  // Recording, stopping or counting down: settings are locked and a start does nothing.
  bool busy() const { return _isRecording || _isStopping || _countdown >= 1; }
  CaptureBackend& backend() { return _backend; }
  bool countdownTimerActive() const { return _countdownTimer != nullptr; }
  bool pollTimerActive() const { return _pollTimer != nullptr; }

  // ---- operations ----
  // Runs once when the page is first shown.
  void startUp();
  QCoro::Task<> _initWorkspace();
  QCoro::Task<> _refreshTargets();
  QCoro::Task<> _loadExistingSessions();
  QCoro::Task<> _startLocalServer();
  QCoro::Task<> _checkForUpdates();
  QCoro::Task<> _requestStartRecording();
  QCoro::Task<> _startRecordingNow();
  void _cancelCountdown();
  QCoro::Task<> _pollStatus();
  QCoro::Task<> _togglePauseResume();
  QCoro::Task<> _stopRecording();
  QCoro::Task<> _syncTrayState();
  void _handleGlobalAction(const std::string& action);
  void _openInEmbeddedEditor(std::shared_ptr<const KettuSessionSummary> session);
  static std::string _formatDuration(std::int64_t ms);

  // Small changes made by the panes, each followed by a redraw.
  void selectTarget(std::int64_t id);
  void setPreset(MotionPresetId preset);
  void setFps(int fps);
  void setCountdownEnabled(bool on);
  void setHideToTrayWhileRecording(bool on);
  void setOpenEditorWhenDone(bool on);
  void setTab(DesktopTab tab);
  void setLocale(DesktopLocale locale);
  void dismissNotice();
  void dismissUpdate();
  void closeEditor();
  void copySessionPath(const KettuSessionSummary& session);
  void revealPath(const std::filesystem::path& path);
  void openExternalUrl(const std::string& url);
  void minimizeToTray();

  // The server's address for the folder line: "127.0.0.1:<port>", or "-" when none runs.
  std::string serverAddress() const;
  // The editor's address for `session`: the server's, or the fallback that names no port.
  std::string editorUrlFor(std::shared_ptr<const KettuSessionSummary> session);

 signals:
  void changed();

 private:
  void _redraw() { emit changed(); }
  void _log(const std::string& line) const;
  void _onExportSaved(const std::filesystem::path& savedPath);
  void _stopTimer(QPointer<QTimer>& timer);
  void _startCountdownTimer();
  void _startPollTimer();
  std::unique_ptr<LocalStudioServer> _makeServer();
  // An editor page is sending an export to the server, which a new page would throw away.
  bool _exportRunning() const { return _server && _server->exportInProgress(); }

  CaptureBackend& _backend;
  StudioHomePageServices _services;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _started = false;
  QPointer<QTimer> _countdownTimer;
  QPointer<QTimer> _pollTimer;
};

}  // namespace veltrano::studio
