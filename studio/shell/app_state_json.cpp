// The state as the studio web app receives it, one JSON text per key, and the page's
// intents carried out on the state. The server only stores and forwards these texts; the
// shapes here are the app API's.
#include <chrono>
#include <nlohmann/json.hpp>

#include "studio/data/motion_presets.h"
#include "studio/data/utf8_path.h"
#include "studio/server/uri_encoding.h"
#include "studio/settings/studio_settings.h"
#include "studio/shell/desktop_links.h"
#include "studio/shell/studio_home_page_state.h"

namespace veltrano::studio {

namespace {

using nlohmann::json;

#ifdef _WIN32
// Sent as the "platform" key of the app text; it is fixed at build time, so one build always
// reports one system.
constexpr const char* kPlatformName = "windows";
#else
constexpr const char* kPlatformName = "linux";
#endif

// Text that is not UTF-8 (a host's message, a path) is sent with U+FFFD in its place
// rather than failing the whole key.
std::string dumpLine(const json& value) {
  // Indent -1 writes the whole value compactly on one line, one text per key.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <class T>
json optionalText(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so the key is always present for the page to read.
  return value ? json(*value) : json(nullptr);
}

}  // namespace

std::string StudioHomePageState::_appJson() const {
  // Settings are read fresh on each call, like the rest of this text; nothing is cached between
  // calls.
  const StudioSettings settings = studioSettings();
  json links = json::object();
  for (const char* name :
       {"website", "webStudio", "features", "download", "terms", "privacy", "support"}) {
    // A name for which fixedLinkUrl gives no address becomes "", so all seven keys are always
    // present.
    links[name] = fixedLinkUrl(name, _locale).value_or("");
  }
  return dumpLine({
      {"version", kDesktopVersion},
      {"locale", std::string(desktopLocaleName(_locale))},
      {"tab", _tab == DesktopTab::about ? "about" : "workbench"},
      {"isPackaged", _isPackaged},
      {"links", links},
      {"websiteDomain", websiteDomain()},
      {"supportMail", settings.supportEmail},
      {"rootDir", pathToUtf8(_rootDir)},
      {"serverAddress", serverAddress()},
      {"recoveredCount", _recoveredCount},
      // The page names the system in its texts.
      {"platform", kPlatformName},
  });
}

std::string StudioHomePageState::_recorderJson() const {
  json targets = json::array();
  for (const CaptureTarget& target : _targets) {
    targets.push_back({{"type", target.type},
                       {"id", target.id},
                       {"title", target.title},
                       {"width", target.width},
                       {"height", target.height}});
  }
  json microphones = json::array();
  for (const AudioInput& input : _audioInputs.inputs) {
    // The system audio is its own switch; the picker lists what records a voice.
    if (input.isMonitor) continue;
    microphones.push_back({{"id", input.id}, {"name", input.name}, {"isDefault", input.isDefault}});
  }
  // Source levels are always collected but sent only while recording; otherwise "sources" is an
  // empty array.
  json sources = json::array();
  for (const AudioSourceStatus& source : _status.audio) {
    sources.push_back({{"kind", source.kind}, {"state", source.state}, {"peak", source.peak}});
  }
  const json sound = {
      {"listed", _audioInputsListed},
      {"loadingInputs", _loadingAudioInputs},
      {"serverAvailable", _audioInputs.serverAvailable},
      {"inputsError", _audioInputs.error},
      {"microphones", microphones},
      {"microphone", _sound.microphone},
      {"microphoneId", _sound.microphoneId},
      {"microphoneName", _sound.microphoneName},
      {"microphoneMissing", microphoneMissing()},
      {"systemAudio", _sound.systemAudio},
      // While recording: each source's state and level since the poll before.
      {"sources", _isRecording ? sources : json::array()},
  };
  // With no selected target, selectedTargetId is null rather than some id.
  return dumpLine({
      {"targets", targets},
      {"selectedTargetId", _selectedTarget ? json(_selectedTarget->id) : json(nullptr)},
      {"loadingTargets", _loadingTargets},
      {"preset", std::string(motionPresetName(_preset))},
      {"fps", _fps},
      {"countdownEnabled", _countdownEnabled},
      {"hideToTrayWhileRecording", _hideToTrayWhileRecording},
      {"openEditorWhenDone", _openEditorWhenDone},
      {"isRecording", _isRecording},
      {"isPaused", _isPaused},
      {"isStopping", _isStopping},
      {"stopProgress", _stopProgress},
      {"countdown", _countdown},
      {"busy", busy()},
      {"status",
       {{"isRecording", _status.isRecording},
        {"isPaused", _status.isPaused},
        {"elapsedMs", _status.elapsedMs},
        {"frameCount", _status.frameCount},
        {"mouseEventCount", _status.mouseEventCount},
        {"backend", _status.backend},
        {"lastError", _status.lastError},
        {"lastErrorCode", _status.lastErrorCode},
        {"writer", _status.writer}}},
      {"sound", sound},
  });
}

std::string StudioHomePageState::_bannersJson() const {
  json update = nullptr;
  // With no update pending, "update" stays null; otherwise it carries the version and the download
  // address.
  if (_update) update = {{"version", _update->version}, {"downloadUrl", _update->downloadUrl}};
  return dumpLine({{"notice", optionalText(_notice)}, {"update", update}});
}

std::string StudioHomePageState::_sessionsJson() const {
  json sessions = json::array();
  for (const auto& session : _sessions) {
    // Milliseconds since the epoch of createdAt's clock, cast to a 64-bit integer so the JSON
    // number has a fixed width.
    const auto createdAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 session->createdAt.time_since_epoch())
                                 .count();
    sessions.push_back({{"sessionId", session->sessionId()},
                        {"sessionDir", pathToUtf8(session->sessionDir)},
                        {"videoPath", pathToUtf8(session->videoPath)},
                        {"kettuPath", pathToUtf8(session->kettuPath)},
                        {"width", session->width},
                        {"height", session->height},
                        {"fps", session->fps},
                        {"durationUs", session->durationUs},
                        {"clickCount", session->clickCount},
                        {"zoomSegmentCount", session->zoomSegmentCount},
                        {"backend", session->backend},
                        {"createdAtMs", static_cast<std::int64_t>(createdAtMs)},
                        {"recovered", session->recovered}});
  }
  // A bare array, not an object: the sessions text is the list itself, in the order of _sessions.
  return dumpLine(sessions);
}

std::string StudioHomePageState::_editorJson() const {
  json sessionId = nullptr;
  json editorUrl = nullptr;
  json sessionUrl = nullptr;
  // With no session in the editor, sessionId and both addresses stay null.
  if (_editorSession) {
    // The server's addresses for the session (it was registered when the editor opened);
    // port 0 while no server runs, as the server itself gives them then.
    const std::string id = _editorSession->sessionId();
    // Built from the loopback address and the server's port, or from port 0 when there is no
    // server or it is not listening.
    const std::string base =
        "http://127.0.0.1:" + std::to_string(_server && _server->isListening() ? _server->port() : 0);
    // The id is encoded as one path segment: an id "a b" gives ".../api/sessions/a%20b".
    const std::string session = base + "/api/sessions/" + encodeUriComponent(id);
    sessionId = id;
    sessionUrl = session;
    editorUrl = base + "/studio.html?embedded=1&sessionUrl=" + encodeUriComponent(session) +
                "&lang=" + encodeQueryComponent(desktopLocaleName(_locale));
  }
  json lastExport = nullptr;
  // lastExportPath stays null until an export path is set.
  if (_lastExportPath) lastExport = pathToUtf8(*_lastExportPath);
  return dumpLine({{"sessionId", sessionId},
                   {"editorUrl", editorUrl},
                   {"sessionUrl", sessionUrl},
                   {"lastExportPath", lastExport},
                   {"leaveExportPending", _leaveExportPending}});
}

// Returns all five texts at once, each built by its own method and keyed by the names the
// single-key overload accepts.
std::map<std::string, std::string> StudioHomePageState::appStateJson() const {
  return {{"app", _appJson()},
          {"recorder", _recorderJson()},
          {"banners", _bannersJson()},
          {"sessions", _sessionsJson()},
          {"editor", _editorJson()}};
}

std::string StudioHomePageState::appStateJson(std::string_view key) const {
  if (key == "app") return _appJson();
  if (key == "recorder") return _recorderJson();
  if (key == "banners") return _bannersJson();
  if (key == "sessions") return _sessionsJson();
  if (key == "editor") return _editorJson();
  // An unknown key gives an empty string, not a JSON text.
  return {};
}

bool StudioHomePageState::applyIntent(std::string_view name, const nlohmann::json& fields) {
  // Fields were checked by the server, so a value read here is present and of its type; if
  // one is not after all, the intent is dropped whole rather than half done.
  try {
    // at() on a missing key and get() on a value of the wrong type both throw subclasses of
    // nlohmann::json::exception, which end up here.
    return _applyIntent(name, fields);
  } catch (const nlohmann::json::exception& error) {
    _log("Studio: intent " + std::string(name) + " dropped, its fields do not fit: " +
         error.what());
    // Returns false, the same answer as for an unknown intent.
    return false;
  }
}

bool StudioHomePageState::_applyIntent(std::string_view name, const nlohmann::json& fields) {
  // Both helpers throw on a missing key or a value of another type; applyIntent turns that into a
  // dropped intent.
  const auto text = [&fields](const char* key) { return fields.at(key).get<std::string>(); };
  const auto flag = [&fields](const char* key) { return fields.at(key).get<bool>(); };
  // While recording, stopping or counting down the recording's settings are locked; the page
  // shows them disabled, and a request that comes anyway changes nothing.
  const bool setting = name == "selectTarget" || name == "setPreset" || name == "setFps" ||
                       name == "setCountdownEnabled" || name == "setHideToTrayWhileRecording" ||
                       name == "setOpenEditorWhenDone" || name == "refreshTargets" ||
                       name == "setMicrophone" || name == "setSystemAudio";
  // Answers true because the intent was understood, only not applied; refreshAudioInputs and
  // setTab are not in the list, so they run even while busy.
  if (setting && busy()) {
    _log("Studio: " + std::string(name) + " ignored while recording");
    return true;
  }
  if (name == "selectTarget") {
    // The id is read as a 64-bit integer; a string id fails get() and drops the intent.
    selectTarget(fields.at("id").get<std::int64_t>());
  } else if (name == "setPreset") {
    const std::string preset = text("preset");
    // Any preset name other than "game" or "app", unknown ones included, selects saas.
    setPreset(preset == "game" ? MotionPresetId::game
              : preset == "app" ? MotionPresetId::app
                                : MotionPresetId::saas);
  } else if (name == "setFps") {
    setFps(fields.at("fps").get<int>());
  } else if (name == "setCountdownEnabled") {
    setCountdownEnabled(flag("on"));
  } else if (name == "setHideToTrayWhileRecording") {
    setHideToTrayWhileRecording(flag("on"));
  } else if (name == "setOpenEditorWhenDone") {
    setOpenEditorWhenDone(flag("on"));
  } else if (name == "setMicrophone") {
    setMicrophone(flag("on"), text("id"));
  } else if (name == "setSystemAudio") {
    setSystemAudio(flag("on"));
  } else if (name == "refreshAudioInputs") {
    refreshAudioInputs();
  } else if (name == "setTab") {
    // Any tab other than "about" means the workbench, and any locale other than "zh" means
    // English.
    setTab(text("tab") == "about" ? DesktopTab::about : DesktopTab::workbench);
  } else if (name == "setLocale") {
    setLocale(text("locale") == "zh" ? DesktopLocale::zh : DesktopLocale::en);
  } else if (name == "refreshTargets") {
    refreshTargets();
  } else if (name == "startRecording") {
    requestStartRecording();
  } else if (name == "cancelCountdown") {
    cancelCountdown();
  } else if (name == "togglePause") {
    // Pause and stop act only on a running recording that is not already stopping; otherwise they
    // are accepted and do nothing.
    if (_isRecording && !_isStopping) togglePauseResume();
  } else if (name == "stopRecording") {
    if (_isRecording && !_isStopping) stopRecording();
  } else if (name == "dismissNotice") {
    dismissNotice();
  } else if (name == "dismissUpdate") {
    dismissUpdate();
  } else if (name == "closeEditor") {
    closeEditor();
  } else if (name == "minimizeToTray") {
    minimizeToTray();
  } else if (name == "revealExport") {
    revealExport();
  } else if (name == "pageReady") {
    pageReady();
  } else if (name == "openSession") {
    openSession(text("sessionId"));
  } else if (name == "answerLeaveExport") {
    answerLeaveExport(flag("leave"));
  } else if (name == "copyPath") {
    copyPath(text("sessionId"), flag("copied"));
  } else if (name == "openFolder") {
    openFolder(text("sessionId"));
  } else if (name == "openLink") {
    openLink(text("link"));
  } else {
    _log("Studio: unknown intent " + std::string(name));
    // Returns false only for a name not listed here; every listed intent, applied or ignored,
    // returns true.
    return false;
  }
  return true;
}

}  // namespace veltrano::studio
