// The host's end of the "quorvel/capture" channel: answers the UI's fourteen commands and
// sends the user's tray and hotkey commands to the UI as "onDesktopAction".
//
// All calls arrive on the host's UI thread, one at a time, and each is answered exactly
// once. The engine is called synchronously, except for the stop: finishing the file takes
// seconds for a long recording (the index is written after the samples), so the stop runs
// on a worker thread and its answer is posted back to the UI thread when it ends. The
// window keeps painting meanwhile, and "getStatus" says the recording is being saved.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/desktop/desktop_services.h"
#include "pelko/binary_messenger.h"
#include "pelko/method_channel.h"
#include "pelko/task_runner.h"

namespace veltrano::desktop {

inline constexpr const char* kCaptureChannelName = "quorvel/capture";

// True for the link kinds the host is willing to hand to the system: web and mail links,
// with the scheme written exactly in lower case.
bool IsOpenableExternalUrl(const std::string& url);

// The sound a "startRecording" call asks for: "microphone" (bool), "microphoneId" (text; empty
// is the default input) and "systemAudio" (bool). A missing key takes no sound from that
// source; a value of another kind is refused with `error` naming the key, and false.
bool ReadAudioChoice(const pelko::EncodableValue& arguments, capture::AudioChoice& choice,
                     std::string& error);

// The wire forms of the sound records: the input list of "listAudioInputs", the sources of
// "getStatus" ("audio") and the tracks of "stopRecording" ("audioTracks").
pelko::EncodableValue AudioInputsToWire(const capture::AudioInputList& list);
pelko::EncodableValue AudioStatusToWire(const std::vector<capture::AudioSourceStatus>& sources);
pelko::EncodableValue AudioTracksToWire(const std::vector<capture::RecordedAudioTrack>& tracks);

class CaptureCommandHandler {
 public:
  // `uiRunner` runs tasks on the thread the calls arrive on; it must outlive the handler.
  CaptureCommandHandler(DesktopServices& services, pelko::TaskRunner& uiRunner);
  // Waits for a stop still running (see FinishStop).
  ~CaptureCommandHandler();

  CaptureCommandHandler(const CaptureCommandHandler&) = delete;
  CaptureCommandHandler& operator=(const CaptureCommandHandler&) = delete;

  // The engine the recording commands drive, or nullptr when there is none (before it is
  // made and after the window destroyed it). Not owned.
  // Waits for a running stop before the engine is replaced.
  void SetCaptureEngine(capture::CaptureEngine* engine);

  // Creates the channel on `messenger` (replacing an earlier one) and starts answering.
  void SetupCaptureChannel(pelko::BinaryMessenger& messenger);
  // Stops answering and forgets the channel; later actions are dropped.
  void DestroyCaptureChannel();

  void HandleCaptureCall(const pelko::MethodCall& call,
                         std::unique_ptr<pelko::MethodResult> result);

  // Tells the UI the user asked for "toggleRecord" or "togglePause". Without a channel the
  // action is dropped.
  void SendDesktopAction(const std::string& action);

  const TrayState& Tray() const { return tray_; }

  // True from a "stopRecording" call until its worker has ended and the call was answered.
  bool StopInProgress() const { return stop_call_ != nullptr; }
  // True from the stop's answer until the UI reports that it no longer records: the UI is
  // still making the session of what the stop returned.
  bool UiFinishingStop() const { return ui_finishing_stop_; }
  // Waits for a running stop and answers its call at once. Closing the window does this:
  // the file is finished whatever happens, and no thread outlives the handler.
  void FinishStop();

 private:
  // What the stop's worker hands back; the worker writes it before it posts the answer.
  struct StopJob {
    std::mutex mutex;
    bool done = false;
    capture::StoppedCapture stopped;
  };

  void StartRecording(const pelko::EncodableValue& arguments, pelko::MethodResult& result);
  void StopRecording(std::unique_ptr<pelko::MethodResult> result);
  void CopyToClipboard(const pelko::EncodableValue& arguments, pelko::MethodResult& result);
  // On the UI thread once the worker is done: answers the stop's call.
  void CompleteStop();
  void UpdateTrayState(const pelko::EncodableValue& arguments);

  DesktopServices& services_;
  pelko::TaskRunner& ui_runner_;
  capture::CaptureEngine* capture_engine_ = nullptr;
  std::unique_ptr<pelko::MethodChannel> capture_channel_;
  TrayState tray_;

  std::unique_ptr<pelko::MethodResult> stop_call_;
  bool ui_finishing_stop_ = false;
  std::shared_ptr<StopJob> stop_job_;
  std::thread stop_worker_;
  // Lets a posted answer find out whether the handler still exists.
  std::shared_ptr<CaptureCommandHandler*> self_ = std::make_shared<CaptureCommandHandler*>(this);
};

// The recorder's part of closing the main window: a stop that is saving the file is waited
// for (its answer still goes to the UI); a recording that still runs is stopped and its
// result dropped (closing is not a way to finish a session, so the UI never hears of it;
// the cursor journal beside the video lets the next start recover it), then the engine
// goes, then the channel. The engine's platform must outlive this call.
void CloseRecorder(std::unique_ptr<capture::CaptureEngine>& engine,
                   std::unique_ptr<CaptureCommandHandler>& channel);

}  // namespace veltrano::desktop
