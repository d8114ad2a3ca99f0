// The home page's state and the whole recording workflow: start-up, target listing, the
// countdown, start, the status poll, pause and resume, stop and finalisation, the tray
// state and the host's desktop actions. Pages only read this state (as the app state's JSON
// keys, see app_state_json.cpp) and call these operations; every change calls `changed` and
// the page redraws itself from the state.
//
// Everything runs on the UI's task runner, the module's only loop and clock. Asynchronous
// operations are coroutines that check after every wait that the state still exists
// (`_alive`): the page may go away while the host or the disk is still answering. Blocking
// file work runs on worker threads and is awaited.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pelko/task_runner.h"
#include "studio/async/task.h"
#include "studio/data/kettu_storage.h"
#include "studio/data/records.h"
#include "studio/server/local_studio_server.h"
#include "studio/settings/recorder_settings.h"
#include "studio/shell/capture_backend.h"
#include "studio/shell/capture_records.h"
#include "studio/shell/desktop_copy.h"
#include "studio/update/desktop_update.h"
#include "veltrano_version.h"

namespace veltrano::studio {

inline constexpr const char* kDesktopVersion = VELTRANO_VERSION_TEXT;

enum class DesktopTab { workbench, about };

// What the workflow needs from outside the capture client; tests replace the parts that
// reach the network.
struct StudioHomePageServices {
  std::function<async::Task<std::optional<DesktopUpdateInfo>>(pelko::TaskRunner&)> checkUpdate =
      [](pelko::TaskRunner& runner) { return checkDesktopUpdate(runner); };
  std::function<bool()> isPackagedExecutable = [] { return isPackagedMsixExecutable(); };
  std::function<std::filesystem::path()> rootDir = [] { return KettuStorage::defaultRootDir(); };
  // Roots whose sessions are listed beside rootDir's (where earlier versions recorded);
  // new sessions never go there. The program passes KettuStorage::earlierRootDirs.
  std::function<std::vector<std::filesystem::path>()> earlierRootDirs = [] {
    return std::vector<std::filesystem::path>{};
  };
  LocalStudioServerOptions serverOptions;
  KettuStorage storage;
  // The countdown's step and the status poll's period: ten a second while recording, often
  // enough for the sound sources' level meters to move with the voice.
  std::chrono::milliseconds countdownStep{1000};
  std::chrono::milliseconds statusPollInterval{100};
  // The page has drawn its first frame with state; the engine reports the window's first
  // frame from here.
  std::function<void()> onPageReady;
  // The studio server could not start (with the reason): the page has nowhere to load from.
  std::function<void(const std::string&)> onServerFailed;
  // Failures that reach no screen (loading sessions, the server, polls, tray updates,
  // unknown links).
  std::function<void(const std::string&)> log;
};

class StudioHomePageState {
 public:
  // `runner` is the UI's loop: host replies, timers and the ends of blocking work all
  // arrive there. `backend` and `runner` must outlive the state.
  StudioHomePageState(CaptureBackend& backend, pelko::TaskRunner& runner,
                      StudioHomePageServices services = {});
  // The page going away: removes the action handler, cancels the timers, stops the server.
  // Operations still waiting end quietly when their answer comes (a stopped recording still
  // becomes a session on disk); none touches the state again.
  ~StudioHomePageState();

  StudioHomePageState(const StudioHomePageState&) = delete;
  StudioHomePageState& operator=(const StudioHomePageState&) = delete;

  // Called after every change, on the runner's thread.
  std::function<void()> changed;

  // ---- state read by the pages ----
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
  std::vector<std::filesystem::path> _earlierRootDirs;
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
  // Back was asked for while the editor's page exports: the page asks the user, and
  // answerLeaveExport carries the answer.
  bool _leaveExportPending = false;
  // Sessions recovered at this start; 0 when none was.
  std::int64_t _recoveredCount = 0;
  // The inputs the host can record sound from, as last listed; the listing runs at start-up,
  // when the page asks, and before a recording with a chosen microphone.
  AudioInputList _audioInputs;
  bool _audioInputsListed = false;
  bool _loadingAudioInputs = false;
  // The sound the next recording takes, remembered across starts in the sessions folder.
  SoundSettings _sound;
  // When (ms of recording time) a status first showed each source ("microphone", "system")
  // ended by a fault; the stop's notice names the moment.
  std::map<std::string, std::int64_t> _audioFaultAtMs;

  const DesktopCopy& _t() const;
  // Recording, stopping or counting down: settings are locked and a start does nothing.
  bool busy() const { return _isRecording || _isStopping || _countdown >= 1; }
  CaptureBackend& backend() { return _backend; }
  bool countdownTimerActive() const { return _countdownTimer != nullptr; }
  bool pollTimerActive() const { return _pollTimer != nullptr; }
  // The chosen microphone is not among the listed inputs (unplugged since it was chosen):
  // the default one records instead, and the picker says so. Only judged on a listing from
  // a server that answered.
  bool microphoneMissing() const;
  // What a recording started now asks the host for.
  AudioChoice audioChoice() const;
  std::filesystem::path recorderSettingsFile() const {
    return _rootDir / kRecorderSettingsFileName;
  }

