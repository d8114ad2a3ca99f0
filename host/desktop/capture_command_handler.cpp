#include "host/desktop/capture_command_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "host/capture/text_convert.h"
#include "pelko/utf8.h"

namespace veltrano::desktop {
namespace {

using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;

constexpr const char* kEngineMissingCode = "ENGINE_UNINITIALIZED";
constexpr int64_t kDefaultFps = 60;
constexpr int64_t kDefaultBitrateBps = 14000000;
// What the encoders can make sense of: below 100 kbit/s a screen recording is unreadable
// (and x264 counts in kbit/s, so below 1000 it would get nothing at all); above 200 Mbit/s
// is more than any H.264 level a player handles.
constexpr int64_t kMinimumBitrateBps = 100000;
constexpr int64_t kMaximumBitrateBps = 200000000;
constexpr const char* kEngineMissingMessage = "CaptureEngine is not initialized";
// A start or a second stop while the last recording is still being saved.
constexpr const char* kStillSavingMessage = "上一段录制仍在保存，请稍候";

// Arguments are read by exact key. A missing key or a value of another kind gives the
// default; integers are accepted in either width.
int64_t ReadInteger(const EncodableValue& arguments, std::string_view key, int64_t fallback) {
  const EncodableValue* value = arguments.Find(key);
  if (value == nullptr) return fallback;
  return value->AsInteger().value_or(fallback);
}

std::string ReadString(const EncodableValue& arguments, std::string_view key,
                       std::string fallback) {
  const EncodableValue* value = arguments.Find(key);
  if (value == nullptr || !value->Is<std::string>()) return fallback;
  return value->As<std::string>();
}

// A wide integer kept in 32 bits without wrapping around: a value past the range stays past
// it, so the engine's own limits still apply.
int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The bit rate the encoder is given. Zero or less is no bit rate at all and takes the
// default, like a missing or wrongly typed value; other values are held to what the
// encoders can make sense of, as the frame rate is held to 15..60.
int32_t ReadBitrate(const EncodableValue& arguments) {
  const int64_t requested = ReadInteger(arguments, "bitrateBps", kDefaultBitrateBps);
  if (requested <= 0) return static_cast<int32_t>(kDefaultBitrateBps);
  return static_cast<int32_t>(std::clamp(requested, kMinimumBitrateBps, kMaximumBitrateBps));
}

// The one place where the channel's target type text becomes the engine's value. Only
// "window" selects a window; any other text, like a missing or wrongly typed argument, takes
// the default, a monitor.
capture::CaptureTargetType ReadTargetType(const EncodableValue& arguments) {
  return ReadString(arguments, "targetType", "monitor") == "window"
             ? capture::CaptureTargetType::kWindow
             : capture::CaptureTargetType::kMonitor;
}

// Every text the host sends is UTF-8, whatever it was made of (a window title is any bytes
// a client chose): what is not becomes U+FFFD, so one odd text never costs the whole reply.
std::string WireText(const std::string& text) {
  return pelko::ToValidUtf8(text);
}

EncodableValue TargetToWire(const CaptureTarget& target) {
  return EncodableMap{
      {"type", WireText(target.type)},
      {"id", target.id},
      {"title", WireText(target.title)},
      {"width", target.width},
      {"height", target.height},
      {"left", target.left},
      {"top", target.top},
  };
}

// `stopProgress` is how far a stop under way has finished the file, 0 to 1, or -1 when no
// stop runs or the engine cannot tell.
EncodableValue StatusToWire(const capture::CaptureStatus& status, bool stopping,
                            double stopProgress) {
  return EncodableMap{
      // The stop is finishing the file: the recording is over but not yet saved.
      {"isStopping", stopping},
      {"stopProgress", stopping ? stopProgress : -1.0},
      {"isRecording", status.isRecording},
      {"isPaused", status.isPaused},
      {"elapsedMs", status.elapsedMs},
      {"frameCount", status.frameCount},
      {"mouseEventCount", status.mouseEventCount},
      {"backend", WireText(status.backend)},
      {"lastError", WireText(status.lastError)},
      // "sourceLost", "fileFailed" or empty: what kind of failure lastError is.
      {"lastErrorCode", WireText(status.lastErrorCode)},
      // "mediafoundation" or "ffmpeg" once the file is open.
      {"writer", WireText(status.writer)},
      {"audio", AudioStatusToWire(status.audio)},
  };
}

EncodableValue EventToWire(const capture::CursorEvent& event) {
  return EncodableMap{
      {"tUs", event.tUs},       {"xNorm", event.xNorm},
      {"yNorm", event.yNorm},   {"type", WireText(event.type)},
      {"button", event.button},
  };
}

EncodableValue StoppedToWire(const capture::StoppedCapture& stopped) {
  EncodableList events;
  events.reserve(stopped.events.size());
  for (const auto& event : stopped.events) events.push_back(EventToWire(event));
  return EncodableMap{
      {"videoPath", WireText(stopped.videoPath)},
      {"width", stopped.width},
      {"height", stopped.height},
      {"fps", stopped.fps},
      {"durationUs", stopped.durationUs},
      {"frameCount", stopped.frameCount},
      {"backend", WireText(stopped.backend)},
      {"events", std::move(events)},
      // Why a recording ended before the stop, or empty: the file holds less than asked.
      {"lastError", WireText(stopped.lastError)},
      {"lastErrorCode", WireText(stopped.lastErrorCode)},
      {"writer", WireText(stopped.writer)},
      {"audioTracks", AudioTracksToWire(stopped.audioTracks)},
  };
}

// A flag of the sound choice: absent is off; anything but a bool is refused.
bool ReadFlag(const EncodableValue& arguments, std::string_view key, bool& flag,
              std::string& error) {
  const EncodableValue* value = arguments.Find(key);
  if (value == nullptr) return true;
  if (!value->Is<bool>()) {
    error = std::string(key) + " must be a bool";
    return false;
  }
  flag = value->As<bool>();
  return true;
}

}  // namespace

bool ReadAudioChoice(const EncodableValue& arguments, capture::AudioChoice& choice,
                     std::string& error) {
  capture::AudioChoice read;
  if (!ReadFlag(arguments, "microphone", read.microphone, error) ||
      !ReadFlag(arguments, "systemAudio", read.systemAudio, error)) {
    return false;
  }
  if (const EncodableValue* id = arguments.Find("microphoneId")) {
    if (!id->Is<std::string>()) {
      error = "microphoneId must be a string";
      return false;
    }
    read.microphoneId = id->As<std::string>();
  }
  choice = std::move(read);
  return true;
}

EncodableValue AudioInputsToWire(const capture::AudioInputList& list) {
  EncodableList inputs;
  inputs.reserve(list.inputs.size());
  for (const capture::AudioInput& input : list.inputs) {
    inputs.push_back(EncodableMap{
        {"id", WireText(input.id)},
        {"name", WireText(input.description)},
        {"isMonitor", input.isMonitor},
        {"isDefault", input.isDefault},
    });
  }
  return EncodableMap{
      {"serverAvailable", list.serverAvailable},
      {"error", WireText(list.error)},
      {"inputs", std::move(inputs)},
  };
}

EncodableValue AudioStatusToWire(const std::vector<capture::AudioSourceStatus>& sources) {
  EncodableList wire;
  wire.reserve(sources.size());
  for (const capture::AudioSourceStatus& source : sources) {
    wire.push_back(EncodableMap{
        {"kind", WireText(source.kind)},
        {"state", WireText(source.state)},
        // A meter reads 0..1; a level past full scale is still full.
        {"peak", std::isfinite(source.peak) ? std::clamp(source.peak, 0.0, 1.0) : 0.0},
    });
  }
  return wire;
}

EncodableValue AudioTracksToWire(const std::vector<capture::RecordedAudioTrack>& tracks) {
  EncodableList wire;
  wire.reserve(tracks.size());
  for (const capture::RecordedAudioTrack& track : tracks) {
    wire.push_back(EncodableMap{
        {"kind", WireText(track.kind)},
        {"stream", track.stream},
        {"deviceId", WireText(track.deviceId)},
        {"state", WireText(track.state)},
        {"detail", WireText(track.detail)},
    });
  }
  return wire;
}

bool IsOpenableExternalUrl(const std::string& url) {
  for (std::string_view prefix : {"https://", "http://", "mailto:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

CaptureCommandHandler::CaptureCommandHandler(DesktopServices& services, pelko::TaskRunner& uiRunner)
    : services_(services), ui_runner_(uiRunner) {}

CaptureCommandHandler::~CaptureCommandHandler() {
  FinishStop();
  *self_ = nullptr;
}

void CaptureCommandHandler::SetCaptureEngine(capture::CaptureEngine* engine) {
  if (engine != capture_engine_) FinishStop();
  capture_engine_ = engine;
}

void CaptureCommandHandler::SetupCaptureChannel(pelko::BinaryMessenger& messenger) {
  capture_channel_.reset();
  capture_channel_ = std::make_unique<pelko::MethodChannel>(messenger, kCaptureChannelName);
  capture_channel_->SetMethodCallHandler(
      [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
        HandleCaptureCall(call, std::move(result));
      });
}

void CaptureCommandHandler::DestroyCaptureChannel() {
  // The stop's answer goes out while there is still a channel to carry it.
  FinishStop();
  capture_channel_.reset();
}

void CaptureCommandHandler::SendDesktopAction(const std::string& action) {
  if (!capture_channel_) return;
  capture_channel_->InvokeMethod("onDesktopAction", EncodableMap{{"action", action}});
}

void CaptureCommandHandler::HandleCaptureCall(const pelko::MethodCall& call,
                                              std::unique_ptr<pelko::MethodResult> result) {
  const std::string& method = call.method;
  const EncodableValue& arguments = call.arguments;

  if (method == "listTargets") {
    EncodableList targets;
    for (const auto& target : services_.ListCaptureTargets()) {
      targets.push_back(TargetToWire(target));
    }
    result->Success(std::move(targets));
  } else if (method == "listAudioInputs") {
    result->Success(AudioInputsToWire(services_.ListAudioInputs()));
  } else if (method == "startRecording") {
    StartRecording(arguments, *result);
  } else if (method == "getStatus") {
    if (capture_engine_ == nullptr) {
      result->Error(kEngineMissingCode, kEngineMissingMessage);
      return;
    }
    result->Success(StatusToWire(capture_engine_->GetStatus(), StopInProgress(),
                                 capture_engine_->FinishProgress()));
  } else if (method == "stopRecording") {
    StopRecording(std::move(result));
  } else if (method == "pauseRecording") {
    // While the stop saves, the engine belongs to its worker: nothing to pause.
    result->Success(capture_engine_ != nullptr && !StopInProgress() && capture_engine_->Pause());
  } else if (method == "resumeRecording") {
    result->Success(capture_engine_ != nullptr && !StopInProgress() && capture_engine_->Resume());
  } else if (method == "updateTrayState") {
    UpdateTrayState(arguments);
    result->Success(true);
  } else if (method == "minimizeToTray") {
    // Hidden without a tray icon, the window could only come back through the UI, and a
    // hotkey would then record with nothing on screen to say so: it is minimised instead.
    if (services_.TrayReady()) {
      services_.HideMainWindow();
    } else {
      services_.MinimizeMainWindow();
    }
    result->Success(true);
  } else if (method == "restoreFromTray") {
    services_.RestoreMainWindow();
    result->Success(true);
  } else if (method == "getCapabilities") {
    result->Success(EncodableMap{
        {"hotkeysRegistered", services_.HotkeysRegistered()},
        {"trayReady", services_.TrayReady()},
        {"webView2Installed", services_.IsWebViewRuntimeInstalled()},
        {"isPackaged", services_.IsRunningPackaged()},
    });
  } else if (method == "openExternalUrl") {
    const std::string url = ReadString(arguments, "url", "");
    if (IsOpenableExternalUrl(url)) services_.OpenExternalUrl(url);
    result->Success(true);
  } else if (method == "revealInExplorer") {
    const std::string path = ReadString(arguments, "path", "");
    if (!path.empty()) services_.RevealInFileManager(path);
    result->Success(true);
  } else if (method == "copyToClipboard") {
    CopyToClipboard(arguments, *result);
  } else {
    result->NotImplemented();
  }
}

void CaptureCommandHandler::StartRecording(const EncodableValue& arguments,
                                           pelko::MethodResult& result) {
  if (!arguments.Is<EncodableMap>()) {
    result.Error("INVALID_ARGS", "Expected map arguments");
    return;
  }
  capture::CaptureRequest request;
  request.targetType = ReadTargetType(arguments);
  request.targetId = ReadInteger(arguments, "targetId", 0);
  // Read wide, kept in 32 bits; the engine clamps the frame rate.
  request.fps = Saturated(ReadInteger(arguments, "fps", kDefaultFps));
  request.bitrateBps = ReadBitrate(arguments);
  const std::string path = ReadString(arguments, "outputVideoPath", "");
  // The path is checked before the engine, so a missing path is reported as such even
  // when there is no engine.
  if (path.empty()) {
    result.Error("INVALID_PATH", "outputVideoPath is required");
    return;
  }
  request.outputVideoPath = capture::PathFromUtf8(path);
  // Unlike the numbers above, a sound choice of the wrong kind has no sensible default: a
  // recording silently made without the microphone the user switched on loses what they said.
  std::string audioError;
  if (!ReadAudioChoice(arguments, request.audio, audioError)) {
    result.Error("INVALID_ARGS", audioError);
    return;
  }
  if (capture_engine_ == nullptr) {
    result.Error(kEngineMissingCode, kEngineMissingMessage);
    return;
  }
  if (StopInProgress()) {
    result.Error("START_FAILED", kStillSavingMessage);
    return;
  }
  std::string error;
  if (!capture_engine_->Start(request, error)) {
    result.Error("START_FAILED", WireText(error));
    return;
  }
  result.Success(EncodableMap{{"ok", true}});
}

// The page copies with the browser's own clipboard first; this is the fallback when the web
// view refuses it, so the UI needs to know whether the text got there.
void CaptureCommandHandler::CopyToClipboard(const EncodableValue& arguments,
                                            pelko::MethodResult& result) {
  if (!arguments.Is<EncodableMap>()) {
    result.Error("INVALID_ARGS", "Expected map arguments");
    return;
  }
  const EncodableValue* text = arguments.Find("text");
  if (text == nullptr || !text->Is<std::string>()) {
    result.Error("INVALID_ARGS", "text must be a string");
    return;
  }
  if (!services_.CopyToClipboard(text->As<std::string>())) {
    result.Error("COPY_FAILED", "The clipboard could not be written");
    return;
  }
  result.Success(true);
}

void CaptureCommandHandler::StopRecording(std::unique_ptr<pelko::MethodResult> result) {
  if (capture_engine_ == nullptr) {
    result->Error(kEngineMissingCode, kEngineMissingMessage);
    return;
  }
  if (StopInProgress()) {
    result->Error("STOP_FAILED", kStillSavingMessage);
    return;
  }
  stop_call_ = std::move(result);
  auto job = std::make_shared<StopJob>();
  stop_job_ = job;
  capture::CaptureEngine* engine = capture_engine_;
  pelko::TaskRunner* runner = &ui_runner_;
  std::weak_ptr<CaptureCommandHandler*> self = self_;
  stop_worker_ = std::thread([engine, job, runner, self] {
    capture::StoppedCapture stopped = engine->Stop();
    {
      std::lock_guard lock(job->mutex);
      job->stopped = std::move(stopped);
      job->done = true;
    }
    // The runner outlives the handler; a handler gone by then answered in FinishStop.
    runner->PostTask([self] {
      if (auto handler = self.lock(); handler && *handler != nullptr) (*handler)->CompleteStop();
    });
  });
}

void CaptureCommandHandler::CompleteStop() {
  if (!stop_job_) return;
  {
    std::lock_guard lock(stop_job_->mutex);
    if (!stop_job_->done) return;
  }
  if (stop_worker_.joinable()) stop_worker_.join();
  const std::shared_ptr<StopJob> job = std::move(stop_job_);
  std::unique_ptr<pelko::MethodResult> call = std::move(stop_call_);
  ui_finishing_stop_ = true;
  if (!job->stopped.ok) {
    call->Error("STOP_FAILED", WireText(job->stopped.error));
    return;
  }
  call->Success(StoppedToWire(job->stopped));
}

void CaptureCommandHandler::FinishStop() {
  if (stop_worker_.joinable()) stop_worker_.join();
  CompleteStop();
}

void CaptureCommandHandler::UpdateTrayState(const EncodableValue& arguments) {
  if (!arguments.Is<EncodableMap>()) return;
  if (const auto* recording = arguments.Find("isRecording"); recording && recording->Is<bool>()) {
    tray_.recording = recording->As<bool>();
  }
  if (const auto* paused = arguments.Find("isPaused"); paused && paused->Is<bool>()) {
    tray_.paused = paused->As<bool>();
  }
  const std::string locale = ReadString(arguments, "locale", "");
  if (!locale.empty()) tray_.locale = locale;
  if (!tray_.recording) ui_finishing_stop_ = false;
  services_.UpdateTrayTooltip(tray_);
}

void CloseRecorder(std::unique_ptr<capture::CaptureEngine>& engine,
                   std::unique_ptr<CaptureCommandHandler>& channel) {
  if (channel) channel->FinishStop();
  if (engine) {
    if (engine->GetStatus().isRecording) {
      // Through the engine's platform: the log file is each platform's own.
      engine->Platform().Log("Host: window closed while recording; the recording is stopped");
      engine->Stop();
    }
    if (channel) channel->SetCaptureEngine(nullptr);
    engine.reset();
  }
  if (channel) channel->DestroyCaptureChannel();
  channel.reset();
}

}  // namespace veltrano::desktop
