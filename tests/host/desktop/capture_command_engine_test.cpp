// The recording commands against a real engine, whose platform and worker threads are the
// capture tests' fakes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/capture/capture_engine.h"
#include "host/capture/capture_thread.h"
#include "host/capture/text_convert.h"
#include "tests/host/capture/fake_capture_platform.h"
#include "tests/host/desktop/channel_harness.h"

namespace veltrano::desktop {
namespace {

using capture::CursorEvent;
using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;
using pelko::MethodReply;

class EngineCommandTest : public ChannelHarness {
 protected:
  EngineCommandTest() {
    platform_.primaryMonitor = 11;
    platform_.monitors[11] = {0, 0, 1920, 1080};
    // Monitors are given as left, top, right, bottom. Monitor 12 is therefore 3200 − 1920 = 1280
    // wide and 1024 high, which is the size a stop on target 12 reports later.
    platform_.monitors[12] = {1920, 0, 3200, 1024};
    // Attaching here means every command in this fixture reaches engine_; without it the handler
    // would answer ENGINE_UNINITIALIZED, as in the handler-only tests.
    handler_.SetCaptureEngine(&engine_);
  }
  // The destructor body runs before engine_ is destroyed, so the handler lets go of the engine
  // while it still exists and never keeps a pointer to a destroyed one.
  ~EngineCommandTest() override { handler_.SetCaptureEngine(nullptr); }

