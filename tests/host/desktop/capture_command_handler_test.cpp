/*
 * Drives the desktop command handler through ChannelHarness, whose Call sends a method over the
 * channel and whose services_ are fake desktop services. Most tests have no capture engine
 * attached, which shows the order of the checks: argument shape first, then path and audio
 * choices, then the missing engine. Other tests cover exact method-name matching, the wire form of
 * targets and audio inputs, tray and window commands, link and clipboard rules, and desktop
 * actions sent back to the UI. The last two tests call ReadAudioChoice, AudioStatusToWire and
 * AudioTracksToWire directly, without a channel.
 */
#include "host/desktop/capture_command_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "tests/host/desktop/channel_harness.h"

namespace veltrano::desktop {
namespace {

using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;
using pelko::MethodReply;

// A null, a list holding the key and the path, a bare string and an integer are all rejected; only
// a map counts as arguments.
TEST_F(ChannelHarness, StartWithoutMapArgumentsIsInvalidArgs) {
  for (const EncodableValue& arguments :
       {EncodableValue(), EncodableValue(EncodableList{"outputVideoPath", "a.mp4"}),
        EncodableValue("a.mp4"), EncodableValue(int32_t{1})}) {
    const MethodReply reply = Call("startRecording", arguments);
    ExpectError(reply, "INVALID_ARGS", "Expected map arguments");
  }
}

// No engine is attached, so getting INVALID_PATH rather than ENGINE_UNINITIALIZED proves the path
// is checked first. A missing key, an empty string, an integer and a key spelled with a capital O
// all count as no path.
TEST_F(ChannelHarness, EmptyOrMistypedPathIsReportedBeforeTheMissingEngine) {
  for (const EncodableValue& arguments :
       {EncodableValue(EncodableMap{}), EncodableValue(EncodableMap{{"outputVideoPath", ""}}),
        EncodableValue(EncodableMap{{"outputVideoPath", int32_t{7}}}),
        EncodableValue(EncodableMap{{"OutputVideoPath", "a.mp4"}})}) {
    ExpectError(Call("startRecording", arguments), "INVALID_PATH", "outputVideoPath is required");
  }
}

// Pause and resume answer false instead of an error, unlike start, status and stop.
TEST_F(ChannelHarness, WithoutEngineRecordingCommandsReportItAndPauseResumeAnswerFalse) {
  ExpectError(Call("startRecording", EncodableMap{{"outputVideoPath", "a.mp4"}}),
              "ENGINE_UNINITIALIZED", "CaptureEngine is not initialized");
  ExpectError(Call("getStatus"), "ENGINE_UNINITIALIZED", "CaptureEngine is not initialized");
  ExpectError(Call("stopRecording"), "ENGINE_UNINITIALIZED", "CaptureEngine is not initialized");
  EXPECT_EQ(Success(Call("pauseRecording")), EncodableValue(false));
  EXPECT_EQ(Success(Call("resumeRecording")), EncodableValue(false));
}

TEST_F(ChannelHarness, UnknownAndWronglyCasedMethodsAreNotImplemented) {
  // Matching is exact: letter case, an empty name and a trailing space all miss. onDesktopAction
  // is only ever sent to the UI and is never answered by the handler.
  for (const char* method : {"", "startrecording", "GetStatus", "listTargets ", "onDesktopAction",
                             "openExternalURL", "quit"}) {
    EXPECT_EQ(Call(method).kind, MethodReply::Kind::kNotImplemented) << method;
  }
}

TEST_F(ChannelHarness, ListTargetsSendsEveryFieldWithItsWireKind) {
  // Each target is type, id, title, width, height, left, top. The second id needs more than 16
  // bits, and its left is negative.
  services_.targets = {{"monitor", 65537, "Display 1 (DP-1)", 1920, 1080, 0, 0},
                       {"window", 0x3a00007, "编辑器 — Demo", 800, 600, -20, 40}};
  // The string argument shows that listTargets ignores whatever arguments come with it.
  const EncodableValue list = Success(Call("listTargets", "ignored"));
  ASSERT_TRUE(list.Is<EncodableList>());
  ASSERT_EQ(list.As<EncodableList>().size(), 2u);
  const EncodableValue& window = list.As<EncodableList>()[1];
  EXPECT_EQ(*window.Find("type"), EncodableValue("window"));
  // Ids go out as 64-bit integers while sizes and positions go out as 32-bit ones, and the
  // negative left is kept.
  EXPECT_EQ(*window.Find("id"), EncodableValue(int64_t{0x3a00007}));
  EXPECT_EQ(*window.Find("title"), EncodableValue("编辑器 — Demo"));
  EXPECT_EQ(*window.Find("width"), EncodableValue(int32_t{800}));
  EXPECT_EQ(*window.Find("height"), EncodableValue(int32_t{600}));
  EXPECT_EQ(*window.Find("left"), EncodableValue(int32_t{-20}));
  EXPECT_EQ(*window.Find("top"), EncodableValue(int32_t{40}));
  EXPECT_EQ(*list.As<EncodableList>()[0].Find("id"), EncodableValue(int64_t{65537}));
}

// One title that is not UTF-8 must not cost the UI the whole list: it arrives repaired.
TEST_F(ChannelHarness, ListTargetsSendsTitlesThatAreNotUtf8AsRepairedText) {
  // The literal is split after \xff because a hex escape swallows every following hex digit, and D
  // is one. Joined, the stray byte sits right before "DP-1".
  services_.targets = {{"monitor", 1,
                        "显示器 1 · \xff"
                        "DP-1",
                        1920, 1080, 0, 0},
                       {"window", 7, "Terminal \xe5\xbd", 800, 600, 0, 0},
                       {"window", 8, "Editor", 800, 600, 0, 0}};
  const EncodableValue list = Success(Call("listTargets"));
  ASSERT_TRUE(list.Is<EncodableList>());
  ASSERT_EQ(list.As<EncodableList>().size(), 3u);
  // Each invalid or cut-off sequence becomes one U+FFFD, the text around it is kept, and a valid
  // title such as "Editor" passes unchanged.
  EXPECT_EQ(*list.As<EncodableList>()[0].Find("title"), EncodableValue("显示器 1 · \uFFFD"
                                                                       "DP-1"));
  EXPECT_EQ(*list.As<EncodableList>()[1].Find("title"), EncodableValue("Terminal \uFFFD"));
  EXPECT_EQ(*list.As<EncodableList>()[2].Find("title"), EncodableValue("Editor"));
}

TEST_F(ChannelHarness, TrayStateTakesOnlyWellTypedValues) {
  // All three well-typed keys are taken, and one tooltip refresh follows.
  EXPECT_EQ(
      Success(Call("updateTrayState",
                   EncodableMap{{"isRecording", true}, {"isPaused", true}, {"locale", "zh"}})),
      EncodableValue(true));
  EXPECT_EQ(services_.tooltipUpdates, 1);

  // An integer flag and an empty locale change nothing, but the tooltip is refreshed.
  EXPECT_EQ(
      Success(Call("updateTrayState",
                   EncodableMap{{"isRecording", int32_t{0}}, {"isPaused", "no"}, {"locale", ""}})),
      EncodableValue(true));
  // The ill-typed values were skipped, so the first call's values remain.
  EXPECT_TRUE(handler_.Tray().recording);
  EXPECT_TRUE(handler_.Tray().paused);
  EXPECT_EQ(handler_.Tray().locale, "zh");
  EXPECT_EQ(services_.tooltipUpdates, 2);

  // Arguments that are not a map: true, and the tooltip is left alone.
  EXPECT_EQ(Success(Call("updateTrayState")), EncodableValue(true));
  EXPECT_EQ(Success(Call("updateTrayState", EncodableList{true})), EncodableValue(true));
  EXPECT_EQ(services_.tooltipUpdates, 2);

  // A key left out keeps its value: isPaused is still true from the first call, while the new
  // locale is what reaches the tooltip.
  EXPECT_EQ(
      Success(Call("updateTrayState", EncodableMap{{"isRecording", false}, {"locale", "en"}})),
      EncodableValue(true));
  EXPECT_FALSE(handler_.Tray().recording);
  EXPECT_TRUE(handler_.Tray().paused);
  EXPECT_EQ(handler_.Tray().locale, "en");
  EXPECT_EQ(services_.lastTooltipState.locale, "en");
}

TEST_F(ChannelHarness, WindowCommandsAndCapabilities) {
  // With a tray icon, minimizeToTray hides the window instead of minimising it, and
  // restoreFromTray brings it back.
  services_.tray = true;
  EXPECT_EQ(Success(Call("minimizeToTray")), EncodableValue(true));
  EXPECT_EQ(Success(Call("restoreFromTray")), EncodableValue(true));
  EXPECT_EQ(services_.hides, 1);
  EXPECT_EQ(services_.minimizes, 0);
  EXPECT_EQ(services_.restores, 1);

  // Without a tray icon nothing could bring a hidden window back: it is minimised.
  services_.tray = false;
  EXPECT_EQ(Success(Call("minimizeToTray")), EncodableValue(true));
  EXPECT_EQ(services_.hides, 1);
  EXPECT_EQ(services_.minimizes, 1);

  services_.hotkeys = true;
  services_.packaged = true;
  // trayReady is false because the tray was switched off above; hotkeys and packaged reflect the
  // fake's settings.
  const EncodableValue capabilities = Success(Call("getCapabilities"));
  EXPECT_EQ(capabilities, EncodableValue(EncodableMap{{"hotkeysRegistered", true},
                                                      {"trayReady", false},
                                                      {"webView2Installed", false},
                                                      {"isPackaged", true}}));
  services_.webView = true;
  EXPECT_EQ(*Success(Call("getCapabilities")).Find("webView2Installed"), EncodableValue(true));
  EXPECT_EQ(services_.probeCalls, 4) << "each request probes afresh";
}

// The arguments to send, and whether exactly one URL must reach the opener.
struct LinkCase {
  EncodableValue arguments;
  bool opened;
};

TEST_F(ChannelHarness, OnlyWebAndMailLinksAreOpened) {
  const std::vector<LinkCase> cases = {
      {EncodableMap{{"url", "https://example.org/docs"}}, true},
      {EncodableMap{{"url", "http://127.0.0.1:5173/?session=a"}}, true},
      {EncodableMap{{"url", "mailto:support@example.org"}}, true},
      {EncodableMap{{"url", "HTTPS://example.org"}}, false},
      {EncodableMap{{"url", "file:///etc/passwd"}}, false},
      {EncodableMap{{"url", "ftp://example.org"}}, false},
      {EncodableMap{{"url", "javascript:alert(1)"}}, false},
      {EncodableMap{{"url", "/home/ada/Documents"}}, false},
      {EncodableMap{{"url", " https://example.org"}}, false},
      {EncodableMap{{"url", ""}}, false},
      {EncodableMap{{"url", int64_t{1}}}, false},
      {EncodableValue("https://example.org"), false},
      {EncodableValue(), false},
  };
  for (const auto& link : cases) {
    services_.opened.clear();
    // Every call answers true whether or not it opened anything, so the outcome is only visible in
    // services_.opened.
    EXPECT_EQ(Success(Call("openExternalUrl", link.arguments)), EncodableValue(true));
    EXPECT_EQ(services_.opened.size(), link.opened ? 1u : 0u);
  }
}

TEST_F(ChannelHarness, RevealOnlyWithAPath) {
  // Empty, non-string and missing paths all answer true and reveal nothing. A real path, spaces
  // included, is passed on verbatim.
  EXPECT_EQ(Success(Call("revealInExplorer", EncodableMap{{"path", ""}})), EncodableValue(true));
  EXPECT_EQ(Success(Call("revealInExplorer", EncodableMap{{"path", int32_t{3}}})),
            EncodableValue(true));
  EXPECT_EQ(Success(Call("revealInExplorer")), EncodableValue(true));
  EXPECT_TRUE(services_.revealed.empty());
  EXPECT_EQ(Success(Call("revealInExplorer",
                         EncodableMap{{"path", "/home/ada/Documents/Quorvel/a b/recording.mp4"}})),
            EncodableValue(true));
  EXPECT_EQ(services_.revealed,
            std::vector<std::string>{"/home/ada/Documents/Quorvel/a b/recording.mp4"});
}

TEST_F(ChannelHarness, CopyToClipboardTakesOnlyATextAndSaysWhetherItWorked) {
  // Chinese text, a path with spaces and an empty text are all texts: copied as given.
  const std::vector<std::string> texts = {"/home/用户/Videos/Quorvel/会话 1", "C:\\a b\\c", ""};
  for (const std::string& text : texts) {
    EXPECT_EQ(Success(Call("copyToClipboard", EncodableMap{{"text", text}})), EncodableValue(true));
  }
  // Each text is copied exactly as given, in call order.
  EXPECT_EQ(services_.copied, texts);

  // Non-map arguments fail with the same INVALID_ARGS message that startRecording uses.
  for (const EncodableValue& arguments :
       {EncodableValue(), EncodableValue("just a text"), EncodableValue(EncodableList{"text", "a"})}) {
    ExpectError(Call("copyToClipboard", arguments), "INVALID_ARGS", "Expected map arguments");
  }
  // A map without a string under exactly "text" fails with its own message, and none of these
  // calls reach the clipboard.
  for (const EncodableValue& arguments :
       {EncodableValue(EncodableMap{}), EncodableValue(EncodableMap{{"text", int32_t{7}}}),
        EncodableValue(EncodableMap{{"text", EncodableValue()}}),
        EncodableValue(EncodableMap{{"Text", "a"}})}) {
    ExpectError(Call("copyToClipboard", arguments), "INVALID_ARGS", "text must be a string");
  }
  EXPECT_EQ(services_.copied.size(), texts.size()) << "a bad call copied something";

  // When the fake clipboard fails, the call reports COPY_FAILED instead of true. The method name
  // itself is matched case-sensitively.
  services_.clipboardWorks = false;
  ExpectError(Call("copyToClipboard", EncodableMap{{"text", "x"}}), "COPY_FAILED",
              "The clipboard could not be written");
  EXPECT_EQ(Call("CopyToClipboard", EncodableMap{{"text", "x"}}).kind,
            MethodReply::Kind::kNotImplemented);
}

TEST_F(ChannelHarness, DesktopActionsReachTheUiInOrderAndAreDroppedWithoutChannel) {
  std::vector<EncodableValue> received;
  // The UI side answers every call it receives and records only the arguments of onDesktopAction.
  ui_channel_.SetMethodCallHandler(
      [&](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
        if (call.method == "onDesktopAction") received.push_back(call.arguments);
        result->Success();
      });
  // Each action is wrapped as a map with the single key "action", and the actions arrive in the
  // order sent once the loops run.
  handler_.SendDesktopAction("toggleRecord");
  handler_.SendDesktopAction("togglePause");
  RunLoops();
  EXPECT_EQ(received, (std::vector<EncodableValue>{EncodableMap{{"action", "toggleRecord"}},
                                                   EncodableMap{{"action", "togglePause"}}}));

  // After the channel is destroyed, an action is dropped silently, and calls from the UI find no
  // handler at all.
  handler_.DestroyCaptureChannel();
  handler_.SendDesktopAction("toggleRecord");
  RunLoops();
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(Call("getStatus").kind, MethodReply::Kind::kNotImplemented)
      << "without a channel nothing answers";
}

TEST_F(ChannelHarness, ListAudioInputsSendsEveryInputWithItsWireNames) {
  // One listing with a server and no error, holding a microphone marked as default and a monitor
  // source whose name ends in an invalid byte.
  services_.audioInputs = capture::AudioInputList{
      true,
      "",
      {{"alsa_input.usb-Mic", "USB 麦克风", false, true},
       {"alsa_output.hdmi.monitor", "Monitor of HDMI \xff", true, false}}};
  const EncodableValue reply = Success(Call("listAudioInputs"));
  // Every input carries id, name, isMonitor and isDefault, and the invalid byte in a name is
  // repaired to U+FFFD.
  EXPECT_EQ(reply, EncodableValue(EncodableMap{
                       {"serverAvailable", true},
                       {"error", ""},
                       {"inputs", EncodableList{EncodableMap{{"id", "alsa_input.usb-Mic"},
                                                             {"name", "USB 麦克风"},
                                                             {"isMonitor", false},
                                                             {"isDefault", true}},
                                                EncodableMap{{"id", "alsa_output.hdmi.monitor"},
                                                             {"name", "Monitor of HDMI \uFFFD"},
                                                             {"isMonitor", true},
                                                             {"isDefault", false}}}},
                   }));
  // Asked afresh every time: a microphone plugged in since shows up.
  Call("listAudioInputs");
  EXPECT_EQ(services_.audioListings, 2);
}

TEST_F(ChannelHarness, AHostWithoutSoundCaptureListsNoInputsAndSaysWhy) {
  // The fake's default listing has no sound server. The reply still has all three keys, with an
  // empty list and a non-empty reason.
  const EncodableValue reply = Success(Call("listAudioInputs"));
  EXPECT_EQ(*reply.Find("serverAvailable"), EncodableValue(false));
  EXPECT_EQ(*reply.Find("inputs"), EncodableValue(EncodableList{}));
  ASSERT_TRUE(reply.Find("error")->Is<std::string>());
  EXPECT_FALSE(reply.Find("error")->As<std::string>().empty());
}

// A named bad start call, with the exact INVALID_ARGS text it must produce.
struct BadAudioCase {
  const char* name;
  EncodableMap arguments;
  const char* message;
};

// A sound choice of the wrong kind is refused before anything else is looked at (here the
// missing engine), so nothing starts with a microphone the user did not get.
TEST_F(ChannelHarness, ASoundChoiceOfTheWrongKindIsRefusedByName) {
  // Each key is type-checked on its own: microphoneId is refused even when microphone is absent,
  // and a null counts as the wrong kind.
  const std::vector<BadAudioCase> cases = {
      {"microphone_text", {{"microphone", "true"}}, "microphone must be a bool"},
      {"microphone_integer", {{"microphone", int32_t{1}}}, "microphone must be a bool"},
      {"microphone_null", {{"microphone", EncodableValue()}}, "microphone must be a bool"},
      {"system_integer", {{"systemAudio", int64_t{0}}}, "systemAudio must be a bool"},
      {"system_list", {{"systemAudio", EncodableList{true}}}, "systemAudio must be a bool"},
      {"id_integer", {{"microphone", true}, {"microphoneId", int32_t{3}}},
       "microphoneId must be a string"},
      {"id_bool", {{"microphoneId", false}}, "microphoneId must be a string"},
  };
  for (const BadAudioCase& bad : cases) {
    EncodableMap arguments = bad.arguments;
    arguments["outputVideoPath"] = "/tmp/a.mp4";
    ExpectError(Call("startRecording", arguments), "INVALID_ARGS", bad.message);
  }
  // Well-typed choices pass on to the engine, which is missing here.
  for (const EncodableMap& good :
       {EncodableMap{}, EncodableMap{{"microphone", true}, {"microphoneId", ""}},
        EncodableMap{{"systemAudio", true}, {"microphoneId", "alsa_input.x"}}}) {
    EncodableMap arguments = good;
    arguments["outputVideoPath"] = "/tmp/a.mp4";
    ExpectError(Call("startRecording", arguments), "ENGINE_UNINITIALIZED",
                "CaptureEngine is not initialized");
  }
}

TEST(AudioChoiceTest, ReadsEachKeyAndLeavesMissingOnesOff) {
  struct Case {
    EncodableMap arguments;
    capture::AudioChoice expected;
  };
  const std::vector<Case> cases = {
      {{}, {false, "", false}},
      {{{"microphone", true}}, {true, "", false}},
      {{{"microphone", true}, {"microphoneId", "alsa_input.usb"}}, {true, "alsa_input.usb", false}},
      {{{"systemAudio", true}}, {false, "", true}},
      {{{"microphone", false}, {"systemAudio", true}, {"microphoneId", "x"}}, {false, "x", true}},
      // Keys are exact.
      {{{"Microphone", true}, {"system_audio", true}}, {false, "", false}},
  };
  for (const Case& test : cases) {
    // The choice starts with every field set, so the results show that missing keys reset it to
    // off and empty instead of keeping the old value. The fifth case shows an id is kept even when
    // the microphone is off.
    capture::AudioChoice choice{true, "stale", true};
    std::string error;
    ASSERT_TRUE(ReadAudioChoice(EncodableValue(test.arguments), choice, error)) << error;
    EXPECT_EQ(choice.microphone, test.expected.microphone);
    EXPECT_EQ(choice.microphoneId, test.expected.microphoneId);
    EXPECT_EQ(choice.systemAudio, test.expected.systemAudio);
  }
  // A refused choice leaves the caller's value alone.
  capture::AudioChoice kept{true, "kept", false};
  std::string error;
  // The microphone key is valid here, so the refusal comes from systemAudio alone, and even the
  // valid part is not applied.
  EXPECT_FALSE(ReadAudioChoice(EncodableValue(EncodableMap{{"microphone", true},
                                                           {"systemAudio", "yes"}}),
                               kept, error));
  EXPECT_EQ(error, "systemAudio must be a bool");
  EXPECT_TRUE(kept.microphone);
  EXPECT_EQ(kept.microphoneId, "kept");
}

TEST(AudioWireTest, SourcesAndTracksCarryEveryField) {
  // Five sources; the last three carry peaks of 1.7, −0.5 and NaN to show clamping.
  const EncodableValue status = AudioStatusToWire({{"microphone", "capturing", 0.25},
                                                   {"system", "serverGone", 0.0},
                                                   {"microphone", "capturing", 1.7},
                                                   {"system", "capturing", -0.5},
                                                   {"system", "capturing", std::nan("")}});
  ASSERT_TRUE(status.Is<EncodableList>());
  const EncodableList& sources = status.As<EncodableList>();
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0], EncodableValue(EncodableMap{
                            {"kind", "microphone"}, {"state", "capturing"}, {"peak", 0.25}}));
  EXPECT_EQ(*sources[1].Find("state"), EncodableValue("serverGone"));
  // A meter's level stays within 0..1 whatever the source measured.
  EXPECT_EQ(*sources[2].Find("peak"), EncodableValue(1.0));
  EXPECT_EQ(*sources[3].Find("peak"), EncodableValue(0.0));
  // A NaN peak goes out as 0.0 rather than NaN, which would never compare equal.
  EXPECT_EQ(*sources[4].Find("peak"), EncodableValue(0.0));

  // Each track becomes kind, stream as a 32-bit integer, deviceId, state and detail. A stream of
  // −1 and an empty device id are sent as they are.
  const EncodableValue tracks = AudioTracksToWire(
      {{"microphone", 1, "alsa_input.usb", "deviceGone", "No such entity"},
       {"system", -1, "", "serverUnavailable", "Connection refused"}});
  EXPECT_EQ(tracks, EncodableValue(EncodableList{
                        EncodableMap{{"kind", "microphone"},
                                     {"stream", int32_t{1}},
                                     {"deviceId", "alsa_input.usb"},
                                     {"state", "deviceGone"},
                                     {"detail", "No such entity"}},
                        EncodableMap{{"kind", "system"},
                                     {"stream", int32_t{-1}},
                                     {"deviceId", ""},
                                     {"state", "serverUnavailable"},
                                     {"detail", "Connection refused"}}}));
  // An empty track list gives an empty list, not a null.
  EXPECT_EQ(AudioTracksToWire({}), EncodableValue(EncodableList{}));
}

}  // namespace
}  // namespace veltrano::desktop
