// Drives the command handler the way the UI module does: through the real codec and the
// in-process messenger pair, with each side's loop run by the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop/capture_command_handler.h"
#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"

namespace veltrano::desktop {

// Records what the handler asked of the desktop. Stands in for the host window in unit
// tests of the handler's rules.
struct RecordingDesktopServices : DesktopServices {
  std::vector<CaptureTarget> targets;
  bool hotkeys = false;
  bool tray = false;
  bool webView = false;
  bool packaged = false;
  int tooltipUpdates = 0;
  TrayState lastTooltipState;
  int hides = 0;
  int minimizes = 0;
  int restores = 0;
  int probeCalls = 0;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;

  std::vector<CaptureTarget> ListCaptureTargets() override { return targets; }
  void UpdateTrayTooltip(const TrayState& state) override {
    ++tooltipUpdates;
    lastTooltipState = state;
  }
  void HideMainWindow() override { ++hides; }
  void MinimizeMainWindow() override { ++minimizes; }
  void RestoreMainWindow() override { ++restores; }
  bool HotkeysRegistered() const override { return hotkeys; }
  bool TrayReady() const override { return tray; }
  bool IsWebViewRuntimeInstalled() override {
    ++probeCalls;
    return webView;
  }
  bool IsRunningPackaged() override {
    ++probeCalls;
    return packaged;
  }
  void OpenExternalUrl(const std::string& url) override { opened.push_back(url); }
  void RevealInFileManager(const std::string& path) override { revealed.push_back(path); }
  bool CopyToClipboard(const std::string& text) override {
    copied.push_back(text);
    return clipboardWorks;
  }
  std::vector<std::string> copied;
  bool clipboardWorks = true;
  // Without a list the host's default answers (no sound capture built in).
  std::optional<capture::AudioInputList> audioInputs;
  int audioListings = 0;
  capture::AudioInputList ListAudioInputs() override {
    ++audioListings;
    return audioInputs ? *audioInputs : DesktopServices::ListAudioInputs();
  }
};

class ChannelHarness : public ::testing::Test {
 protected:
  ChannelHarness() { handler_.SetupCaptureChannel(pair_.HostEnd()); }

  void RunLoops() {
    while (host_loop_.RunPending() + ui_loop_.RunPending() > 0) {
    }
  }

  // Runs both loops until `done()` holds or ten seconds have passed. A stop is answered
  // from its worker thread, so the loops may be idle for a while before its answer comes.
  template <class Done>
  bool RunLoopsUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      RunLoops();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Sends one call from the UI end and returns the reply once both loops went idle.
  pelko::MethodReply Call(const std::string& method,
                          pelko::EncodableValue arguments = pelko::EncodableValue()) {
    std::optional<pelko::MethodReply> reply;
    int replies = 0;
    ui_channel_.InvokeMethod(method, std::move(arguments), [&](const pelko::MethodReply& r) {
      reply = r;
      ++replies;
    });
    RunLoopsUntil([&] { return replies > 0; });
    RunLoops();
    EXPECT_EQ(replies, 1) << method << " must be answered exactly once";
    return reply.value_or(pelko::MethodReply::Failure({"NO_ANSWER", method, {}}));
  }

  static pelko::EncodableValue Success(const pelko::MethodReply& reply) {
    EXPECT_EQ(reply.kind, pelko::MethodReply::Kind::kSuccess)
        << reply.error.code << ": " << reply.error.message;
    return reply.value;
  }

  static void ExpectError(const pelko::MethodReply& reply, const std::string& code,
                          const std::string& message) {
    EXPECT_EQ(reply.kind, pelko::MethodReply::Kind::kError);
    EXPECT_EQ(reply.error.code, code);
    EXPECT_EQ(reply.error.message, message);
    EXPECT_TRUE(reply.error.details.IsNull());
  }

  pelko::QueuedTaskRunner host_loop_;
  pelko::QueuedTaskRunner ui_loop_;
  pelko::InProcessMessengerPair pair_{host_loop_, ui_loop_};
  pelko::MethodChannel ui_channel_{pair_.UiEnd(), kCaptureChannelName};
  RecordingDesktopServices services_;
  CaptureCommandHandler handler_{services_, host_loop_};
};

}  // namespace veltrano::desktop