  capture::testing::FakeCapturePlatform platform_;
  // Declared after platform_ so the fake is fully built before the engine takes a reference to it.
  // The fake's routines stand in for the capture and mouse-hook threads.
  capture::CaptureEngine engine_{platform_, platform_.Routines()};
};

// With only a path, the engine falls back to the primary monitor: handle 0, 60 fps, 14,000,000
// bit/s and monitor 11's width of 1920. The non-ASCII file name is compared through PathFromUtf8,
// so the path must be converted from the UTF-8 the channel carries.
TEST_F(EngineCommandTest, OnlyAPathRecordsThePrimaryMonitorWithDefaults) {
  EXPECT_EQ(Success(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/录制.mp4"}})),
            EncodableValue(EncodableMap{{"ok", true}}));
  EXPECT_EQ(engine_.TargetType(), capture::CaptureTargetType::kMonitor);
  EXPECT_EQ(engine_.TargetHandle(), 0);
  EXPECT_EQ(engine_.Fps(), 60);
  EXPECT_EQ(engine_.BitrateBps(), 14000000u);
  EXPECT_EQ(engine_.Width(), 1920);
  EXPECT_EQ(engine_.OutputPath(), capture::PathFromUtf8("/tmp/录制.mp4"));
}

// One row of the parameter table: the extra arguments merged into a start call, and the target,
// frame rate and bit rate the engine must end up with. The name becomes the test's suffix.
struct ArgumentCase {
  const char* name;
  EncodableMap arguments;
  int64_t targetId;
  int32_t fps;
  uint32_t bitrateBps;
};

class StartArgumentTest : public EngineCommandTest,
                          public ::testing::WithParamInterface<ArgumentCase> {};

// Each case adds the same path, so only the listed keys differ. A missing or ill-typed key must
// leave the engine's defaults of 0, 60 and 14,000,000.
TEST_P(StartArgumentTest, IntegersInEitherWidthOtherKindsTakeTheDefault) {
  EncodableMap arguments = GetParam().arguments;
  arguments["outputVideoPath"] = "/tmp/a.mp4";
  Success(Call("startRecording", arguments));
  EXPECT_EQ(engine_.TargetHandle(), GetParam().targetId);
  EXPECT_EQ(engine_.Fps(), GetParam().fps);
  EXPECT_EQ(engine_.BitrateBps(), GetParam().bitrateBps);
}

// Read together, the rows hold the frame rate to 15..60: 144 and 2^32 + 30 both give 60, while 30
// − 2^32 gives 15. Only 32- and 64-bit integers are read for any key, so a double such as 8.0e6 is
// ignored just like a string, a bool or a null.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartArgumentTest,
    ::testing::Values(
        ArgumentCase{
            "int32",
            {{"targetId", int32_t{12}}, {"fps", int32_t{30}}, {"bitrateBps", int32_t{8000000}}},
            12,
            30,
            8000000},
        ArgumentCase{
            "int64",
            {{"targetId", int64_t{12}}, {"fps", int64_t{24}}, {"bitrateBps", int64_t{20000000}}},
            12,
            24,
            20000000},
        ArgumentCase{"double_fps_ignored", {{"fps", 30.0}}, 0, 60, 14000000},
        ArgumentCase{"string_and_bool_ignored",
                     {{"targetId", "12"}, {"fps", true}, {"bitrateBps", EncodableValue()}},
                     0,
                     60,
                     14000000},
        ArgumentCase{"fps_clamped_by_engine", {{"fps", int32_t{144}}}, 0, 60, 14000000},
        // A wide value is not cut to its low 32 bits (which would read 30 and 1000).
        ArgumentCase{"fps_past_32_bits_clamped",
                     {{"fps", int64_t{(int64_t{1} << 32) + 30}}},
                     0,
                     60,
                     14000000},
        ArgumentCase{"fps_below_32_bits_clamped",
                     {{"fps", int64_t{30 - (int64_t{1} << 32)}}},
                     0,
                     15,
                     14000000},
        // The bit rate: no bit rate at all takes the default; the rest is held to
        // 100 kbit/s .. 200 Mbit/s.
        ArgumentCase{"bitrate_negative_is_default", {{"bitrateBps", int32_t{-1}}}, 0, 60, 14000000},
        ArgumentCase{"bitrate_zero_is_default", {{"bitrateBps", int64_t{0}}}, 0, 60, 14000000},
        ArgumentCase{"bitrate_one_raised", {{"bitrateBps", int32_t{1}}}, 0, 60, 100000},
        ArgumentCase{"bitrate_999_raised", {{"bitrateBps", int32_t{999}}}, 0, 60, 100000},
        ArgumentCase{"bitrate_lowest", {{"bitrateBps", int32_t{100000}}}, 0, 60, 100000},
        ArgumentCase{"bitrate_highest", {{"bitrateBps", int32_t{200000000}}}, 0, 60, 200000000},
        ArgumentCase{
            "bitrate_too_high_lowered", {{"bitrateBps", int32_t{300000000}}}, 0, 60, 200000000},
        ArgumentCase{"bitrate_past_32_bits_lowered",
                     {{"bitrateBps", int64_t{(int64_t{1} << 32) + 1000}}},
                     0,
                     60,
                     200000000},
        ArgumentCase{"bitrate_double_ignored", {{"bitrateBps", 8.0e6}}, 0, 60, 14000000}),
    [](const auto& info) { return std::string(info.param.name); });

// A second start while one runs, and a monitor id the fake does not know (404), both pass the
// engine's own message through under START_FAILED. The stop in between makes the second refusal
// come from the target lookup, not from the running session.
TEST_F(EngineCommandTest, EngineRefusalsBecomeStartFailedWithTheEngineText) {
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/a.mp4"}}));
  ExpectError(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/b.mp4"}}),
              "START_FAILED", "录制已在进行中");
  Success(Call("stopRecording"));
  ExpectError(Call("startRecording",
                   EncodableMap{{"outputVideoPath", "/tmp/c.mp4"}, {"targetId", int64_t{404}}}),
              "START_FAILED", "无法获取目标显示器区域");
}

// With nothing started, the status still carries every key: zero counters, empty texts, an empty
// audio list, and stopProgress −1.0, the same value it returns once a stop has finished.
TEST_F(EngineCommandTest, IdleStatusAndStop) {
  const EncodableValue status = Success(Call("getStatus"));
  EXPECT_EQ(status, EncodableValue(EncodableMap{{"isRecording", false},
                                                {"isPaused", false},
                                                {"elapsedMs", int64_t{0}},
                                                {"frameCount", int64_t{0}},
                                                {"mouseEventCount", int64_t{0}},
                                                {"backend", "dxgi"},
                                                {"lastError", ""},
                                                {"lastErrorCode", ""},
                                                {"writer", ""},
                                                {"audio", EncodableList{}},
                                                {"isStopping", false},
                                                {"stopProgress", -1.0}}));
  // Stopping with no session is an error, but pausing is not: pauseRecording answers false,
  // meaning nothing was paused.
  ExpectError(Call("stopRecording"), "STOP_FAILED", "当前未处于录制状态");
  EXPECT_EQ(Success(Call("pauseRecording")), EncodableValue(false));
}

TEST_F(EngineCommandTest, PauseResumeAndLiveStatus) {
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/a.mp4"}}));
  // Waiting for the fake's first capture set-up before moving the clock keeps the 1.5 s advance
  // inside the running session.
  platform_.WaitForCaptureSetUps(1);
  platform_.AdvanceUs(1500000);
  // The first pause answers true and the repeat answers false, so the reply tells whether the
  // state actually changed.
  EXPECT_EQ(Success(Call("pauseRecording")), EncodableValue(true));
  EXPECT_EQ(Success(Call("pauseRecording")), EncodableValue(false));
  // Time spent paused does not count: 1,500,000 µs before the pause plus 4,000,000 µs after it
  // still reads as 1500 ms.
  platform_.AdvanceUs(4000000);
  const EncodableValue status = Success(Call("getStatus"));
  EXPECT_EQ(*status.Find("isRecording"), EncodableValue(true));
  EXPECT_EQ(*status.Find("isPaused"), EncodableValue(true));
  EXPECT_EQ(*status.Find("elapsedMs"), EncodableValue(int64_t{1500}));
  EXPECT_EQ(*status.Find("writer"), EncodableValue("fakewriter"));
  // Resume follows the same rule as pause: true when it leaves the paused state, false when there
  // was nothing to resume.
  EXPECT_EQ(Success(Call("resumeRecording")), EncodableValue(true));
  EXPECT_EQ(Success(Call("resumeRecording")), EncodableValue(false));
}

TEST_F(EngineCommandTest, StopReturnsTheWholeTrackInOrderWithWireKinds) {
  std::vector<CursorEvent> events;
  // 1000 events 7000 µs apart end at 6,993,000 µs, inside the 7,000,000 µs the clock is advanced.
  // Odd indices are "down" with button 2, even ones "move" with button 0, and x cycles through
  // 0.00..0.99.
  for (int i = 0; i < 1000; ++i) {
    events.push_back(
        {int64_t{i} * 7000, (i % 100) / 100.0, 0.5, i % 2 ? "down" : "move", i % 2 ? 2 : 0});
  }
  platform_.hookScript.events = events;
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/a.mp4"},
                                              {"targetId", int64_t{12}},
                                              {"fps", int32_t{30}}}));
  // Both waits make sure the scripted events are published and capture is set up before the clock
  // moves and the stop is sent.
  platform_.WaitForHookPublications(1);
  platform_.WaitForCaptureSetUps(1);
  platform_.AdvanceUs(7000000);

  const EncodableValue stopped = Success(Call("stopRecording"));
  EXPECT_EQ(*stopped.Find("videoPath"), EncodableValue("/tmp/a.mp4"));
  // Target 12 gives 1280x1024 from its rect, and the requested 30 fps comes back unchanged.
  EXPECT_EQ(*stopped.Find("width"), EncodableValue(int32_t{1280}));
  EXPECT_EQ(*stopped.Find("height"), EncodableValue(int32_t{1024}));
  EXPECT_EQ(*stopped.Find("fps"), EncodableValue(int32_t{30}));
  EXPECT_EQ(*stopped.Find("durationUs"), EncodableValue(int64_t{7000000}));
  EXPECT_EQ(*stopped.Find("frameCount"), EncodableValue(int64_t{1}));
  EXPECT_EQ(*stopped.Find("backend"), EncodableValue("dxgi"));
  EXPECT_EQ(*stopped.Find("writer"), EncodableValue("fakewriter"));
  EXPECT_EQ(*stopped.Find("lastError"), EncodableValue(""));
  // Each event must come back at its own index with the five wire keys tUs, xNorm, yNorm, type and
  // button, so both order and count survive the round trip.
  const auto& wire = stopped.Find("events")->As<EncodableList>();
  ASSERT_EQ(wire.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const EncodableValue expected = EncodableMap{{"tUs", events[i].tUs},
                                                 {"xNorm", events[i].xNorm},
                                                 {"yNorm", events[i].yNorm},
                                                 {"type", events[i].type},
                                                 {"button", events[i].button}};
    // ASSERT stops at the first mismatch, so one broken event does not produce a thousand
    // failures.
    ASSERT_EQ(wire[i], expected) << "event " << i;
  }
}

