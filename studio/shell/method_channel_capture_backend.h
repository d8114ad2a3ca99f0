// The capture client over the channel "quorvel/capture".
#pragma once

#include <memory>
#include <string>

#include "pelko/binary_messenger.h"
#include "pelko/method_channel.h"
#include "studio/shell/capture_backend.h"

namespace veltrano::studio {

class MethodChannelCaptureBackend final : public CaptureBackend {
 public:
  static constexpr const char* kChannelName = "quorvel/capture";

  // `messenger` is the UI's end of the channel and must outlive the client. Replies and host
  // calls arrive on the loop of that end's task runner. Starts with no action handler and
  // without listening for host calls.
  explicit MethodChannelCaptureBackend(pelko::BinaryMessenger& messenger);
  ~MethodChannelCaptureBackend() override;

  MethodChannelCaptureBackend(const MethodChannelCaptureBackend&) = delete;
  MethodChannelCaptureBackend& operator=(const MethodChannelCaptureBackend&) = delete;

  async::Task<std::vector<CaptureTarget>> listTargets() override;
  async::Task<> startRecording(CaptureTarget target, std::int64_t fps, std::int64_t bitrateBps,
                               std::string outputVideoPath, AudioChoice audio) override;
  async::Task<AudioInputList> listAudioInputs() override;
  async::Task<CaptureStatus> getStatus() override;
  async::Task<StoppedCapture> stopRecording() override;
  async::Task<bool> pauseRecording() override;
  async::Task<bool> resumeRecording() override;
  async::Task<> updateTrayState(bool isRecording, bool isPaused, std::string locale) override;
  async::Task<> minimizeToTray() override;
  async::Task<> restoreFromTray() override;
  async::Task<> openExternalUrl(std::string url) override;
  async::Task<> revealInExplorer(std::string path) override;
  async::Task<> copyToClipboard(std::string text) override;
  async::Task<bool> isPackagedStoreApp() override;
  // The channel listens for host calls only while a handler is set; replacing one handler
  // with another only swaps the function. "onDesktopAction" is answered with null whether
  // or not its arguments carry a text action; any other method is answered not-implemented.
  void setActionHandler(DesktopActionHandler handler) override;

 private:
  // Sends one call and gives back the success value; an error reply, a not-implemented reply
  // or an undecodable reply is raised as CaptureError. Touches nothing of `this` after the
  // reply, so a reply that arrives after the client is gone ends the operation harmlessly.
  async::Task<pelko::EncodableValue> _invoke(std::string method,
                                             pelko::EncodableValue arguments = {});
  async::Task<bool> _invokeForBool(std::string method);
  void _handleHostCall(const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result);

  pelko::MethodChannel _channel;
  DesktopActionHandler _actionHandler;
  bool _handlerInstalled = false;
};

}  // namespace veltrano::studio
