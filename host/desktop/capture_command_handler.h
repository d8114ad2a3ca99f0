// The host's end of the "quorvel/capture" channel: answers the UI's twelve commands and
// sends the user's tray and hotkey commands to the UI as "onDesktopAction".
//
// All calls arrive on the host's UI thread, one at a time, and each is answered exactly
// once before the handler returns; the engine is called synchronously.
#pragma once

#include <memory>
#include <string>

#include "host/capture/capture_engine.h"
#include "host/desktop/desktop_services.h"
#include "pelko/binary_messenger.h"
#include "pelko/method_channel.h"

namespace veltrano::desktop {

inline constexpr const char* kCaptureChannelName = "quorvel/capture";

// True for the link kinds the host is willing to hand to the system: web and mail links,
// with the scheme written exactly in lower case.
bool IsOpenableExternalUrl(const std::string& url);

class CaptureCommandHandler {
 public:
  explicit CaptureCommandHandler(DesktopServices& services);
  ~CaptureCommandHandler();

  CaptureCommandHandler(const CaptureCommandHandler&) = delete;
  CaptureCommandHandler& operator=(const CaptureCommandHandler&) = delete;

  // The engine the recording commands drive, or nullptr when there is none (before it is
  // made and after the window destroyed it). Not owned.
  void SetCaptureEngine(capture::CaptureEngine* engine) { capture_engine_ = engine; }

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

 private:
  void StartRecording(const pelko::EncodableValue& arguments, pelko::MethodResult& result);
  void StopRecording(pelko::MethodResult& result);
  void UpdateTrayState(const pelko::EncodableValue& arguments);

  DesktopServices& services_;
  capture::CaptureEngine* capture_engine_ = nullptr;
  std::unique_ptr<pelko::MethodChannel> capture_channel_;
  TrayState tray_;
};

// The recorder's part of closing the main window: a recording that still runs is stopped and
// its result dropped (closing is not a way to finish a session, so the UI never hears of
// it), then the engine goes, then the channel. The engine's platform must outlive this call.
void CloseRecorder(std::unique_ptr<capture::CaptureEngine>& engine,
                   std::unique_ptr<CaptureCommandHandler>& channel);

}  // namespace veltrano::desktop