// A video that ended early is still a recording: the status says why while the session
// runs, and the stop succeeds cut to the video, with the text as "lastError".
TEST_F(EngineCommandTest, AVideoEndedEarlyStopsCutToItWithTheText) {
  // The fake reports 90 frames at set-up, then a loop error, and the video ends at 3,000,000 µs.
  platform_.captureScript.framesAtSetUp = 90;
  platform_.captureScript.loopError = "无法继续抓帧";
  platform_.captureScript.videoEndUs = 3000000;
  // These two events straddle the video's end. Only the one at 2,999,999 µs stays; the one at
  // exactly 3,000,000 is dropped, which is why a single event is expected at the end.
  platform_.hookScript.events = {{2999999, 0.5, 0.5, "move", 0}, {3000000, 0.5, 0.5, "move", 0}};
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/a.mp4"}}));
  platform_.WaitForHookPublications(1);
  platform_.WaitForCaptureSetUps(1);
  // The clock runs to 5,000,000 µs, yet the reported duration is cut to the video's 3,000,000.
  platform_.AdvanceUs(5000000);

  const EncodableValue status = Success(Call("getStatus"));
  EXPECT_EQ(*status.Find("isRecording"), EncodableValue(true));
  EXPECT_EQ(*status.Find("lastError"), EncodableValue("无法继续抓帧"));
  // The code "sourceLost" goes with the text, both in the live status and in the stop reply.
  EXPECT_EQ(*status.Find("lastErrorCode"), EncodableValue("sourceLost"));
  const EncodableValue stopped = Success(Call("stopRecording"));
  EXPECT_EQ(*stopped.Find("durationUs"), EncodableValue(int64_t{3000000}));
  EXPECT_EQ(*stopped.Find("frameCount"), EncodableValue(int64_t{90}));
  EXPECT_EQ(*stopped.Find("lastError"), EncodableValue("无法继续抓帧"));
  EXPECT_EQ(*stopped.Find("lastErrorCode"), EncodableValue("sourceLost"));
  EXPECT_EQ(stopped.Find("events")->As<EncodableList>().size(), 1u);
}

