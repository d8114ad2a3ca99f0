// The input list as the Linux host window gives it to the channel: the user's own sound
// server (here a private one the test starts and points PULSE_SERVER at, as a desktop
// session points clients at its server), listed through the handler's real wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/capture/audio/pulse_audio_source.h"
#include "tests/host/capture/audio/pulse_test_server.h"
#include "tests/host/desktop/channel_harness.h"

namespace veltrano::desktop {
namespace {

using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;

// What the host window does: the default server, whatever the session says it is.
struct PulseListingServices : RecordingDesktopServices {
  capture::AudioInputList ListAudioInputs() override { return capture::ListPulseAudioInputs(""); }
};

class PulseListingTest : public ::testing::Test {
 protected:
  void RunLoops() {
    while (host_loop_.RunPending() + ui_loop_.RunPending() > 0) {
    }
  }

  EncodableValue List() {
    std::optional<pelko::MethodReply> reply;
    ui_channel_.InvokeMethod("listAudioInputs", EncodableValue(),
                             [&](const pelko::MethodReply& r) { reply = r; });
    RunLoops();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return EncodableValue();
    EXPECT_EQ(reply->kind, pelko::MethodReply::Kind::kSuccess);
    return reply->value;
  }

  static const EncodableMap* InputWithId(const EncodableValue& reply, const std::string& id) {
    for (const EncodableValue& input : reply.Find("inputs")->As<EncodableList>()) {
      if (*input.Find("id") == EncodableValue(id)) return &input.As<EncodableMap>();
    }
    return nullptr;
  }

  pelko::QueuedTaskRunner host_loop_;
  pelko::QueuedTaskRunner ui_loop_;
  pelko::InProcessMessengerPair pair_{host_loop_, ui_loop_};
  pelko::MethodChannel ui_channel_{pair_.UiEnd(), kCaptureChannelName};
  PulseListingServices services_;
  CaptureCommandHandler handler_{services_, host_loop_};
};

TEST_F(PulseListingTest, TheSessionsServerListsItsMicrophonesAndMonitorsWithTheDefaultMarked) {
  capture::testing::PulseTestServer server;
  ASSERT_TRUE(server.Ready()) << server.Log();
  ASSERT_EQ(setenv("PULSE_SERVER", server.Address().c_str(), 1), 0);
  handler_.SetupCaptureChannel(pair_.HostEnd());

  const EncodableValue reply = List();
  ASSERT_TRUE(reply.Is<EncodableMap>());
  EXPECT_EQ(*reply.Find("serverAvailable"), EncodableValue(true));
  ASSERT_EQ(reply.Find("inputs")->As<EncodableList>().size(), 3u);
  const EncodableMap* mic = InputWithId(reply, "virtmic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->at("isMonitor"), EncodableValue(false));
  EXPECT_EQ(mic->at("isDefault"), EncodableValue(true));
  ASSERT_TRUE(mic->at("name").Is<std::string>());
  EXPECT_FALSE(mic->at("name").As<std::string>().empty());
  const EncodableMap* monitor = InputWithId(reply, "out.monitor");
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->at("isMonitor"), EncodableValue(true));
  ASSERT_NE(InputWithId(reply, "mic_feed.monitor"), nullptr);

  // The server goes away: the next listing says so instead of failing the call.
  server.Kill();
  const EncodableValue gone = List();
  EXPECT_EQ(*gone.Find("serverAvailable"), EncodableValue(false));
  EXPECT_EQ(*gone.Find("inputs"), EncodableValue(EncodableList{}));
  EXPECT_FALSE(gone.Find("error")->As<std::string>().empty());
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace veltrano::desktop
