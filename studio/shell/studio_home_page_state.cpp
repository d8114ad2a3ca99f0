#include "studio/shell/studio_home_page_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "studio/async/off_thread.h"
#include "studio/data/motion_presets.h"
#include "studio/data/utf8_path.h"
#include "studio/shell/capture_error.h"
#include "studio/shell/desktop_links.h"

namespace veltrano::studio {

namespace {

using async::WorkOutcome;

// The blocking steps, each made into an awaitable by a plain function. GCC 12 destroys
// temporaries of a co_await expression twice when a lambda is built inside the coroutine,
// so coroutines only await what is made here.
// Every root's sessions in one list, newest first as one root's are; a root that cannot be
// read fails the whole load only when it is the first (the one new sessions go to).
async::OffThread<SessionLibraryScan> loadSessionsOffThread(pelko::TaskRunner& runner,
                                                           std::vector<std::filesystem::path> roots) {
  // Recordings left without a project file by a crash are made sessions again first.
  return async::offThread<SessionLibraryScan>(runner, [roots] {
    SessionLibraryScan all = KettuStorage::scanSessionLibrary(roots.front());
    for (size_t at = 1; at < roots.size(); ++at) {
      SessionLibraryScan more;
      try {
        more = KettuStorage::scanSessionLibrary(roots[at]);
      } catch (const std::exception&) {
        continue;
      }
      all.recoveredCount += more.recoveredCount;
      std::move(more.sessions.begin(), more.sessions.end(), std::back_inserter(all.sessions));
      std::move(more.damaged.begin(), more.damaged.end(), std::back_inserter(all.damaged));
    }
    std::stable_sort(all.sessions.begin(), all.sessions.end(),
                     [](const KettuSessionSummary& a, const KettuSessionSummary& b) {
                       return a.createdAt > b.createdAt;
                     });
    return all;
  });
}

async::OffThread<SessionPaths> prepareSessionOffThread(pelko::TaskRunner& runner,
                                                       KettuStorage storage,
                                                       std::filesystem::path root) {
  return async::offThread<SessionPaths>(
      runner, [storage, root] { return storage.prepareSessionPaths(root); });
}

async::OffThread<KettuSessionSummary> finalizeOffThread(
    pelko::TaskRunner& runner, KettuStorage storage, std::shared_ptr<const StoppedCapture> capture,
    std::string label, MotionPresetId preset, std::filesystem::path kettuPath,
    std::filesystem::path sessionDir) {
  return async::offThread<KettuSessionSummary>(runner, [=] {
    return storage.finalizeKettuBundle(*capture, label, preset, kettuPath, sessionDir);
  });
}

async::OffThread<std::int64_t> finishRecoveredOffThread(pelko::TaskRunner& runner,
                                                        std::filesystem::path root) {
  return async::offThread<std::int64_t>(
      runner, [root] { return KettuStorage::finishRecoveredSessions(root); });
}

async::OffThread<bool> startServerOffThread(pelko::TaskRunner& runner, LocalStudioServer* server) {
  return async::offThread<bool>(runner, [server] {
    server->start();
    return true;
  });
}

async::OffThread<bool> saveSoundSettingsOffThread(pelko::TaskRunner& runner,
                                                  std::filesystem::path file,
                                                  SoundSettings settings) {
  return async::offThread<bool>(runner, [file, settings] {
    saveSoundSettings(file, settings);
    return true;
  });
}

std::string errorText(const std::exception& error) { return error.what(); }

// The sound sources' states that end a source for good.
bool isSoundFault(std::string_view state) { return state != "idle" && state != "capturing"; }

// Fire-and-forget host calls whose failure is not reported.
async::Task<> ignoreFailure(async::Task<> call) {
  try {
    co_await std::move(call);
  } catch (const std::exception&) {
  }
}

}  // namespace

StudioHomePageState::StudioHomePageState(CaptureBackend& backend, pelko::TaskRunner& runner,
                                         StudioHomePageServices services)
    : _locale(resolveInitialDesktopLocale()),
      _backend(backend),
      _runner(runner),
      _services(std::move(services)) {
  _rootDir = _services.rootDir();
  _earlierRootDirs = _services.earlierRootDirs();
  // Read at once, before the first frame: the page's switches must not flip after it is
  // drawn, and the file is a few bytes.
  std::string problem;
  _sound = loadSoundSettings(recorderSettingsFile(), &problem);
  if (!problem.empty()) _log("Studio: " + problem + "; the sound settings start afresh");
}

StudioHomePageState::~StudioHomePageState() {
  *_alive = false;
  _backend.setActionHandler({});
  _countdownTimer.reset();
  _pollTimer.reset();
  if (_server) _server->stop();
}

const DesktopCopy& StudioHomePageState::_t() const { return desktopCopyByLocale().at(_locale); }

void StudioHomePageState::_log(const std::string& line) const {
  if (_services.log) _services.log(line);
}

void StudioHomePageState::startUp() {
  if (_started) return;
  _started = true;
  _backend.setActionHandler([this](const std::string& action) { _handleGlobalAction(action); });
  async::spawn(_syncTrayState());
  // Each starts at once and runs to its first wait; they finish in any order.
  async::spawn(_refreshTargets());
  async::spawn(_refreshAudioInputs());
  async::spawn(_loadExistingSessions());
  async::spawn(_startLocalServer());
  async::spawn(_checkForUpdates());
}

void StudioHomePageState::refreshTargets() { async::spawn(_refreshTargets()); }

void StudioHomePageState::refreshAudioInputs() { async::spawn(_refreshAudioInputs()); }

async::Task<> StudioHomePageState::_refreshAudioInputs() {
  auto alive = _alive;
  _loadingAudioInputs = true;
  _redraw();
  try {
    AudioInputList inputs = co_await _backend.listAudioInputs();
    if (!*alive) co_return;
    _audioInputs = std::move(inputs);
    _audioInputsListed = true;
  } catch (const std::exception& error) {
    if (!*alive) co_return;
    // The last listing stays; the page still offers what it knew.
    _log(std::string("Studio: the sound inputs could not be listed: ") + error.what());
  }
  _loadingAudioInputs = false;
  _redraw();
}

bool StudioHomePageState::microphoneMissing() const {
  if (!_sound.microphone || _sound.microphoneId.empty()) return false;
  if (!_audioInputsListed || !_audioInputs.serverAvailable) return false;
  for (const AudioInput& input : _audioInputs.inputs) {
    if (input.id == _sound.microphoneId) return false;
  }
  return true;
}

AudioChoice StudioHomePageState::audioChoice() const {
  AudioChoice choice;
  choice.microphone = _sound.microphone;
  choice.microphoneId = microphoneMissing() ? std::string() : _sound.microphoneId;
  choice.systemAudio = _sound.systemAudio;
  return choice;
}

void StudioHomePageState::setMicrophone(bool on, const std::string& id) {
  _sound.microphone = on;
  if (on) {
    _sound.microphoneId = id;
    _sound.microphoneName.clear();
    for (const AudioInput& input : _audioInputs.inputs) {
      if (input.id == id) _sound.microphoneName = input.name;
    }
  }
  _soundChanged();
}

void StudioHomePageState::setSystemAudio(bool on) {
  _sound.systemAudio = on;
  _soundChanged();
}

void StudioHomePageState::_soundChanged() {
  _redraw();
  if (_savingSound) {
    _soundSavePending = true;
    return;
  }
  async::spawn(_saveSoundSettings());
}

// Saves run one after another, each of the choice as it is when it begins, so the file ends
// with the last choice whatever order the disk finishes in.
async::Task<> StudioHomePageState::_saveSoundSettings() {
  auto alive = _alive;
  _savingSound = true;
  do {
    _soundSavePending = false;
    WorkOutcome<bool> saved =
        co_await saveSoundSettingsOffThread(_runner, recorderSettingsFile(), _sound);
    if (!*alive) co_return;
    if (!saved.value) _log("Studio: the sound settings could not be saved: " + saved.error);
  } while (_soundSavePending);
  _savingSound = false;
}

std::string StudioHomePageState::_soundSourcesNotice(
    const std::vector<RecordedAudioTrack>& tracks) const {
  std::string notice;
  for (const RecordedAudioTrack& track : tracks) {
    if (!track.endedEarly()) continue;
    _log("Studio: the " + track.kind + " sound ended early (" + track.state + "): " + track.detail);
    const auto seen = _audioFaultAtMs.find(track.kind);
    // A source that never captured has no moment; one that did ends when a status saw it go.
    const std::int64_t atMs = track.stream < 0 || seen == _audioFaultAtMs.end() ? -1 : seen->second;
    if (!notice.empty()) notice += " ";
    notice += _t().soundSourceLost(track.kind, track.state, atMs);
  }
  return notice;
}

async::Task<> StudioHomePageState::_refreshTargets() {
  auto alive = _alive;
  _loadingTargets = true;
  _redraw();
  try {
    std::vector<CaptureTarget> targets = co_await _backend.listTargets();
    if (!*alive) co_return;
    _targets = std::move(targets);
    if (!_targets.empty()) {
      std::optional<CaptureTarget> keep;
      if (_selectedTarget) {
        for (const CaptureTarget& target : _targets) {
          if (target.id == _selectedTarget->id) {
            keep = target;
            break;
          }
        }
      }
      _selectedTarget = keep ? *keep : _targets.front();
    }
    _loadingTargets = false;
  } catch (const std::exception& error) {
    if (!*alive) co_return;
    _loadingTargets = false;
    _notice = _t().listTargetsFailed(errorText(error));
  }
  _redraw();
}

async::Task<> StudioHomePageState::_loadExistingSessions() {
  auto alive = _alive;
  std::vector<std::filesystem::path> roots{_rootDir};
  roots.insert(roots.end(), _earlierRootDirs.begin(), _earlierRootDirs.end());
  WorkOutcome<SessionLibraryScan> loaded = co_await loadSessionsOffThread(_runner, roots);
  if (!*alive) co_return;
  if (!loaded.value) {
    _log("Studio: earlier sessions could not be loaded: " + loaded.error);
    co_return;
  }
  for (const DamagedSession& damaged : loaded.value->damaged) {
    _log("Studio: the recording in " + pathToUtf8(damaged.sessionDir) +
         " could not be recovered: " + damaged.reason);
  }
  if (loaded.value->recoveredCount > 0) {
    _recoveredCount = loaded.value->recoveredCount;
    _notice = _t().recordingsRecovered(loaded.value->recoveredCount);
    _redraw();
  }
  if (loaded.value->sessions.empty()) co_return;
  std::vector<std::shared_ptr<const KettuSessionSummary>> list;
  list.reserve(loaded.value->sessions.size());
  for (KettuSessionSummary& summary : loaded.value->sessions) {
    list.push_back(std::make_shared<const KettuSessionSummary>(std::move(summary)));
  }
  if (_server) _server->registerSessions(list);
  _sessions = std::move(list);
  _redraw();
  // Recovered videos are still in fragments, which play but open slowly; they are rewritten
  // into the indexed layout once the list is shown. A failure leaves them playing as they are.
  for (const std::filesystem::path& root : roots) {
    WorkOutcome<std::int64_t> finished = co_await finishRecoveredOffThread(_runner, root);
    if (!*alive) co_return;
    if (!finished.value) _log("Studio: recovered recordings could not be indexed: " + finished.error);
  }
}

async::Task<> StudioHomePageState::_startLocalServer() {
  auto alive = _alive;
  auto server = std::make_shared<std::unique_ptr<LocalStudioServer>>(_makeServer());
  LocalStudioServer* raw = server->get();
  WorkOutcome<bool> started = co_await startServerOffThread(_runner, raw);
  if (!started.value) {
    if (!*alive) co_return;
    _log("Studio: the studio server could not start: " + started.error);
    if (_services.onServerFailed) _services.onServerFailed(started.error);
    co_return;
  }
  if (!*alive) {
    (*server)->stop();
    co_return;
  }
  (*server)->registerSessions(_sessions);
  _server = std::move(*server);
  _log("Studio: studio server listening on 127.0.0.1:" + std::to_string(_server->port()));
  _redraw();
}

std::unique_ptr<LocalStudioServer> StudioHomePageState::_makeServer() {
  // The callback runs on a server thread; the state is reached only through the loop, and
  // only while it exists.
  pelko::TaskRunner* runner = &_runner;
  std::shared_ptr<bool> alive = _alive;
  LocalStudioServerOptions options = _services.serverOptions;
  // The server has checked the intent against its table; it is carried out on the loop.
  options.onAppIntent = [this, runner, alive](const std::string& intent,
                                              const std::string& fieldsJson) {
    nlohmann::json fields = nlohmann::json::parse(fieldsJson, nullptr, false);
    runner->PostTask([this, alive, intent, fields = std::move(fields)] {
      if (!*alive) return;
      if (fields.is_discarded() || !applyIntent(intent, fields)) {
        _log("Studio: the page's intent " + intent + " was not carried out");
      }
    });
  };
  return std::make_unique<LocalStudioServer>(
      [this, runner, alive](const std::string&, const std::filesystem::path& savedPath) {
        runner->PostTask([this, alive, savedPath] {
          if (*alive) _onExportSaved(savedPath);
        });
      },
      std::move(options));
}

void StudioHomePageState::_publishAppState() {
  if (!_server) return;
  for (const auto& [key, text] : appStateJson()) _server->publishAppState(key, text);
}

void StudioHomePageState::_onExportSaved(const std::filesystem::path& savedPath) {
  _lastExportPath = savedPath;
  _notice = _t().exportSaved(savedPath.string());
  _redraw();
}

async::Task<> StudioHomePageState::_checkForUpdates() {
  auto alive = _alive;
  bool packaged = _services.isPackagedExecutable();
  if (!packaged) packaged = co_await _backend.isPackagedStoreApp();
  if (!*alive) co_return;
  if (packaged != _isPackaged) {
    _isPackaged = packaged;
    _redraw();
  }
  // A packaged program is updated by the system and never looks for itself.
  if (packaged) co_return;
  std::optional<DesktopUpdateInfo> update = co_await _services.checkUpdate(_runner);
  if (!*alive || !update) co_return;
  _update = std::move(update);
  _redraw();
}

async::Task<> StudioHomePageState::_requestStartRecording() {
  if (!_selectedTarget) {
    _notice = _t().selectTargetFirst;
    _redraw();
    co_return;
  }
  if (busy()) co_return;
  if (_countdownEnabled) {
    _notice.reset();
    _countdown = 3;
    _startCountdownTimer();
    _redraw();
    co_return;
  }
  co_await _startRecordingNow();
}

void StudioHomePageState::requestStartRecording() { async::spawn(_requestStartRecording()); }

// Timers are made outside the coroutines: GCC 12 mishandles lambdas built in their bodies.
void StudioHomePageState::_startCountdownTimer() {
  _countdownTimer = std::make_shared<int>(0);
  _scheduleCountdownStep(_countdownTimer);
}

void StudioHomePageState::_scheduleCountdownStep(std::weak_ptr<int> timer) {
  // The token lives only in the state: once it expires, neither the timer nor the state
  // is there any more.
  _runner.PostDelayedTask(
      [this, timer] {
        if (!timer.expired()) _countdownStep();
      },
      _services.countdownStep);
}

void StudioHomePageState::_countdownStep() {
  if (_countdown > 1) {
    --_countdown;
    _redraw();
    _scheduleCountdownStep(_countdownTimer);
    return;
  }
  _countdownTimer.reset();
  _countdown = 0;
  _redraw();
  async::spawn(_startRecordingNow());
}

void StudioHomePageState::_startPollTimer() {
  _pollTimer = std::make_shared<int>(0);
  _schedulePoll(_pollTimer);
}

void StudioHomePageState::_schedulePoll(std::weak_ptr<int> timer) {
  _runner.PostDelayedTask(
      [this, timer] {
        if (timer.expired()) return;
        // The next tick is due a period after this one, whether or not this poll is answered.
        _schedulePoll(timer);
        async::spawn(_pollStatus());
      },
      _services.statusPollInterval);
}

void StudioHomePageState::cancelCountdown() {
  _countdownTimer.reset();
  _countdown = 0;
  _redraw();
}

async::Task<> StudioHomePageState::_startRecordingNow() {
  auto alive = _alive;
  if (!_selectedTarget) {
    _notice = _t().selectTargetFirst;
    _redraw();
    co_return;
  }
  const CaptureTarget target = *_selectedTarget;
  const std::filesystem::path root = _rootDir;
  const KettuStorage storage = _services.storage;
  const std::int64_t bitrate = desktopPresetSpec(_preset).bitrateBps;
  const int fps = _fps;
  std::string failure;
  try {
    WorkOutcome<SessionPaths> paths = co_await prepareSessionOffThread(_runner, storage, root);
    // The client goes away with the page: nothing is started for a page that is gone.
    if (!*alive) co_return;
    if (!paths.value) throw std::runtime_error(paths.error);
    // A chosen microphone may have been unplugged since the last listing: the recording
    // then takes the default one, as the picker says.
    if (_sound.microphone && !_sound.microphoneId.empty()) {
      co_await _refreshAudioInputs();
      if (!*alive) co_return;
    }
    co_await _backend.startRecording(target, fps, bitrate, pathToUtf8(paths.value->videoPath),
                                     audioChoice());
    if (!*alive) co_return;
    _activeSessionDir = paths.value->sessionDir;
    _activeKettuPath = paths.value->kettuPath;
    _startPollTimer();
    _isRecording = true;
    _isPaused = false;
    _notice.reset();
    _status = CaptureStatus{true, false, 0, 0, 0, kPrimaryFrameSourceName};
    _audioFaultAtMs.clear();
    _redraw();
    co_await _syncTrayState();
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!*alive) co_return;
  if (!failure.empty()) {
    _notice = _t().startFailed(failure);
    _redraw();
    co_return;
  }
  if (_hideToTrayWhileRecording) {
    try {
      co_await _backend.minimizeToTray();
    } catch (const std::exception&) {
      // The recording runs whether or not the window could hide.
    }
  }
}

async::Task<> StudioHomePageState::_pollStatus() {
  if (!_isRecording) co_return;
  auto alive = _alive;
  try {
    CaptureStatus status = co_await _backend.getStatus();
    if (!*alive) co_return;
    if (_isStopping) {
      // The recording is over; only the saving's progress is news.
      if (!status.isStopping || status.stopProgress == _stopProgress) co_return;
      _stopProgress = status.stopProgress;
      _redraw();
      co_return;
    }
    // The screen was lost or the disk filled mid-recording: said once, while the user can
    // still stop and keep what was recorded.
    if (!status.lastError.empty() && status.lastError != _status.lastError) {
      _notice = status.lastErrorCode == kFileFailedErrorCode ? _t().diskFull
                                                             : _t().captureLost(status.lastError);
    }
    for (const AudioSourceStatus& source : status.audio) {
      if (isSoundFault(source.state)) _audioFaultAtMs.emplace(source.kind, status.elapsedMs);
    }
    _status = std::move(status);
    _isPaused = _status.isPaused;
    _redraw();
  } catch (const std::exception& error) {
    if (*alive) _log(std::string("Studio: status poll failed: ") + error.what());
  }
}

void StudioHomePageState::togglePauseResume() { async::spawn(_togglePauseResume()); }

async::Task<> StudioHomePageState::_togglePauseResume() {
  if (!_isRecording || _isStopping) co_return;
  auto alive = _alive;
  try {
    bool accepted = false;
    if (_isPaused) {
      accepted = co_await _backend.resumeRecording();
    } else {
      accepted = co_await _backend.pauseRecording();
    }
    if (!*alive) co_return;
    if (accepted) {
      _isPaused = !_isPaused;
      _redraw();
    } else {
      // The engine said no (it was already in that state, or the recording has ended): the
      // page and the tray take the engine's state instead of guessing.
      _log("Studio: the host refused to " + std::string(_isPaused ? "resume" : "pause"));
      co_await _pollStatus();
      if (!*alive) co_return;
    }
    co_await _syncTrayState();
  } catch (const std::exception&) {
    // The next poll brings the paused flag back to the engine's.
  }
}

void StudioHomePageState::stopRecording() { async::spawn(_stopRecording()); }

async::Task<> StudioHomePageState::_stopRecording() {
  if (_isStopping) co_return;
  auto alive = _alive;
  _isStopping = true;
  _stopProgress = -1.0;
  // The poll goes on while the host finishes the file: it brings the saving's progress.
  _redraw();
  std::string failure;
  std::shared_ptr<const KettuSessionSummary> summary;
  // What the project file needs is read before the wait: the page may go away while the
  // engine stops, and the recording still becomes a session on disk then.
  const std::string label =
      _selectedTarget ? _selectedTarget->title : std::string("Veltrano Native Capture");
  const KettuStorage storage = _services.storage;
  const MotionPresetId preset = _preset;
  const std::optional<std::filesystem::path> activeKettuPath = _activeKettuPath;
  const std::optional<std::filesystem::path> activeSessionDir = _activeSessionDir;
  // The runner outlives the state; the finalising below runs even when the state is gone.
  pelko::TaskRunner* const runner = &_runner;
  std::string endedEarly;
  bool diskFilled = false;
  std::vector<RecordedAudioTrack> soundTracks;
  try {
    StoppedCapture capture = co_await _backend.stopRecording();
    endedEarly = capture.lastError;
    soundTracks = capture.audioTracks;
    diskFilled = capture.lastErrorCode == kFileFailedErrorCode;
    if (!activeKettuPath || !activeSessionDir) {
      throw CaptureError::stateError("no session folder for this recording");
    }
    auto stopped = std::make_shared<const StoppedCapture>(std::move(capture));
    WorkOutcome<KettuSessionSummary> finished = co_await finalizeOffThread(
        *runner, storage, stopped, label, preset, *activeKettuPath, *activeSessionDir);
    if (!finished.value) throw std::runtime_error(finished.error);
    summary = std::make_shared<const KettuSessionSummary>(std::move(*finished.value));
    if (*alive && _server) _server->registerSession(summary);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!*alive) co_return;
  _pollTimer.reset();
  if (!failure.empty()) {
    _isRecording = false;
    _isPaused = false;
    _isStopping = false;
    _notice = _t().stopFailed(failure);
    _redraw();
    co_await _syncTrayState();
    co_return;
  }
  try {
    co_await _backend.restoreFromTray();
  } catch (const std::exception&) {
    // The session is listed whether or not the window came back.
  }
  if (!*alive) co_return;
  _isRecording = false;
  _isPaused = false;
  _isStopping = false;
  _sessions.insert(_sessions.begin(), summary);
  _lastExportPath.reset();
  if (_openEditorWhenDone && _editorSession && _exportRunning()) {
    // Opening the new session would replace the page in the middle of its export.
    _log("Studio: editor kept on session " + _editorSession->sessionId() +
         " while its export runs");
    _notice = _t().recordingSavedWhileExporting;
  } else if (_openEditorWhenDone) {
    _log("Studio: editor opens session " + summary->sessionId());
    _editorSession = summary;
  } else {
    _notice = _t().recordingSaved(summary->width, summary->height, summary->clickCount);
  }
  if (!endedEarly.empty()) {
    _notice = diskFilled ? _t().savedUntilDiskFull : _t().savedUntilCaptureLost(endedEarly);
  }
  // A sound source lost on the way is news beside whatever else the stop says, never a
  // failure: the video and the other sources were recorded to the end.
  if (const std::string sound = _soundSourcesNotice(soundTracks); !sound.empty()) {
    _notice = _notice ? *_notice + " " + sound : sound;
  }
  _redraw();
  co_await _syncTrayState();
}

async::Task<> StudioHomePageState::_syncTrayState() {
  auto alive = _alive;
  try {
    co_await _backend.updateTrayState(_isRecording, _isPaused,
                                      std::string(desktopLocaleName(_locale)));
  } catch (const std::exception& error) {
    if (*alive) _log(std::string("Studio: tray update failed: ") + error.what());
  }
}

void StudioHomePageState::_handleGlobalAction(const std::string& action) {
  if (!*_alive) return;
  _log("Studio: desktop action " + action);
  if (action == "toggleRecord") {
    if (_isStopping) return;
    if (_tab != DesktopTab::workbench) {
      _tab = DesktopTab::workbench;
      _redraw();
    }
    if (_countdown >= 1) {
      cancelCountdown();
    } else if (_isRecording) {
      stopRecording();
    } else {
      requestStartRecording();
    }
  } else if (action == "togglePause") {
    if (_isRecording && !_isStopping) togglePauseResume();
  } else if (action == "stopRecording") {
    // The program is about to end: a recording is stopped and saved, and whatever else is
    // going on, the host hears the page's state, which it waits for.
    if (_countdown >= 1) cancelCountdown();
    if (_isRecording && !_isStopping) {
      stopRecording();
    } else if (!_isStopping) {
      async::spawn(_syncTrayState());
    }
  }
}

void StudioHomePageState::openInEditor(std::shared_ptr<const KettuSessionSummary> session) {
  if (!session) return;
  if (_server) _server->registerSession(session);
  _log("Studio: editor opens session " + session->sessionId());
  _lastExportPath.reset();
  _editorSession = std::move(session);
  _redraw();
}

std::string StudioHomePageState::_formatDuration(std::int64_t ms) {
  const double seconds = static_cast<double>(ms) / 1000.0;
  const auto minutes = static_cast<std::int64_t>(seconds / 60.0);
  const double rest = std::fmod(seconds, 60.0);
  char minutesText[32];
  std::snprintf(minutesText, sizeof minutesText, "%02lld", static_cast<long long>(minutes));
  char restText[32];
  std::snprintf(restText, sizeof restText, "%04.1f", rest);
  return std::string(minutesText) + ":" + restText;
}

void StudioHomePageState::selectTarget(std::int64_t id) {
  for (const CaptureTarget& target : _targets) {
    if (target.id == id) {
      _selectedTarget = target;
      break;
    }
  }
  _redraw();
}

void StudioHomePageState::setPreset(MotionPresetId preset) {
  _preset = preset;
  _redraw();
}

void StudioHomePageState::setFps(int fps) {
  _fps = fps;
  _redraw();
}

void StudioHomePageState::setCountdownEnabled(bool on) {
  _countdownEnabled = on;
  _redraw();
}

void StudioHomePageState::setHideToTrayWhileRecording(bool on) {
  _hideToTrayWhileRecording = on;
  _redraw();
}

void StudioHomePageState::setOpenEditorWhenDone(bool on) {
  _openEditorWhenDone = on;
  _redraw();
}

void StudioHomePageState::setTab(DesktopTab tab) {
  _tab = tab;
  _redraw();
}

void StudioHomePageState::setLocale(DesktopLocale locale) {
  _locale = locale;
  _redraw();
  async::spawn(_syncTrayState());
}

void StudioHomePageState::dismissNotice() {
  _notice.reset();
  _redraw();
}

void StudioHomePageState::dismissUpdate() {
  _update.reset();
  _redraw();
}

void StudioHomePageState::closeEditor() {
  if (!_editorSession) return;
  if (_exportRunning()) {
    // Leaving would drop the export the page is sending: the page asks the user first.
    _leaveExportPending = true;
    _redraw();
    return;
  }
  _leaveExportPending = false;
  _editorSession.reset();
  _redraw();
}

void StudioHomePageState::answerLeaveExport(bool leave) {
  if (!_leaveExportPending) return;
  _leaveExportPending = false;
  if (leave) _editorSession.reset();
  _redraw();
}

std::shared_ptr<const KettuSessionSummary> StudioHomePageState::_findSession(
    const std::string& sessionId) const {
  for (const auto& session : _sessions) {
    if (session->sessionId() == sessionId) return session;
  }
  return nullptr;
}

void StudioHomePageState::openSession(const std::string& sessionId) {
  std::shared_ptr<const KettuSessionSummary> session = _findSession(sessionId);
  if (!session) {
    _log("Studio: no listed session " + sessionId + " to open");
    return;
  }
  openInEditor(std::move(session));
}

void StudioHomePageState::copyPath(const std::string& sessionId, bool copiedByPage) {
  const std::shared_ptr<const KettuSessionSummary> session = _findSession(sessionId);
  if (!session) {
    _log("Studio: no listed session " + sessionId + " to copy the path of");
    return;
  }
  async::spawn(_copyPath(pathToUtf8(session->sessionDir), copiedByPage));
}

async::Task<> StudioHomePageState::_copyPath(std::string path, bool copiedByPage) {
  auto alive = _alive;
  std::string failure;
  if (!copiedByPage) {
    try {
      co_await _backend.copyToClipboard(path);
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
  }
  if (!*alive) co_return;
  _notice = failure.empty() ? _t().pathCopied : _t().copyPathFailed(failure);
  _redraw();
}

void StudioHomePageState::openFolder(const std::string& sessionId) {
  const std::shared_ptr<const KettuSessionSummary> session = _findSession(sessionId);
  if (!session) {
    _log("Studio: no listed session " + sessionId + " to show");
    return;
  }
  revealPath(session->kettuPath);
}

void StudioHomePageState::openLink(std::string_view name) {
  std::optional<std::string> url = fixedLinkUrl(name, _locale);
  if (name == "updateDownload" && _update) url = _update->downloadUrl;
  if (name == "editorInBrowser" && _editorSession) url = editorUrlFor(_editorSession);
  if (!url) {
    _log("Studio: no address behind the link " + std::string(name));
    return;
  }
  openExternalUrl(*url);
}

void StudioHomePageState::revealExport() {
  if (_lastExportPath) revealPath(*_lastExportPath);
}

void StudioHomePageState::pageReady() {
  if (_services.onPageReady) _services.onPageReady();
}

void StudioHomePageState::revealPath(const std::filesystem::path& path) {
  async::spawn(ignoreFailure(_backend.revealInExplorer(pathToUtf8(path))));
}

void StudioHomePageState::openExternalUrl(const std::string& url) {
  async::spawn(ignoreFailure(_backend.openExternalUrl(url)));
}

void StudioHomePageState::minimizeToTray() { async::spawn(ignoreFailure(_backend.minimizeToTray())); }

std::string StudioHomePageState::serverAddress() const {
  if (_server && _server->isListening()) return "127.0.0.1:" + std::to_string(_server->port());
  return "-";
}

std::string StudioHomePageState::editorUrlFor(std::shared_ptr<const KettuSessionSummary> session) {
  const std::string lang(desktopLocaleName(_locale));
  if (_server) return _server->editorUrlForSession(std::move(session), lang);
  return "http://127.0.0.1:0/?embedded=1&sessionUrl=" + session->sessionId() + "&lang=" + lang;
}

}  // namespace veltrano::studio