TEST_F(EngineCommandTest, FailedSessionStopsWithItsText) {
  // The start call itself still succeeds; the scripted set-up error appears only afterwards, in
  // the status and then as the stop's failure text.
  platform_.captureScript.setUpError = "无法创建视频文件";
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", "/missing/a.mp4"}}));
  platform_.WaitForCaptureSetUps(1);
  EXPECT_EQ(*Success(Call("getStatus")).Find("lastError"), EncodableValue("无法创建视频文件"));
  ExpectError(Call("stopRecording"), "STOP_FAILED", "无法创建视频文件");
}

// ---- The target type, read once ----

// A source that notes the monitor it was set up on and always has an image.
class MonitorNotingSource final : public capture::FrameSource {
 public:
  // Keeps a reference to the fixture's atomic, which must outlive the source.
  explicit MonitorNotingSource(std::atomic<int64_t>& monitor) : monitor_(monitor) {}
  std::string_view BackendName() const override { return "noting"; }
  // Init records the monitor id it was asked for on the capture thread. The atomic lets the test
  // thread poll that value without a data race.
  bool Init(int64_t monitorId, capture::Rect&, int, int, std::string&) override {
    monitor_.store(monitorId);
    return true;
  }
  int Grab(const capture::Rect&, int width, int height, std::vector<uint8_t>& buffer) override {
    // The size is widened to size_t before multiplying. Four bytes per pixel are zero-filled, so
    // every grab yields an all-zero buffer of the requested size.
    buffer.assign(static_cast<size_t>(width) * height * 4, 0);
    return 1;
  }
  void Release() override {}

 private:
  std::atomic<int64_t>& monitor_;
};

// A writer that accepts every open, frame, repeat and close without writing anything, so the real
// capture thread can run through to a successful stop with no file on disk.
class AcceptingWriter final : public capture::VideoWriter {
 public:
  std::string_view Name() const override { return "accepting"; }
  bool Open(const std::filesystem::path&, int32_t, int32_t, int32_t, uint32_t,
            std::string&) override {
    return true;
  }
  bool WriteFrame(std::span<const uint8_t>, int64_t, int64_t) override { return true; }
  bool RepeatFrame(std::span<const uint8_t>, int64_t, int64_t) override { return true; }
  bool Close() override { return true; }
};

// One target-type case. type is the value sent as targetType; parsed and area are what the engine
// must derive; sourceMonitor is the monitor id the frame source must be initialised with.
struct TargetTypeCase {
  const char* name;
  EncodableValue type;  // null: the key is left out
  int64_t targetId;
  capture::CaptureTargetType parsed;
  capture::Rect area;
  int64_t sourceMonitor;
};

