/*
 * Tests MethodChannelCaptureBackend, the client on the UI end of the capture channel. Its
 * counterpart is the host end of an in-process messenger pair, whose handler records every call
 * and answers from a per-method script. Each client operation returns an async::Task; succeed and
 * failure drive the shared QueuedTaskRunner until the task ends, then check for a value or a
 * CaptureError. The cases cover how replies are parsed: null values, missing keys and out-of-range
 * numbers take defaults, list elements that are not maps are skipped, and a value of the wrong
 * kind raises typeError naming the first bad key. They also cover how error and unanswered replies
 * map to CaptureError kinds, the exact arguments each command sends, several calls in flight at
 * once, a reply after the client is gone, and actions the host sends to the UI.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "studio/shell/capture_error.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "tests/studio/shell/test_loop.h"

namespace veltrano::studio {
namespace {

using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;
using pelko::MethodReply;

// What the scripted host answers to one method.
struct Scripted {
  // The default kind is kNotImplemented, so a default Scripted (what unhandled returns) makes the
  // host answer NotImplemented.
  MethodReply::Kind kind = MethodReply::Kind::kNotImplemented;
  EncodableValue value;
  pelko::MethodError error;
};

Scripted ok(EncodableValue value = EncodableValue()) {
  return {MethodReply::Kind::kSuccess, std::move(value), {}};
}
Scripted fail(std::string code, std::string message, EncodableValue details = EncodableValue()) {
  return {MethodReply::Kind::kError, {}, {std::move(code), std::move(message), std::move(details)}};
}
Scripted unhandled() {
  return {};
}

// These wrappers let cases state the exact encoded kind; i32 and i64 are distinct kinds, and
// several parsing and argument checks depend on which one is used.
EncodableValue map(EncodableMap entries) {
  return EncodableValue(std::move(entries));
}
EncodableValue list(EncodableList elements) {
  return EncodableValue(std::move(elements));
}
EncodableValue i32(int32_t v) {
  return EncodableValue(v);
}
EncodableValue i64(int64_t v) {
  return EncodableValue(v);
}

// The client on the UI end of an in-process channel whose host end answers from a script.
// Both ends run on one runner the test drives, as both run on the UI thread of a program.
class CaptureClientTest : public ::testing::Test {
 protected:
  // The handler logs each call before answering, so tests can check the method and arguments even
  // of calls that fail; a method with no script entry gets NotImplemented.
  CaptureClientTest() {
    host.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          received.push_back(call);
          const auto found = script.find(call.method);
          const Scripted answer = found == script.end() ? unhandled() : found->second;
          switch (answer.kind) {
            case MethodReply::Kind::kSuccess:
              result->Success(answer.value);
              break;
            case MethodReply::Kind::kError:
              result->Error(answer.error.code, answer.error.message, answer.error.details);
              break;
            case MethodReply::Kind::kNotImplemented:
              result->NotImplemented();
              break;
          }
        });
  }

  // A call from the host to the UI, and the UI's answer.
  MethodReply callUi(const std::string& method, EncodableValue arguments = EncodableValue()) {
    std::optional<MethodReply> reply;
    host.InvokeMethod(method, std::move(arguments), [&](const MethodReply& r) { reply = r; });
    EXPECT_TRUE(runUntil([&] { return reply.has_value(); }));
    return reply.value_or(MethodReply::Failure({"NO_ANSWER", "", {}}));
  }

  template <class T>
  typename testing::TaskOutcome<T>::Value succeed(async::Task<T> task) {
    auto outcome = testing::awaitTask(runner, std::move(task));
    EXPECT_TRUE(outcome.finished);
    if (auto error = outcome.template errorAs<CaptureError>()) {
      ADD_FAILURE() << "raised " << error->what();
    }
    EXPECT_TRUE(outcome.value.has_value());
    return outcome.value.value_or(typename testing::TaskOutcome<T>::Value{});
  }

  template <class T>
  CaptureError failure(async::Task<T> task) {
    auto outcome = testing::awaitTask(runner, std::move(task));
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.value.has_value()) << "the operation should have failed";
    auto error = outcome.template errorAs<CaptureError>();
    EXPECT_TRUE(error.has_value()) << "the operation should raise a CaptureError";
    return error.value_or(CaptureError(CaptureError::Kind::stateError, "NONE", "none"));
  }

  bool runUntil(const std::function<bool()>& done) { return testing::runUntil(runner, done); }

  // Members are built in declaration order, so the runner exists before the pair that uses it, and
  // the pair exists before the channel and client that take its ends; they are destroyed in
  // reverse.
  pelko::QueuedTaskRunner runner;
  pelko::InProcessMessengerPair pair{runner, runner};
  pelko::MethodChannel host{pair.HostEnd(), "quorvel/capture"};
  MethodChannelCaptureBackend client{pair.UiEnd()};
  std::map<std::string, Scripted> script;
  std::vector<pelko::MethodCall> received;
};

TEST_F(CaptureClientTest, ListTargetsParsesMapElementsAndSkipsTheRest) {
  // Only the map element becomes a target; i32(7) and the null element are skipped. The expected
  // value takes its type and id 5 from the reply, and the title and 1920x1080 size from the
  // defaults for missing keys.
  script["listTargets"] = ok(list({map({{"type", "window"}, {"id", i64(5)}}), i32(7), {}}));
  const auto targets = succeed(client.listTargets());
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], (CaptureTarget{"window", 5, "显示器", 1920, 1080}));
  EXPECT_FALSE(targets[0].isMonitor());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "listTargets");
  EXPECT_TRUE(received[0].arguments.IsNull());

  // An id above the 32-bit range must keep its full value, and left given as i32 or top given as
  // i64 must both be accepted. The empty map parses to a default-constructed target.
  script["listTargets"] = ok(list({map({{"type", "monitor"},
                                        {"id", i64(int64_t{1} << 40)},
                                        {"title", "显示器 1 (2560x1440) [主]"},
                                        {"width", i32(2560)},
                                        {"height", i32(1440)},
                                        {"left", i32(-2560)},
                                        {"top", i64(0)}}),
                                   map({})}));
  const auto full = succeed(client.listTargets());
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0],
            (CaptureTarget{"monitor", int64_t{1} << 40, "显示器 1 (2560x1440) [主]", 2560, 1440}));
  EXPECT_TRUE(full[0].isMonitor());
  EXPECT_EQ(full[1], CaptureTarget{});

  // A null reply to listTargets is an empty list, not an error.
  script["listTargets"] = ok();
  EXPECT_TRUE(succeed(client.listTargets()).empty());
}

TEST_F(CaptureClientTest, GetStatusOfNullTakesEveryDefault) {
  script["getStatus"] = ok();
  // A null reply to getStatus means not recording, not paused, all counts zero, and the "dxgi"
  // backend.
  EXPECT_EQ(succeed(client.getStatus()), (CaptureStatus{false, false, 0, 0, 0, "dxgi"}));

  script["getStatus"] = ok(map({{"isRecording", true},
                                {"isPaused", true},
                                {"elapsedMs", i64(12'345)},
                                {"frameCount", i32(740)},
                                {"mouseEventCount", i64(99)},
                                {"backend", "gdi"},
                                {"lastError", ""}}));
  EXPECT_EQ(succeed(client.getStatus()), (CaptureStatus{true, true, 12'345, 740, 99, "gdi"}));

  // writer is read from the reply even though the brace list above does not set it.
  script["getStatus"] = ok(map({{"isRecording", true}, {"writer", "ffmpeg"}}));
  EXPECT_EQ(succeed(client.getStatus()).writer, "ffmpeg");
}

// A recording whose screen was lost still counts as recording; the status says why, so the
// page can show it before the stop.
TEST_F(CaptureClientTest, GetStatusKeepsTheEnginesFailure) {
  script["getStatus"] = ok(map({{"isRecording", true}, {"lastError", "无法继续抓帧"}}));
  const CaptureStatus status = succeed(client.getStatus());
  EXPECT_TRUE(status.isRecording);
  EXPECT_EQ(status.lastError, "无法继续抓帧");
}

// Unlike getStatus, stopRecording treats a null reply as a state error; what() joins the code
// INVALID_STATE and the message.
TEST_F(CaptureClientTest, StopRecordingOfNullIsAStateError) {
  script["stopRecording"] = ok();
  const CaptureError error = failure(client.stopRecording());
  EXPECT_EQ(error.kind(), CaptureError::Kind::stateError);
  EXPECT_EQ(error.message(), "stopRecording returned null payload");
  EXPECT_STREQ(error.what(), "INVALID_STATE: stopRecording returned null payload");
}

TEST_F(CaptureClientTest, StopRecordingOfAnEmptyMapTakesEveryDefault) {
  script["stopRecording"] = ok(map({}));
  const StoppedCapture stopped = succeed(client.stopRecording());
  // With an empty map every field takes its default: an empty path, 1920x1080, 60 fps, zero
  // duration, "dxgi", and no events.
  EXPECT_EQ(stopped, (StoppedCapture{"", 1920, 1080, 60, 0, "dxgi", {}}));
}

// Traced through the events: x 1.7 clamps to 1.0 and y -3 clamps to 0.0; the list and the text
// element are skipped; tUs 20 with no position becomes 0.5, 0.5, "move", button 0; i32(1) is
// accepted as 1.0; a NaN or null position becomes 0.5, and a null type becomes "move".
TEST_F(CaptureClientTest, StopRecordingClampsDefaultsAndSkipsEvents) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  script["stopRecording"] = ok(map({
      {"videoPath", "/home/u/Documents/Quorvel/session-20240101-120000/recording.mp4"},
      {"width", i32(1280)},
      {"height", i32(720)},
      {"fps", i32(30)},
      {"durationUs", i64(2'500'000)},
      {"frameCount", i64(75)},
      {"backend", "xshm"},
      {"lastError", "无法继续抓帧"},
      {"events", list({
                     map({{"tUs", i64(10)}, {"xNorm", 1.7}, {"yNorm", i32(-3)}}),
                     list({i32(1)}),
                     "text",
                     map({{"tUs", i32(20)}}),
                     map({{"tUs", i64(30)},
                          {"xNorm", i32(1)},
                          {"yNorm", 0.25},
                          {"type", "down"},
                          {"button", i32(2)}}),
                     map({{"tUs", i64(40)}, {"xNorm", nan}, {"yNorm", {}}, {"type", {}}}),
                 })},
  }));
  const StoppedCapture stopped = succeed(client.stopRecording());
  EXPECT_EQ(stopped.videoPath, "/home/u/Documents/Quorvel/session-20240101-120000/recording.mp4");
  EXPECT_EQ(stopped.width, 1280);
  EXPECT_EQ(stopped.height, 720);
  EXPECT_EQ(stopped.fps, 30);
  EXPECT_EQ(stopped.durationUs, 2'500'000);
  EXPECT_EQ(stopped.backend, "xshm");
  EXPECT_EQ(stopped.lastError, "无法继续抓帧");
  EXPECT_EQ(stopped.events, (std::vector<CursorEvent>{
                                {10, 1.0, 0.0, "move", 0},
                                {20, 0.5, 0.5, "move", 0},
                                {30, 1.0, 0.25, "down", 2},
                                {40, 0.5, 0.5, "move", 0},
                            }));
}

// The element "not an input" is skipped, and the third input, which lacks isDefault, gets false.
TEST_F(CaptureClientTest, ListAudioInputsKeepsEveryFieldAndSkipsWhatIsNotAMap) {
  script["listAudioInputs"] = ok(map({
      {"serverAvailable", true},
      {"error", ""},
      {"inputs", list({map({{"id", "virtmic"},
                            {"name", "Virtual 麦克风"},
                            {"isMonitor", false},
                            {"isDefault", true}}),
                       "not an input",
                       map({{"id", "out.monitor"}, {"name", "Monitor of out"}, {"isMonitor", true}})})},
  }));
  EXPECT_EQ(succeed(client.listAudioInputs()),
            (AudioInputList{true,
                            "",
                            {{"virtmic", "Virtual 麦克风", false, true},
                             {"out.monitor", "Monitor of out", true, false}}}));
  EXPECT_EQ(received.back().method, "listAudioInputs");

  script["listAudioInputs"] = ok(map({{"serverAvailable", false}, {"error", "Connection refused"}}));
  EXPECT_EQ(succeed(client.listAudioInputs()), (AudioInputList{false, "Connection refused", {}}));
  // A null reply gives a default-constructed AudioInputList rather than an error.
  script["listAudioInputs"] = ok();
  EXPECT_EQ(succeed(client.listAudioInputs()), AudioInputList{});
}

// A host from before sound capture does not know the call: no server, not a failure. Its
// other failures are still failures.
TEST_F(CaptureClientTest, AHostWithoutTheListingHasNoSoundServer) {
  // No script entry means NotImplemented, which this call turns into success: no server, no
  // inputs, and an error text naming the method.
  const AudioInputList none = succeed(client.listAudioInputs());
  EXPECT_FALSE(none.serverAvailable);
  EXPECT_TRUE(none.inputs.empty());
  EXPECT_NE(none.error.find("listAudioInputs"), std::string::npos) << none.error;

  // An error reply is still a failure carrying the host's code, and a list where a map is expected
  // is a typeError.
  script["listAudioInputs"] = fail("BUSY", "later");
  EXPECT_EQ(failure(client.listAudioInputs()).code(), "BUSY");
  script["listAudioInputs"] = ok(list({}));
  EXPECT_EQ(failure(client.listAudioInputs()).kind(), CaptureError::Kind::typeError);
}

TEST_F(CaptureClientTest, StatusAndStopCarryTheSoundSources) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Traced through the sources: peak i32(3) clamps to 1.0, -0.25 to 0.0 and NaN to 0.0; a missing
  // kind and state become "microphone" and "idle"; the element i32(4) is skipped.
  script["getStatus"] = ok(map({{"isRecording", true},
                                {"audio", list({map({{"kind", "microphone"},
                                                     {"state", "capturing"},
                                                     {"peak", 0.5}}),
                                                map({{"kind", "system"},
                                                     {"state", "serverGone"},
                                                     {"peak", i32(3)}}),
                                                map({{"peak", nan}}),
                                                map({{"peak", -0.25}}),
                                                i32(4)})}}));
  EXPECT_EQ(succeed(client.getStatus()).audio,
            (std::vector<AudioSourceStatus>{{"microphone", "capturing", 0.5},
                                            {"system", "serverGone", 1.0},
                                            {"microphone", "idle", 0.0},
                                            {"microphone", "idle", 0.0}}));

  script["stopRecording"] = ok(map({{"audioTracks", list({map({{"kind", "microphone"},
                                                               {"stream", i32(1)},
                                                               {"deviceId", "virtmic"},
                                                               {"state", "deviceGone"},
                                                               {"detail", "unplugged"}}),
                                                          map({{"kind", "system"}})})}}));
  // A track without keys gets stream -1, an empty device id and detail, and the state "idle".
  EXPECT_EQ(succeed(client.stopRecording()).audioTracks,
            (std::vector<RecordedAudioTrack>{{"microphone", 1, "virtmic", "deviceGone", "unplugged"},
                                             {"system", -1, "", "idle", ""}}));
}

// A null reply to pause or resume reads as false instead of raising an error.
TEST_F(CaptureClientTest, PauseAndResumeOfNullAreFalse) {
  script["pauseRecording"] = ok();
  script["resumeRecording"] = ok();
  EXPECT_FALSE(succeed(client.pauseRecording()));
  EXPECT_FALSE(succeed(client.resumeRecording()));

  script["pauseRecording"] = ok(true);
  script["resumeRecording"] = ok(true);
  EXPECT_TRUE(succeed(client.pauseRecording()));
  EXPECT_TRUE(succeed(client.resumeRecording()));
  // The first two calls are the null-answered pair above, so the true-answered calls are at
  // indexes 2 and 3.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[2].method, "pauseRecording");
  EXPECT_EQ(received[3].method, "resumeRecording");
}

// A reply, or a key inside it, of the wrong kind fails the operation; the first wrongly
// typed key in reading order is the one named.
struct WrongKindCase {
  // Used as the generated test name's suffix, so it must contain only letters, digits and
  // underscores.
  const char* name;
  const char* method;
  EncodableValue reply;
  // Each operation is wrapped as a Task<> so that cases with different result types fit one field.
  std::function<async::Task<>(CaptureBackend&)> run;
  const char* mentions;
};

void PrintTo(const WrongKindCase& c, std::ostream* os) {
  *os << c.name;
}

// Each wrapper awaits one operation and discards its value; only whether it raises matters.
async::Task<> runListTargets(CaptureBackend& client) {
  co_await client.listTargets();
}
async::Task<> runGetStatus(CaptureBackend& client) {
  co_await client.getStatus();
}
async::Task<> runStopRecording(CaptureBackend& client) {
  co_await client.stopRecording();
}
async::Task<> runListAudioInputs(CaptureBackend& client) {
  co_await client.listAudioInputs();
}
async::Task<> runPauseRecording(CaptureBackend& client) {
  co_await client.pauseRecording();
}
async::Task<> runResumeRecording(CaptureBackend& client) {
  co_await client.resumeRecording();
}

class CaptureClientWrongKindTest : public CaptureClientTest,
                                   public ::testing::WithParamInterface<WrongKindCase> {};

TEST_P(CaptureClientWrongKindTest, FailsWithATypeError) {
  const WrongKindCase& c = GetParam();
  // The malformed reply is sent as a success, so the error must come from parsing, not from the
  // host.
  script[c.method] = ok(c.reply);
  const CaptureError error = failure(c.run(client));
  EXPECT_EQ(error.kind(), CaptureError::Kind::typeError) << error.what();
  EXPECT_EQ(error.code(), "INVALID_REPLY");
  EXPECT_NE(error.message().find(c.mentions), std::string::npos) << error.what();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CaptureClientWrongKindTest,
    ::testing::Values(
        WrongKindCase{"ListIsAMap", "listTargets", map({}), runListTargets, "listTargets"},
        WrongKindCase{"TargetTypeFirst", "listTargets",
                      list({map({{"type", i32(1)}, {"id", "x"}})}), runListTargets, "\"type\""},
        WrongKindCase{"TargetIdBeforeLeft", "listTargets",
                      list({map({{"id", "x"}, {"left", "y"}})}), runListTargets, "\"id\""},
        WrongKindCase{"TargetLeftIsKindChecked", "listTargets",
                      list({map({{"left", 1.5}, {"top", "t"}})}), runListTargets, "\"left\""},
        WrongKindCase{"TargetTopIsKindChecked", "listTargets", list({map({{"top", "t"}})}),
                      runListTargets, "\"top\""},
        WrongKindCase{"StatusIsAList", "getStatus", list({}), runGetStatus, "getStatus"},
        WrongKindCase{"StatusAudioIsAMap", "getStatus", map({{"audio", map({})}}), runGetStatus,
                      "\"audio\""},
        WrongKindCase{"SourcePeakIsText", "getStatus",
                      map({{"audio", list({map({{"peak", "loud"}})})}}), runGetStatus,
                      "\"peak\""},
        WrongKindCase{"TrackStreamIsADouble", "stopRecording",
                      map({{"audioTracks", list({map({{"stream", 1.5}})})}}), runStopRecording,
                      "\"stream\""},
        WrongKindCase{"InputIdIsABool", "listAudioInputs",
                      map({{"inputs", list({map({{"id", true}})})}}), runListAudioInputs,
                      "\"id\""},
        WrongKindCase{"ServerAvailableIsText", "listAudioInputs",
                      map({{"serverAvailable", "yes"}}), runListAudioInputs,
                      "\"serverAvailable\""},
        WrongKindCase{"ElapsedIsADouble", "getStatus", map({{"elapsedMs", 12.5}}), runGetStatus,
                      "\"elapsedMs\""},
        WrongKindCase{"RecordingBeforeBackend", "getStatus",
                      map({{"isRecording", i32(1)}, {"backend", i32(2)}}), runGetStatus,
                      "\"isRecording\""},
        WrongKindCase{"LastErrorIsKindChecked", "getStatus", map({{"lastError", i32(3)}}),
                      runGetStatus, "\"lastError\""},
        WrongKindCase{"StopIsText", "stopRecording", "done", runStopRecording, "stopRecording"},
        WrongKindCase{"EventsBeforeVideoPath", "stopRecording",
                      map({{"events", map({})}, {"videoPath", i32(1)}}), runStopRecording,
                      "\"events\""},
        WrongKindCase{"EventsAreParsedBeforeTheRest", "stopRecording",
                      map({{"events", list({map({{"button", 1.0}})})}, {"videoPath", i32(1)}}),
                      runStopRecording, "CursorEvent \"button\""},
        WrongKindCase{"FrameCountIsKindChecked", "stopRecording", map({{"frameCount", "x"}}),
                      runStopRecording, "\"frameCount\""},
        WrongKindCase{"StopLastErrorIsKindChecked", "stopRecording",
                      map({{"backend", "x11"}, {"lastError", false}}), runStopRecording,
                      "\"lastError\""},
        WrongKindCase{"PositionIsText", "stopRecording",
                      map({{"events", list({map({{"xNorm", "0.5"}})})}}), runStopRecording,
                      "\"xNorm\""},
        WrongKindCase{"PauseIsAnInteger", "pauseRecording", i32(1), runPauseRecording,
                      "pauseRecording"},
        WrongKindCase{"ResumeIsText", "resumeRecording", "true", runResumeRecording,
                      "resumeRecording"}),
    [](const ::testing::TestParamInfo<WrongKindCase>& info) { return info.param.name; });

struct PackagedCase {
  const char* name;
  Scripted answer;
  bool expected;
};

void PrintTo(const PackagedCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureClientPackagedTest : public CaptureClientTest,
                                  public ::testing::WithParamInterface<PackagedCase> {};

// isPackagedStoreApp asks getCapabilities and folds every error reply, NotImplemented, non-map
// reply, missing key or non-bool value into false.
TEST_P(CaptureClientPackagedTest, IsTrueOnlyForABoolTrueAndNeverFails) {
  script["getCapabilities"] = GetParam().answer;
  EXPECT_EQ(succeed(client.isPackagedStoreApp()), GetParam().expected);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "getCapabilities");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CaptureClientPackagedTest,
    ::testing::Values(PackagedCase{"Packaged",
                                   ok(map({{"hotkeysRegistered", true}, {"isPackaged", true}})),
                                   true},
                      PackagedCase{"NotPackaged", ok(map({{"isPackaged", false}})), false},
                      PackagedCase{"Missing", ok(map({{"trayReady", true}})), false},
                      PackagedCase{"Integer", ok(map({{"isPackaged", i32(1)}})), false},
                      PackagedCase{"Null", ok(), false},
                      PackagedCase{"NotAMap", ok(list({true})), false},
                      PackagedCase{"ErrorReply", fail("ENGINE_UNINITIALIZED", "x"), false},
                      PackagedCase{"NotImplemented", unhandled(), false}),
    [](const ::testing::TestParamInfo<PackagedCase>& info) { return info.param.name; });

TEST_F(CaptureClientTest, AnErrorReplyReachesTheCallerWithCodeMessageAndDetails) {
  script["startRecording"] = fail("START_FAILED", "录制已在进行中");
  // An error reply becomes hostError with its code, message and null details unchanged; what() is
  // "code: message".
  const CaptureError start = failure(client.startRecording(CaptureTarget{}, 60, 14'000'000, "a", {}));
  EXPECT_EQ(start.kind(), CaptureError::Kind::hostError);
  EXPECT_EQ(start.code(), "START_FAILED");
  EXPECT_EQ(start.message(), "录制已在进行中");
  EXPECT_TRUE(start.details().IsNull());
  EXPECT_STREQ(start.what(), "START_FAILED: 录制已在进行中");

  const EncodableValue details = map({{"hint", "x"}});
  script["stopRecording"] = fail("STOP_FAILED", "当前未处于录制状态", details);
  const CaptureError stop = failure(client.stopRecording());
  EXPECT_EQ(stop.code(), "STOP_FAILED");
  EXPECT_EQ(stop.message(), "当前未处于录制状态");
  // Details that are not null are carried through exactly as sent.
  EXPECT_EQ(stop.details(), details);

  script["getStatus"] = fail("ENGINE_UNINITIALIZED", "");
  // With an empty message, what() is the code alone, without a colon.
  EXPECT_STREQ(failure(client.getStatus()).what(), "ENGINE_UNINITIALIZED");
}

TEST_F(CaptureClientTest, AMethodNobodyAnswersIsAMissingHandlerError) {
  // minimizeToTray has no script entry, so the host answers NotImplemented, which becomes
  // missingHandler with code MISSING_HANDLER.
  const CaptureError unknown = failure(client.minimizeToTray());
  EXPECT_EQ(unknown.kind(), CaptureError::Kind::missingHandler);
  EXPECT_EQ(unknown.code(), "MISSING_HANDLER");

  // Without any host handler the result is the same kind, and the message names the method that
  // went unanswered.
  host.SetMethodCallHandler(nullptr);
  const CaptureError noHost = failure(client.listTargets());
  EXPECT_EQ(noHost.kind(), CaptureError::Kind::missingHandler);
  EXPECT_NE(noHost.message().find("listTargets"), std::string::npos);
}

TEST_F(CaptureClientTest, SendsEachCommandWithItsArgumentsAndDropsTheSuccessValue) {
  // Every command is answered with a non-null value, 42, which it must ignore and not treat as a
  // wrong kind.
  for (const char* method : {"startRecording", "updateTrayState", "minimizeToTray",
                             "restoreFromTray", "openExternalUrl", "revealInExplorer",
                             "copyToClipboard"}) {
    script[method] = ok(i32(42));
  }
  succeed(client.startRecording(CaptureTarget{"window", 5, "Editor", 800, 600}, 30, 14'000'000,
                                "C:\\Users\\u\\Documents\\Quorvel\\s\\recording.mp4",
                                AudioChoice{true, "alsa_input.usb-麦克风", false}));
  succeed(client.startRecording(CaptureTarget{"monitor", int64_t{1} << 40, "", 1, 1}, 60,
                                int64_t{3'000'000'000}, "/tmp/r.mp4", AudioChoice{false, "", true}));
  succeed(client.updateTrayState(true, false, "zh"));
  succeed(client.minimizeToTray());
  succeed(client.restoreFromTray());
  succeed(client.openExternalUrl("https://veltrano.app/download"));
  succeed(client.revealInExplorer("/home/u/out.mp4"));
  succeed(client.copyToClipboard("/home/u/Documents/Quorvel/session-1 空格"));

  ASSERT_EQ(received.size(), 8u);
  EXPECT_EQ(received[0].method, "startRecording");
  // Values that fit in 32 bits, such as id 5 and a bitrate of 14'000'000, are sent as i32; 1<<40
  // and 3'000'000'000 go as i64, as the second call shows. The encoded kind follows the value, not
  // the parameter type.
  EXPECT_EQ(received[0].arguments,
            map({{"targetType", "window"},
                 {"targetId", i32(5)},
                 {"fps", i32(30)},
                 {"bitrateBps", i32(14'000'000)},
                 {"outputVideoPath", "C:\\Users\\u\\Documents\\Quorvel\\s\\recording.mp4"},
                 {"microphone", true},
                 {"microphoneId", "alsa_input.usb-麦克风"},
                 {"systemAudio", false}}));
  EXPECT_EQ(received[1].arguments, map({{"targetType", "monitor"},
                                        {"targetId", i64(int64_t{1} << 40)},
                                        {"fps", i32(60)},
                                        {"bitrateBps", i64(3'000'000'000)},
                                        {"outputVideoPath", "/tmp/r.mp4"},
                                        {"microphone", false},
                                        {"microphoneId", ""},
                                        {"systemAudio", true}}));
  EXPECT_EQ(received[2].method, "updateTrayState");
  EXPECT_EQ(received[2].arguments,
            map({{"isRecording", true}, {"isPaused", false}, {"locale", "zh"}}));
  EXPECT_EQ(received[3].method, "minimizeToTray");
  // Commands without parameters send null arguments rather than an empty map.
  EXPECT_TRUE(received[3].arguments.IsNull());
  EXPECT_EQ(received[4].method, "restoreFromTray");
  EXPECT_TRUE(received[4].arguments.IsNull());
  EXPECT_EQ(received[5].method, "openExternalUrl");
  EXPECT_EQ(received[5].arguments, map({{"url", "https://veltrano.app/download"}}));
  EXPECT_EQ(received[6].method, "revealInExplorer");
  EXPECT_EQ(received[6].arguments, map({{"path", "/home/u/out.mp4"}}));
  EXPECT_EQ(received[7].method, "copyToClipboard");
  EXPECT_EQ(received[7].arguments, map({{"text", "/home/u/Documents/Quorvel/session-1 空格"}}));
}

TEST_F(CaptureClientTest, OperationsInFlightTogetherEachGetTheirOwnReply) {
  script["getStatus"] = ok(map({{"frameCount", i32(3)}}));
  script["listTargets"] = ok(list({map({{"id", i32(9)}})}));
  script["pauseRecording"] = ok(true);
  // watch starts each task and records its outcome. Since replies come only through the queued
  // runner, none can finish before the runner is driven.
  auto status = testing::watch(client.getStatus());
  auto targets = testing::watch(client.listTargets());
  auto paused = testing::watch(client.pauseRecording());
  EXPECT_FALSE(status->finished || targets->finished || paused->finished)
      << "no operation may complete inside its own call";

  // All three calls are pending at once, yet each result matches its own method's scripted reply.
  ASSERT_TRUE(
      runUntil([&] { return status->finished && targets->finished && paused->finished; }));
  ASSERT_TRUE(status->value && targets->value && paused->value);
  EXPECT_EQ(status->value->frameCount, 3);
  ASSERT_EQ(targets->value->size(), 1u);
  EXPECT_EQ(targets->value->front().id, 9);
  EXPECT_TRUE(*paused->value);
}

TEST_F(CaptureClientTest, AReplyArrivingAfterTheClientIsGoneStillEndsTheOperation) {
  script["getStatus"] = ok(map({{"isRecording", true}}));
  // A second client on the same UI end is destroyed while its call is pending; the operation still
  // completes with the parsed value.
  auto early = std::make_unique<MethodChannelCaptureBackend>(pair.UiEnd());
  auto status = testing::watch(early->getStatus());
  early.reset();
  ASSERT_TRUE(runUntil([&] { return status->finished; }));
  ASSERT_TRUE(status->value.has_value());
  EXPECT_TRUE(status->value->isRecording);
}

// A host that closes with a call unanswered never replies; the waiting operation and every
// frame above it are freed when the channel lets go of the reply (the locals' destructors
// run), and nothing of it runs on.
struct Witness {
  // Counts destructions through the pointer, so the test can see when the coroutine frame holding
  // this local is destroyed.
  int* destroyed;
  ~Witness() { ++*destroyed; }
};

// ranOn is set only if the await ever resumes.
async::Task<> waitForStatus(CaptureBackend& client, int* destroyed, bool* ranOn) {
  Witness witness{destroyed};
  co_await client.getStatus();
  *ranOn = true;
}

TEST_F(CaptureClientTest, AnOperationTheHostNeverAnswersIsFreedWithTheChannel) {
  int destroyed = 0;
  bool ranOn = false;
  bool finished = false;
  // A separate runner and pair, so this channel can be torn down without touching the fixture's
  // channel.
  pelko::QueuedTaskRunner quietRunner;
  auto quietPair = std::make_unique<pelko::InProcessMessengerPair>(quietRunner, quietRunner);
  // The host keeps the call's answer and never gives it.
  std::vector<std::unique_ptr<pelko::MethodResult>> kept;
  {
    pelko::MethodChannel quietHost(quietPair->HostEnd(), "quorvel/capture");
    quietHost.SetMethodCallHandler(
        [&kept](const pelko::MethodCall&, std::unique_ptr<pelko::MethodResult> result) {
          // Holding the MethodResult keeps the call open without answering it.
          kept.push_back(std::move(result));
        });
    MethodChannelCaptureBackend quietClient(quietPair->UiEnd());
    // The completion callback sets finished; it must stay false, since the task never ends
    // normally.
    async::spawn<void>(waitForStatus(quietClient, &destroyed, &ranOn),
                       [&finished](async::Outcome<void>, std::exception_ptr) { finished = true; });
    // Delivers the call to the host handler, which stores its result.
    quietRunner.RunUntilIdle();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(destroyed, 0) << "the operation is waiting, not gone";
  }
  // The channel closes, then the host lets go of the call unanswered.
  quietPair.reset();
  // Releasing the stored results after the pair is gone drops the pending reply; running the queue
  // then lets any cleanup that was posted take place.
  kept.clear();
  quietRunner.RunUntilIdle();
  // The frame must be destroyed exactly once, never resumed, and the completion callback never
  // called.
  EXPECT_EQ(destroyed, 1) << "the waiting frame was never freed";
  EXPECT_FALSE(ranOn);
  EXPECT_FALSE(finished);
}

TEST_F(CaptureClientTest, DeliversTextActionsAndAnswersNull) {
  std::vector<std::string> actions;
  // Registering a handler makes the UI end answer onDesktopAction calls from the host.
  client.setActionHandler([&](const std::string& action) { actions.push_back(action); });

  // The action reaches the handler, and the host gets a success with a null value.
  const MethodReply toggle = callUi("onDesktopAction", map({{"action", "toggleRecord"}}));
  EXPECT_EQ(toggle.kind, MethodReply::Kind::kSuccess);
  EXPECT_TRUE(toggle.value.IsNull());
  callUi("onDesktopAction", map({{"action", "togglePause"}}));
  EXPECT_EQ(actions, (std::vector<std::string>{"toggleRecord", "togglePause"}));
}

TEST_F(CaptureClientTest, CallsThatDoNotCarryATextActionAreAnsweredNullAndIgnored) {
  std::vector<std::string> actions;
  client.setActionHandler([&](const std::string& action) { actions.push_back(action); });

  // Each call here lacks a text action: the action is an integer, the arguments are null, the
  // arguments are a list, the key is wrong, or the action is null. Each still gets a null success,
  // but the handler is not called.
  const std::vector<std::pair<std::string, EncodableValue>> calls = {
      {"onDesktopAction", map({{"action", i32(3)}})},
      {"onDesktopAction", EncodableValue()},
      {"onDesktopAction", list({"toggleRecord"})},
      {"onDesktopAction", map({{"other", "toggleRecord"}})},
      {"onDesktopAction", map({{"action", {}}})},
  };
  for (const auto& [method, arguments] : calls) {
    const MethodReply reply = callUi(method, arguments);
    EXPECT_EQ(reply.kind, MethodReply::Kind::kSuccess) << method;
    EXPECT_TRUE(reply.value.IsNull()) << method;
  }
  EXPECT_TRUE(actions.empty());
}

// Only the method's exact name is known; a host must not take any other call for done.
TEST_F(CaptureClientTest, AMethodTheUiDoesNotKnowIsAnsweredNotImplemented) {
  std::vector<std::string> actions;
  client.setActionHandler([&](const std::string& action) { actions.push_back(action); });

  // Matching is exact and case-sensitive: other casing, a trailing space, a client-to-host method
  // name and the empty name all answer NotImplemented.
  for (const char* method :
       {"somethingElse", "ondesktopaction", "onDesktopAction ", "getStatus", ""}) {
    const MethodReply reply = callUi(method, map({{"action", "toggleRecord"}}));
    EXPECT_EQ(reply.kind, MethodReply::Kind::kNotImplemented) << '"' << method << '"';
  }
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(callUi("onDesktopAction", map({{"action", "togglePause"}})).kind,
            MethodReply::Kind::kSuccess);
  EXPECT_EQ(actions, std::vector<std::string>{"togglePause"});
}

TEST_F(CaptureClientTest, ReplacingRemovingAndNeverSettingTheHandler) {
  // With no handler the UI end does not answer onDesktopAction, so the call comes back
  // NotImplemented.
  client.setActionHandler(nullptr);
  EXPECT_EQ(callUi("onDesktopAction", map({{"action", "toggleRecord"}})).kind,
            MethodReply::Kind::kNotImplemented)
      << "removing a handler that was never set must not start listening";

  std::vector<std::string> first;
  std::vector<std::string> second;
  client.setActionHandler([&](const std::string& action) { first.push_back(action); });
  callUi("onDesktopAction", map({{"action", "toggleRecord"}}));
  // A new handler replaces the old one, which receives nothing more.
  client.setActionHandler([&](const std::string& action) { second.push_back(action); });
  callUi("onDesktopAction", map({{"action", "togglePause"}}));
  EXPECT_EQ(first, std::vector<std::string>{"toggleRecord"});
  EXPECT_EQ(second, std::vector<std::string>{"togglePause"});

  client.setActionHandler(nullptr);
  EXPECT_EQ(callUi("onDesktopAction", map({{"action", "toggleRecord"}})).kind,
            MethodReply::Kind::kNotImplemented);
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(CaptureClientTest, AHandlerMayRemoveItselfWhileItRuns) {
  int calls = 0;
  // The handler removes itself during its own call; that call still answers success, and the next
  // one is NotImplemented.
  client.setActionHandler([&](const std::string&) {
    ++calls;
    client.setActionHandler(nullptr);
  });
  const MethodReply first = callUi("onDesktopAction", map({{"action", "toggleRecord"}}));
  EXPECT_EQ(first.kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(callUi("onDesktopAction", map({{"action", "toggleRecord"}})).kind,
            MethodReply::Kind::kNotImplemented);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace veltrano::studio