  // ---- the app state as the page receives it ----
  // The JSON text (one line) of each key: "app", "recorder", "banners", "sessions",
  // "editor".
  std::map<std::string, std::string> appStateJson() const;
  // One key's text; empty for a key that does not exist.
  std::string appStateJson(std::string_view key) const;
  // Carries out one intent of the page, whose fields have been checked already (names and
  // types as the app API gives them). False for an intent this state does not know, or
  // one whose fields do not fit after all (then nothing is done).
  bool applyIntent(std::string_view name, const nlohmann::json& fields);

  // ---- operations; each starts at once and finishes on the loop ----
  // Runs once when the page is first shown.
  void startUp();
  void refreshTargets();
  void refreshAudioInputs();
  // With the countdown on, counts down first; starts nothing while busy.
  void requestStartRecording();
  void cancelCountdown();
  void togglePauseResume();
  void stopRecording();
  void openInEditor(std::shared_ptr<const KettuSessionSummary> session);
  static std::string _formatDuration(std::int64_t ms);

  // Small changes, each followed by a redraw.
  void selectTarget(std::int64_t id);
  void setPreset(MotionPresetId preset);
  void setFps(int fps);
  void setCountdownEnabled(bool on);
  void setHideToTrayWhileRecording(bool on);
  void setOpenEditorWhenDone(bool on);
  // The microphone on (with `id`, empty for the default) or off; the system audio on or off.
  // Both are remembered for the next start.
  void setMicrophone(bool on, const std::string& id);
  void setSystemAudio(bool on);
  void setTab(DesktopTab tab);
  void setLocale(DesktopLocale locale);
  void dismissNotice();
  void dismissUpdate();
  // Leaves the editor; while its page exports, asks first (leaveExportPending).
  void closeEditor();
  void answerLeaveExport(bool leave);
  // Opens the listed session `sessionId` in the editor; an unknown one is logged.
  void openSession(const std::string& sessionId);
  // The session's folder path onto the clipboard: by the host unless the page copied it
  // already. Then the "path copied" notice, or the failure as the notice.
  void copyPath(const std::string& sessionId, bool copiedByPage);
  // Shows the session's project file in the system's file manager.
  void openFolder(const std::string& sessionId);
  // Opens the address behind a link name of the page: the fixed links, "updateDownload"
  // (the update's download) and "editorInBrowser" (the open editor's address). An unknown
  // name, or a link with nothing behind it now, does nothing and is logged.
  void openLink(std::string_view name);
  // Shows the last export in the system's file manager.
  void revealExport();
  void pageReady();
  void revealPath(const std::filesystem::path& path);
  void openExternalUrl(const std::string& url);
  void minimizeToTray();

  // The server's address for the folder line: "127.0.0.1:<port>", or "-" when none runs.
  std::string serverAddress() const;
  // The editor's address for `session`: the server's, or the fallback that names no port.
  std::string editorUrlFor(std::shared_ptr<const KettuSessionSummary> session);

 private:
  async::Task<> _refreshTargets();
  async::Task<> _refreshAudioInputs();
  async::Task<> _saveSoundSettings();
  void _soundChanged();
  // The notice for the sound sources of a stopped recording that ended early, or empty.
  std::string _soundSourcesNotice(const std::vector<RecordedAudioTrack>& tracks) const;
  async::Task<> _loadExistingSessions();
  async::Task<> _startLocalServer();
  async::Task<> _checkForUpdates();
  async::Task<> _requestStartRecording();
  async::Task<> _startRecordingNow();
  async::Task<> _pollStatus();
  async::Task<> _togglePauseResume();
  async::Task<> _stopRecording();
  async::Task<> _syncTrayState();
  async::Task<> _copyPath(std::string path, bool copiedByPage);
  bool _applyIntent(std::string_view name, const nlohmann::json& fields);
  void _handleGlobalAction(const std::string& action);
  // Every change reaches the page's stream (the server sends only keys whose text changed)
  // and then whoever else watches the state.
  void _redraw() {
    _publishAppState();
    if (changed) changed();
  }
  void _publishAppState();
  void _log(const std::string& line) const;
  void _onExportSaved(const std::filesystem::path& savedPath);
  std::shared_ptr<const KettuSessionSummary> _findSession(const std::string& sessionId) const;
  void _startCountdownTimer();
  void _scheduleCountdownStep(std::weak_ptr<int> timer);
  void _countdownStep();
  void _startPollTimer();
  void _schedulePoll(std::weak_ptr<int> timer);
  std::unique_ptr<LocalStudioServer> _makeServer();
  // An editor page is sending an export to the server, which a new page would throw away.
  bool _exportRunning() const { return _server && _server->exportInProgress(); }
  std::string _appJson() const;
  std::string _recorderJson() const;
  std::string _bannersJson() const;
  std::string _sessionsJson() const;
  std::string _editorJson() const;

  CaptureBackend& _backend;
  pelko::TaskRunner& _runner;
  StudioHomePageServices _services;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _started = false;
  // A running timer is a token held here; its pending task runs only while the token
  // lives, so dropping the token (or the state) cancels it.
  std::shared_ptr<int> _countdownTimer;
  std::shared_ptr<int> _pollTimer;
  // One save of the sound settings at a time, each of the latest choice.
  bool _savingSound = false;
  bool _soundSavePending = false;
};

}  // namespace veltrano::studio