// gtest prints a parameter through a matching PrintTo when one exists, so failures name the case
// instead of dumping its bytes.
void PrintTo(const TargetTypeCase& c, std::ostream* out) {
  *out << c.name;
}

// The engine sizes the area and the capture thread reads the screen for one and the same
// target: what the call names is decided once, where it arrives. Only "window" names a
// window; any other type, like a missing or wrongly typed one, is a monitor for both.
class TargetTypeTest : public ChannelHarness, public ::testing::WithParamInterface<TargetTypeCase> {
 protected:
  // The same two monitors as EngineCommandTest, plus window 77, whose rect lies inside monitor 12
  // and whose entry names 12 as its monitor.
  TargetTypeTest() {
    platform_.primaryMonitor = 11;
    platform_.monitors[11] = {0, 0, 1920, 1080};
    platform_.monitors[12] = {1920, 0, 3200, 1024};
    platform_.windows[77] = {{2000, 100, 2600, 500}, true, 12};
    // These parts replace the capture thread's source and writer. The source records its monitor,
    // the writer accepts everything, and every sleep lasts 1 ms whatever was asked, which keeps
    // the thread's loop fast.
    parts_.makePreferredSource = [this] {
      return std::make_unique<MonitorNotingSource>(source_monitor_);
    };
    parts_.makeWriter = [] { return std::make_unique<AcceptingWriter>(); };
    parts_.sleepMs = [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    handler_.SetCaptureEngine(&engine_);
  }
  ~TargetTypeTest() override { handler_.SetCaptureEngine(nullptr); }

  capture::testing::FakeCapturePlatform platform_;
  capture::CaptureThreadParts parts_;
  // −1 means the source has not been set up yet; the test polls until the capture thread
  // overwrites it.
  std::atomic<int64_t> source_monitor_{-1};
  // Unlike EngineCommandTest, the capture routine here is the real CaptureThreadMain driven by
  // parts_, while the mouse hook stays the fake's. Declared last so parts_ and source_monitor_
  // already exist when the engine is built.
  capture::CaptureEngine engine_{
      platform_, capture::CaptureRoutines{[this](capture::CaptureEngine& engine) {
                                            capture::CaptureThreadMain(engine, parts_);
                                          },
                                          platform_.Routines().mouseHookThread,
                                          {}}};
};

TEST_P(TargetTypeTest, TheAreaAndTheCapturedScreenBelongToTheSameTarget) {
  const TargetTypeCase& c = GetParam();
  EncodableMap arguments{{"outputVideoPath", "/tmp/a.mp4"}, {"targetId", c.targetId}};
  if (!c.type.IsNull()) arguments["targetType"] = c.type;
  Success(Call("startRecording", arguments));
  EXPECT_EQ(engine_.TargetType(), c.parsed);
  EXPECT_EQ(engine_.CaptureRect(), c.area);

  // Allows up to 10 s for the capture thread to set up its source. On a timeout the value stays −1
  // and the check below fails with its message.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source_monitor_.load() == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(source_monitor_.load(), c.sourceMonitor) << "the screen read is another target's";
  // A stop before the first frame is written fails by design; on a loaded machine the
  // first frame can come well after the source is set up, so the stop waits for it.
  const auto frameDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine_.FrameCount() == 0 && std::chrono::steady_clock::now() < frameDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(engine_.FrameCount(), 0) << "no frame was written within the guard";
  Success(Call("stopRecording"));
  // The engine's first log line names the parsed type and the area's size. For window 77 that is
  // "size=600x400", from 2600 − 2000 by 500 − 100.
  EXPECT_EQ(platform_.LogLines().front(),
            "Start: type=" + std::string(capture::TargetTypeName(c.parsed)) +
                " size=" + std::to_string(c.area.Width()) + "x" + std::to_string(c.area.Height()));
}

using capture::CaptureTargetType;
// In the window row, the area is the window's own rect, while the source is set up on monitor 12,
// the monitor its entry names. With no type and id 0, the primary monitor 11 and its full rect are
// used.
INSTANTIATE_TEST_SUITE_P(Types, TargetTypeTest,
                         ::testing::Values(TargetTypeCase{"Monitor",
                                                          "monitor",
                                                          12,
                                                          CaptureTargetType::kMonitor,
                                                          {1920, 0, 3200, 1024},
                                                          12},
                                           TargetTypeCase{"UnknownTypeIsAMonitor",
                                                          "screen",
                                                          12,
                                                          CaptureTargetType::kMonitor,
                                                          {1920, 0, 3200, 1024},
                                                          12},
                                           TargetTypeCase{"WrongCaseIsNotAWindow",
                                                          "Window",
                                                          12,
                                                          CaptureTargetType::kMonitor,
                                                          {1920, 0, 3200, 1024},
                                                          12},
                                           TargetTypeCase{"WrongKindIsAMonitor",
                                                          int32_t{1},
                                                          12,
                                                          CaptureTargetType::kMonitor,
                                                          {1920, 0, 3200, 1024},
                                                          12},
                                           TargetTypeCase{"MissingTypeWithoutIdIsThePrimaryMonitor",
                                                          EncodableValue(),
                                                          0,
                                                          CaptureTargetType::kMonitor,
                                                          {0, 0, 1920, 1080},
                                                          11},
                                           TargetTypeCase{"WindowOnItsMonitor",
                                                          "window",
                                                          77,
                                                          CaptureTargetType::kWindow,
                                                          {2000, 100, 2600, 500},
                                                          12}),
                         [](const auto& info) { return std::string(info.param.name); });

// An engine whose capture thread takes as long to finish its file as the test wants: the
// stand-in for the index being written after the samples of a long recording.
class SlowStopTest : public ChannelHarness {
 protected:
  // Only the primary monitor is needed here. The folder is created before any start because every
  // video path below points into it.
  SlowStopTest() {
    platform_.primaryMonitor = 11;
    platform_.monitors[11] = {0, 0, 1920, 1080};
    std::filesystem::create_directories(folder_);
    handler_.SetCaptureEngine(&engine_);
  }
  ~SlowStopTest() override {
    // Releasing first lets a capture thread still held in its finishing loop return before the
    // handler lets go of the engine and the engine is destroyed.
    release_.store(true);
    handler_.SetCaptureEngine(nullptr);
    // The error_code overload of remove_all reports failure instead of throwing, so cleanup cannot
    // throw from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Where a recording's video would go; the engine keeps its cursor journal beside it.
  std::string VideoPath(const char* name) const { return (folder_ / name).string(); }

  capture::CaptureRoutines Routines() {
    capture::CaptureRoutines routines = platform_.Routines();
    // The replacement thread reports a backend and counts one written frame, so the stop has
    // something to save. It then waits for the stop request.
    routines.captureThread = [this](capture::CaptureEngine& engine) {
      engine.SetBackend("x11");
      engine.CountWrittenFrame();
      while (!engine.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // After the stop request, it reports 25 % progress and flags that it is finishing, then
      // blocks until release_ is set. The test therefore controls exactly how long the save takes.
      engine.ReportFinishProgress(0.25);
      finishing_.store(true);
      while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return routines;
  }

  // Sends "stopRecording" without waiting; the reply lands in `stop_reply_`.
  void SendStop() {
    // The reply callback runs later on the loop, so the reply is stored and counted instead of
    // awaited. The count shows whether the stop was answered more than once.
    ui_channel_.InvokeMethod("stopRecording", EncodableValue(), [this](const MethodReply& reply) {
      stop_reply_ = reply;
      ++stop_replies_;
    });
    // Pumping the loops until the thread is finishing guarantees the 0.25 progress is already
    // reported when the test reads the status. A failed ASSERT here only returns from SendStop.
    ASSERT_TRUE(RunLoopsUntil([this] { return finishing_.load(); }));
  }

  // The process id in the name keeps test processes that run at the same time from sharing one
  // folder.
  const std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("veltrano-slow-stop-" + std::to_string(::getpid()));
  capture::testing::FakeCapturePlatform platform_;
  std::atomic<bool> finishing_{false};
  std::atomic<bool> release_{false};
  // Routines() captures this. finishing_, release_ and platform_ are declared above engine_, so
  // they are initialised before the engine takes the routines.
  capture::CaptureEngine engine_{platform_, Routines()};
  // Empty until the stop's callback runs. stop_replies_ counts every answer, so a duplicate reply
  // would be caught.
  std::optional<MethodReply> stop_reply_;
  int stop_replies_ = 0;
};

TEST_F(SlowStopTest, TheLoopKeepsAnsweringWhileTheFileIsFinished) {
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", VideoPath("a.mp4")}}));
  SendStop();

  // The UI thread is free: calls are answered while the stop is still saving.
  const EncodableValue status = Success(Call("getStatus"));
  // While saving, the status reports stopping with the thread's 0.25 and no longer reports
  // recording.
  EXPECT_EQ(*status.Find("isStopping"), EncodableValue(true));
  EXPECT_EQ(*status.Find("stopProgress"), EncodableValue(0.25)) << "the writer's figure";
  EXPECT_EQ(*status.Find("isRecording"), EncodableValue(false));
  EXPECT_EQ(Success(Call("pauseRecording")), EncodableValue(false));
  // A new start and a second stop are both refused with the same saving message while the first
  // stop is still outstanding.
  ExpectError(Call("startRecording", EncodableMap{{"outputVideoPath", VideoPath("b.mp4")}}),
              "START_FAILED", "上一段录制仍在保存，请稍候");
  ExpectError(Call("stopRecording"), "STOP_FAILED", "上一段录制仍在保存，请稍候");
  EXPECT_TRUE(handler_.StopInProgress());
  EXPECT_EQ(stop_replies_, 0) << "answered before the file was finished";

  // Releasing the thread lets the save end. The loops are pumped until the stop's callback runs,
  // then once more, so a duplicate reply would show up as a count of 2.
  release_.store(true);
  ASSERT_TRUE(RunLoopsUntil([this] { return stop_replies_ > 0; }));
  RunLoops();
  EXPECT_EQ(stop_replies_, 1);
  // The deferred reply carries the one frame the replacement thread counted.
  EXPECT_EQ(*Success(*stop_reply_).Find("frameCount"), EncodableValue(int64_t{1}));
  EXPECT_FALSE(handler_.StopInProgress());
  // Until the UI says it no longer records, it is still making the session.
  EXPECT_TRUE(handler_.UiFinishingStop());
  // A tray update that still says recording leaves the flag set; only isRecording false clears it.
  Success(Call("updateTrayState", EncodableMap{{"isRecording", true}}));
  EXPECT_TRUE(handler_.UiFinishingStop());
  Success(Call("updateTrayState", EncodableMap{{"isRecording", false}}));
  EXPECT_FALSE(handler_.UiFinishingStop());
  const EncodableValue after = Success(Call("getStatus"));
  // Once the flag clears, the status returns to not stopping with progress −1.0.
  EXPECT_EQ(*after.Find("isStopping"), EncodableValue(false));
  EXPECT_EQ(*after.Find("stopProgress"), EncodableValue(-1.0));
  // Once saved, the next recording may start.
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", VideoPath("c.mp4")}}));
  // release_ is still true, so the second session's thread passes its finishing wait at once and
  // this stop does not block.
  Success(Call("stopRecording"));
}

TEST_F(SlowStopTest, ClosingWaitsForTheSaveAndStillAnswersTheStop) {
  Success(Call("startRecording", EncodableMap{{"outputVideoPath", VideoPath("a.mp4")}}));
  SendStop();
  // The release comes from another thread after 100 ms. DestroyCaptureChannel below does not
  // return until the stop has answered, and that answer needs the thread released.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release_.store(true);
  });
  // What closing the window does: the channel goes only after the stop has answered.
  handler_.DestroyCaptureChannel();
  // Joining before the checks makes sure release_ is set and the thread object is not destroyed
  // while still joinable.
  releaser.join();
  EXPECT_FALSE(handler_.StopInProgress());
  // Pumping the loops delivers the reply the stop produced during the close; exactly one must
  // arrive.
  RunLoops();
  ASSERT_EQ(stop_replies_, 1);
  EXPECT_EQ(*Success(*stop_reply_).Find("frameCount"), EncodableValue(int64_t{1}));
  EXPECT_FALSE(engine_.IsRecording());
}

TEST_F(EngineCommandTest, ATypeThatIsNotExactlyWindowNeverReadsAWindowId) {
  // Window 77 exists here on monitor 11, so treating "Window" as a window would succeed. Instead,
  // 77 is looked up as a monitor, which does not exist, and the start fails.
  platform_.windows[77] = {{100, 100, 700, 500}, true, 11};
  ExpectError(Call("startRecording", EncodableMap{{"outputVideoPath", "/tmp/a.mp4"},
                                                  {"targetType", "Window"},
                                                  {"targetId", int64_t{77}}}),
              "START_FAILED", "无法获取目标显示器区域");
}

}  // namespace
}  // namespace veltrano::desktop
