/*
 * Tests CaptureEngine against a FakeCapturePlatform that scripts monitors, windows, a performance
 * counter, thread creation and the capture and mouse-hook routines. Each test fills the fake's
 * screens, starts a session from a CaptureRequest, moves time with AdvanceUs and the scripts, then
 * checks GetStatus, the StoppedCapture from Stop, the log lines and the fake's thread counters.
 * Start is expected to resolve, clip and even out the capture rectangle, clamp the frame rate and
 * start the hook thread before the capture thread. Stop joins both, sends the quit to the id the
 * hook thread published, and leaves a cursor journal beside the video. Threads left by a session
 * that failed alone are joined by the next Start or by the destructor.
 */
#include "host/capture/capture_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/text_convert.h"
#include "tests/host/capture/fake_capture_platform.h"

namespace veltrano::capture {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeCapturePlatform;
using ::testing::IsEmpty;

// Error Stop reports when the capture routine wrote no frame, including when both routines are
// empty.
constexpr char kNoFramesText[] = "未捕获到有效视频帧，请确认目标窗口未被最小化或权限受限";
// Microseconds per second, the unit of AdvanceUs, durationUs and ElapsedActiveUs.
constexpr int64_t kSecondUs = 1000000;

// Id 0 resolves to the primary monitor, as the rectangle cases show. fps and bitrate stay at the
// CaptureRequest defaults, which Stop reports as 60 fps.
CaptureRequest MonitorRequest(int64_t monitorId = 0) {
  CaptureRequest request;
  request.targetType = CaptureTargetType::kMonitor;
  request.targetId = monitorId;
  request.outputVideoPath = "out/recording.mp4";
  return request;
}

// Starts from the monitor request so only type and id differ; window id 0 also falls back to the
// primary monitor.
CaptureRequest WindowRequest(int64_t windowId) {
  CaptureRequest request = MonitorRequest();
  request.targetType = CaptureTargetType::kWindow;
  request.targetId = windowId;
  return request;
}

// Monitor 1 is the primary one. Windows 10 and 11 stand 100 pixels wide at the right edge of
// monitor 1 with 63 and 65 pixels on it.
void AddScreens(FakeCapturePlatform& platform) {
  // Rects read left, top, right, bottom with right and bottom exclusive, so monitor 1 is 2560 x
  // 1440.
  platform.monitors[1] = {0, 0, 2560, 1440};
  platform.monitors[2] = {2560, 0, 3926, 768};  // 1366 x 768
  platform.monitors[3] = {-1367, 0, 0, 769};    // 1367 x 769
  platform.monitors[4] = {0, 1440, 100, 1490};  // 100 x 50
  platform.primaryMonitor = 1;
  // Each window is its rect, a visible flag and the monitor id the fake reports as nearest to it.
  platform.windows[10] = {{2497, 100, 2597, 300}, true, 1};
  platform.windows[11] = {{2495, 100, 2595, 300}, true, 1};
  platform.windows[12] = {{2000, 200, 3000, 700}, true, 1};   // half off the right edge
  platform.windows[13] = {{-500, 100, 300, 600}, true, 1};    // reaches onto monitor 3
  platform.windows[14] = {{100, 100, 900, 700}, false, 1};    // minimised or hidden
  platform.windows[15] = {{2000, 200, 3000, 700}, true, 99};  // its monitor cannot be read
  platform.windows[16] = {{10, 10, 111, 87}, true, 1};        // 101 x 77
  platform.windows[17] = {{-300, 50, -100, 450}, true, 3};    // wholly on monitor 3
}

class CaptureEngineTest : public ::testing::Test {
 protected:
  // Screens are added before any test calls Start, which reads them.
  CaptureEngineTest() { AddScreens(platform); }

  // A failed ASSERT here leaves only this helper, not the calling test, so the test goes on.
  void StartOrFail(const CaptureRequest& request) {
    std::string error;
    ASSERT_TRUE(engine.Start(request, error)) << error;
  }

  // Declared before engine so it is built first and destroyed last; the engine's destructor joins
  // threads that call into it.
  FakeCapturePlatform platform;
  CaptureEngine engine{platform, platform.Routines()};
};

// An idle engine already reports the default backend, and a failed Stop still fills fps with 60
// but leaves backend empty.
TEST_F(CaptureEngineTest, NewEngineIsIdle) {
  const CaptureStatus status = engine.GetStatus();
  EXPECT_FALSE(status.isRecording);
  EXPECT_FALSE(status.isPaused);
  EXPECT_EQ(status.elapsedMs, 0);
  EXPECT_EQ(status.frameCount, 0);
  EXPECT_EQ(status.mouseEventCount, 0);
  EXPECT_EQ(status.backend, "dxgi");
  EXPECT_EQ(status.lastError, "");

  EXPECT_FALSE(engine.Pause());
  EXPECT_FALSE(engine.Resume());

  const StoppedCapture stopped = engine.Stop();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, "当前未处于录制状态");
  EXPECT_EQ(stopped.fps, 60);
  EXPECT_EQ(stopped.durationUs, 0);
  EXPECT_EQ(stopped.backend, "");
  EXPECT_EQ(platform.ThreadStarts(), 0);
  EXPECT_THAT(platform.LogLines(), IsEmpty());
}

// Full happy path: counters, backend and events from the scripts reach status, Stop and the
// journal.
TEST_F(CaptureEngineTest, SessionReportsCountersBackendEventsAndPath) {
  platform.captureScript.backend = "xshm";
  platform.captureScript.framesAtSetUp = 5;
  platform.hookScript.events = {
      {120, 0.5, 0.25, "move", 0}, {9000, 0.5, 0.25, "down", 0}, {9100, 0.5, 0.25, "up", 0}};
  // The pid keeps parallel runs apart, and the non-ASCII suffix makes the journal go through
  // PathFromUtf8 and PathToUtf8.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      PathFromUtf8("veltrano-engine-" + std::to_string(getpid()) + "-会话");
  // Clears what an earlier run of this pid may have left.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  CaptureRequest request = MonitorRequest(1);
  request.outputVideoPath = folder / "recording.mp4";
  StartOrFail(request);
  // Before any event the engine holds -100000 here.
  EXPECT_EQ(engine.LastMoveUs(), -100000);
  // Waits so the scripted frames and events are counted before the clock moves; otherwise the
  // counts could still be 0.
  platform.WaitForCaptureSetUps(1);
  platform.WaitForHookPublications(1);

  // 2,345,000 us gives elapsedMs 2345 and later durationUs 2345000.
  platform.AdvanceUs(2 * kSecondUs + 345000);
  CaptureStatus status = engine.GetStatus();
  EXPECT_TRUE(status.isRecording);
  EXPECT_FALSE(status.isPaused);
  EXPECT_EQ(status.elapsedMs, 2345);
  EXPECT_EQ(status.frameCount, 5);
  EXPECT_EQ(status.mouseEventCount, 3);
  EXPECT_EQ(status.backend, "xshm");
  EXPECT_EQ(status.lastError, "");

  const StoppedCapture stopped = engine.Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.error, "");
  EXPECT_EQ(stopped.videoPath, PathToUtf8(folder / "recording.mp4"));
  EXPECT_EQ(stopped.width, 2560);
  EXPECT_EQ(stopped.height, 1440);
  EXPECT_EQ(stopped.fps, 60);
  EXPECT_EQ(stopped.durationUs, 2345000);
  EXPECT_EQ(stopped.frameCount, 5);
  EXPECT_EQ(stopped.backend, "xshm");
  EXPECT_EQ(stopped.events, platform.hookScript.events);

  // Both threads ended: the hook thread through the quit sent to the id it published.
  EXPECT_EQ(platform.ThreadJoins(), 2);
  // Exactly one capture run and one hook run, so no thread was started twice.
  EXPECT_EQ(platform.CaptureRunsEnded(), 1);
  EXPECT_EQ(platform.HookRunsEnded(), 1);
  EXPECT_THAT(platform.QuitsAsked(), Contains(platform.PublishedHookIds().at(0)));

  // A stopped engine keeps the last session's counters but reports no running time.
  status = engine.GetStatus();
  // Elapsed time falls to 0 once stopped, while frames, events and backend stay.
  EXPECT_FALSE(status.isRecording);
  EXPECT_EQ(status.elapsedMs, 0);
  EXPECT_EQ(status.frameCount, 5);
  EXPECT_EQ(status.mouseEventCount, 3);
  EXPECT_EQ(status.backend, "xshm");

  // Exactly two lines: pause, error and join steps of a clean session log nothing else.
  EXPECT_THAT(platform.LogLines(), ElementsAre("Start: type=monitor size=2560x1440",
                                               "Stop ok: frames=5 events=3 backend=xshm"));

  // The journal beside the video holds the track and ends with what the stop reported; it
  // stays for the UI to remove once the project file is written.
  std::vector<std::string> lines;
  {
    // Closed before the folder goes: Windows cannot delete a file that is open.
    std::ifstream journal(folder / "cursor.journal");
    // Each line of the journal is read in order until the end of the file.
    for (std::string line; std::getline(journal, line);) {
      lines.push_back(line);
    }
  }
  // Header, S with width, height and fps, one E per event as time, kind, the last event field, x
  // and y, then M with durationUs and frame count.
  EXPECT_THAT(lines,
              ElementsAre("veltrano-cursor-journal 1", "S 2560 1440 60", "E 120 move 0 0.5 0.25",
                          "E 9000 down 0 0.5 0.25", "E 9100 up 0 0.5 0.25", "M 2345000 5"));
  std::filesystem::remove_all(folder);

  // A second Stop fails and joins nothing more, so the join count stays at 2.
  const StoppedCapture second = engine.Stop();
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "当前未处于录制状态");
  EXPECT_EQ(platform.ThreadJoins(), 2);
}

// ---- Session clock ----

class SessionClockTest : public ::testing::TestWithParam<int64_t> {
 protected:
  // Frequency is set before the engine is emplaced and started, so the whole session runs at the
  // parameter's rate; this is why the engine is held in an optional.
  SessionClockTest() {
    AddScreens(platform);
    platform.frequency = GetParam();
    engine.emplace(platform, platform.Routines());
    std::string error;
    EXPECT_TRUE(engine->Start(MonitorRequest(), error)) << error;
  }

  FakeCapturePlatform platform;
  std::optional<CaptureEngine> engine;
};

// 10 s active, 5 s paused, then 3 s active gives 13 s; time read while paused stays frozen at the
// pause.
TEST_P(SessionClockTest, PausedTimeIsLeftOut) {
  platform.AdvanceUs(10 * kSecondUs);
  EXPECT_EQ(engine->GetStatus().elapsedMs, 10000);
  ASSERT_TRUE(engine->Pause());
  platform.AdvanceUs(5 * kSecondUs);
  EXPECT_EQ(engine->GetStatus().elapsedMs, 10000);
  EXPECT_EQ(engine->ElapsedActiveUs(), 10 * kSecondUs);
  ASSERT_TRUE(engine->Resume());
  EXPECT_EQ(engine->ElapsedActiveUs(), 10 * kSecondUs);
  platform.AdvanceUs(3 * kSecondUs);
  EXPECT_EQ(engine->GetStatus().elapsedMs, 13000);

  const StoppedCapture stopped = engine->Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.durationUs, 13 * kSecondUs);
}

// 4 s active, then 7 s paused and stopped: only the 4 s count, and the stop also clears isPaused.
TEST_P(SessionClockTest, StopWhilePausedCountsUpToThePause) {
  platform.AdvanceUs(4 * kSecondUs);
  ASSERT_TRUE(engine->Pause());
  platform.AdvanceUs(7 * kSecondUs);

  const StoppedCapture stopped = engine->Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.durationUs, 4 * kSecondUs);
  const CaptureStatus status = engine->GetStatus();
  EXPECT_FALSE(status.isRecording);
  EXPECT_FALSE(status.isPaused);
  EXPECT_EQ(status.elapsedMs, 0);
}

// 20 ms shows as 20 in the status, but Stop raises the duration to the 100000 us floor.
TEST_P(SessionClockTest, ShortRecordingReportsTheMinimumDuration) {
  platform.AdvanceUs(20000);
  EXPECT_EQ(engine->GetStatus().elapsedMs, 20);
  const StoppedCapture stopped = engine->Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.durationUs, 100000);
}

// At 1e9 ticks per second, 3 hours is 1.08e13 ticks; times 1e6 that is 1.08e19, above the int64
// limit of about 9.22e18, so the conversion cannot simply multiply first.
TEST_P(SessionClockTest, LongSessionsKeepExactTime) {
  // Three hours of nanosecond ticks times a million exceeds 64 bits.
  platform.AdvanceUs(3 * 3600 * kSecondUs);
  EXPECT_EQ(engine->GetStatus().elapsedMs, 3 * 3600 * 1000);
  ASSERT_TRUE(engine->Pause());
  platform.AdvanceUs(3 * 3600 * kSecondUs);
  ASSERT_TRUE(engine->Resume());
  platform.AdvanceUs(kSecondUs);
  EXPECT_EQ(engine->ElapsedActiveUs(), (3 * 3600 + 1) * kSecondUs);
  EXPECT_EQ(engine->Stop().durationUs, (3 * 3600 + 1) * kSecondUs);
}

// Three rounds of 1 s active and 2 s paused leave 3 s; each pause is subtracted, not only the
// last.
TEST_P(SessionClockTest, EveryPauseIsLeftOut) {
  for (int round = 0; round < 3; ++round) {
    platform.AdvanceUs(kSecondUs);
    ASSERT_TRUE(engine->Pause());
    platform.AdvanceUs(2 * kSecondUs);
    ASSERT_TRUE(engine->Resume());
  }
  EXPECT_EQ(engine->ElapsedActiveUs(), 3 * kSecondUs);
}

// Windows' usual performance counter, a nanosecond counter, the old ACPI timer.
INSTANTIATE_TEST_SUITE_P(CounterFrequencies, SessionClockTest,
                         ::testing::Values(int64_t{10000000}, int64_t{1000000000},
                                           int64_t{3579545}));

// With a zero frequency the counter converts to 0 rather than dividing by it, and Stop still gives
// the 100 ms floor.
TEST(SessionClockEdgeTest, CounterWithoutFrequencyGivesZero) {
  FakeCapturePlatform platform;
  AddScreens(platform);
  platform.frequency = 0;
  CaptureEngine engine(platform, platform.Routines());
  std::string error;
  ASSERT_TRUE(engine.Start(MonitorRequest(), error)) << error;
  platform.AdvanceUs(kSecondUs);
  EXPECT_EQ(engine.ElapsedActiveUs(), 0);
  ASSERT_TRUE(engine.Pause());
  ASSERT_TRUE(engine.Resume());
  EXPECT_EQ(engine.Stop().durationUs, 100000);
}

// A counter that runs backwards is clamped to 0 in both the active time and the status.
TEST(SessionClockEdgeTest, CounterGoingBackNeverGivesNegativeTime) {
  FakeCapturePlatform platform;
  AddScreens(platform);
  CaptureEngine engine(platform, platform.Routines());
  std::string error;
  ASSERT_TRUE(engine.Start(MonitorRequest(), error)) << error;
  platform.AdvanceUs(-kSecondUs);
  EXPECT_EQ(engine.ElapsedActiveUs(), 0);
  EXPECT_EQ(engine.GetStatus().elapsedMs, 0);
}

// ---- Pause and resume ----

TEST_F(CaptureEngineTest, PauseAndResumeApplyOnlyOnce) {
  // Pause and Resume return true only when they change the state; repeats, and calls after Stop,
  // return false and log nothing.
  StartOrFail(MonitorRequest());
  EXPECT_FALSE(engine.Resume());
  EXPECT_TRUE(engine.Pause());
  EXPECT_FALSE(engine.Pause());
  EXPECT_TRUE(engine.GetStatus().isPaused);
  EXPECT_TRUE(engine.Resume());
  EXPECT_FALSE(engine.Resume());
  EXPECT_FALSE(engine.GetStatus().isPaused);
  engine.Stop();
  EXPECT_FALSE(engine.Pause());
  EXPECT_FALSE(engine.Resume());

  const std::vector<std::string> lines = platform.LogLines();
  // Each change is logged once, so refused calls add no line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Paused capture"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Resumed capture"), 1);
}

// ---- Capture rectangle ----

struct RectCase {
  // Used as the gtest parameter name, so it must be unique and a valid identifier.
  const char* name;
  CaptureRequest request;
  Rect rect;          // expected on success
  const char* error;  // expected on failure, else empty
};

class CaptureRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(CaptureRectTest, ClipsAndRoundsTheRecordedArea) {
  const RectCase& testCase = GetParam();
  FakeCapturePlatform platform;
  AddScreens(platform);
  CaptureEngine engine(platform, platform.Routines());

  std::string error;
  const bool started = engine.Start(testCase.request, error);
  // An empty expected error marks a case that must start.
  if (*testCase.error != '\0') {
    EXPECT_FALSE(started);
    EXPECT_EQ(error, testCase.error);
    EXPECT_FALSE(engine.GetStatus().isRecording);
    // A refused start creates no thread.
    EXPECT_EQ(platform.ThreadStarts(), 0);
    return;
  }
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(engine.CaptureRect(), testCase.rect);
  EXPECT_EQ(engine.Width(), testCase.rect.Width());
  EXPECT_EQ(engine.Height(), testCase.rect.Height());
  // Stop reports the same size Start chose.
  const StoppedCapture stopped = engine.Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.width, testCase.rect.Width());
  EXPECT_EQ(stopped.height, testCase.rect.Height());
}

// Worked cases: monitor 3 at 1367 x 769 drops its last column and row to 1366 x 768; window 11
// clipped at 2560 is 65 wide and rounds to 64, which passes, while window 10 is 63 wide, rounds to
// 62 and is too small; window 12 clips to 560 x 500; window 13 clips to monitor 1's left edge at
// 0; window 16 at 101 x 77 becomes 100 x 76; window 15's monitor 99 is unknown, so it is kept
// whole.
INSTANTIATE_TEST_SUITE_P(
    Targets, CaptureRectTest,
    ::testing::Values(
        RectCase{"EvenMonitor", MonitorRequest(2), {2560, 0, 3926, 768}, ""},
        RectCase{"OddMonitorDropsLastColumnAndRow", MonitorRequest(3), {-1367, 0, -1, 768}, ""},
        RectCase{"MonitorIdZeroIsPrimary", MonitorRequest(0), {0, 0, 2560, 1440}, ""},
        RectCase{"WindowIdZeroIsPrimaryMonitor", WindowRequest(0), {0, 0, 2560, 1440}, ""},
        RectCase{"StaleMonitor", MonitorRequest(77), {}, "无法获取目标显示器区域"},
        RectCase{"SmallMonitor", MonitorRequest(4), {}, "采集区域过小"},
        RectCase{"Window63PixelsOnMonitor", WindowRequest(10), {}, "采集区域过小"},
        RectCase{"Window65PixelsOnMonitor", WindowRequest(11), {2495, 100, 2559, 300}, ""},
        RectCase{"WindowHalfOffTheRightEdge", WindowRequest(12), {2000, 200, 2560, 700}, ""},
        RectCase{"WindowClippedToItsNearestMonitor", WindowRequest(13), {0, 100, 300, 600}, ""},
        RectCase{"WindowOnMonitorLeftOfPrimary", WindowRequest(17), {-300, 50, -100, 450}, ""},
        RectCase{"WindowWithUnreadableMonitorIsNotClipped",
                 WindowRequest(15),
                 {2000, 200, 3000, 700},
                 ""},
        RectCase{"OddWindowRoundedDown", WindowRequest(16), {10, 10, 110, 86}, ""},
        RectCase{"HiddenWindow", WindowRequest(14), {}, "目标窗口不可见或已最小化"},
        RectCase{"StaleWindow", WindowRequest(404), {}, "目标窗口不可见或已最小化"}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

// ---- Frame rate ----

struct FpsCase {
  // Requested rate in the CaptureRequest.
  int32_t requested;
  // Rate the engine and Stop must report.
  int32_t recorded;
};

class FrameRateTest : public ::testing::TestWithParam<FpsCase> {};

// Rates below 15 become 15 and rates above 60 become 60.
TEST_P(FrameRateTest, IsClampedTo15Through60) {
  FakeCapturePlatform platform;
  AddScreens(platform);
  CaptureEngine engine(platform, platform.Routines());
  CaptureRequest request = MonitorRequest();
  request.fps = GetParam().requested;
  std::string error;
  ASSERT_TRUE(engine.Start(request, error)) << error;
  EXPECT_EQ(engine.Fps(), GetParam().recorded);
  const StoppedCapture stopped = engine.Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.fps, GetParam().recorded);
}

// 0 and negative rates clamp up to 15 like any low rate rather than falling back to a default.
INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         ::testing::Values(FpsCase{10, 15}, FpsCase{144, 60}, FpsCase{0, 15},
                                           FpsCase{-5, 15}, FpsCase{15, 15}, FpsCase{30, 30},
                                           FpsCase{60, 60}));

// Target, bitrate and output path are kept as given for the running threads to read.
TEST_F(CaptureEngineTest, SessionParametersReachTheThreads) {
  CaptureRequest request = WindowRequest(12);
  request.fps = 24;
  request.bitrateBps = 8000000;
  request.outputVideoPath = "a/b.mp4";
  StartOrFail(request);
  EXPECT_EQ(engine.TargetType(), CaptureTargetType::kWindow);
  EXPECT_EQ(engine.TargetHandle(), 12);
  EXPECT_EQ(engine.BitrateBps(), 8000000u);
  EXPECT_EQ(engine.OutputPath(), std::filesystem::path("a/b.mp4"));

  // The capture thread moves the area with a window; the recorder reads the moved one.
  engine.MoveCaptureRect({1900, 250, 2460, 750});
  EXPECT_EQ(engine.CaptureRect(), (Rect{1900, 250, 2460, 750}));
  EXPECT_EQ(engine.Width(), 560);
  EXPECT_TRUE(engine.Stop().ok);
}

// ---- Start while recording; failed starts ----

TEST_F(CaptureEngineTest, SecondStartLeavesTheRunningSessionAlone) {
  // A second Start while recording is refused and starts no thread; the rect, fps and frame count
  // of the first session stay.
  platform.captureScript.framesAtSetUp = 3;
  StartOrFail(MonitorRequest(2));
  platform.WaitForCaptureSetUps(1);

  std::string error;
  CaptureRequest other = MonitorRequest(1);
  other.fps = 30;
  EXPECT_FALSE(engine.Start(other, error));
  EXPECT_EQ(error, "录制已在进行中");
  EXPECT_EQ(platform.ThreadStarts(), 2);
  EXPECT_EQ(engine.CaptureRect(), (Rect{2560, 0, 3926, 768}));
  EXPECT_EQ(engine.GetStatus().frameCount, 3);

  const StoppedCapture stopped = engine.Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.width, 1366);
  EXPECT_EQ(stopped.fps, 60);
  EXPECT_EQ(stopped.frameCount, 3);
}

// A start refused for its target leaves the previous session's counters and backend visible and
// does not set lastError.
TEST_F(CaptureEngineTest, FailedStartKeepsTheLastSessionVisible) {
  platform.captureScript.backend = "gdi";
  platform.captureScript.framesAtSetUp = 7;
  platform.hookScript.events = {{100, 0.1, 0.2, "move", 0}};
  StartOrFail(MonitorRequest());
  platform.WaitForHookPublications(1);
  ASSERT_TRUE(engine.Stop().ok);

  std::string error;
  EXPECT_FALSE(engine.Start(WindowRequest(14), error));
  EXPECT_EQ(error, "目标窗口不可见或已最小化");
  const CaptureStatus status = engine.GetStatus();
  EXPECT_FALSE(status.isRecording);
  EXPECT_EQ(status.frameCount, 7);
  EXPECT_EQ(status.mouseEventCount, 1);
  EXPECT_EQ(status.backend, "gdi");
  EXPECT_EQ(status.lastError, "");
}

// ---- Failures of the capture thread ----

TEST_F(CaptureEngineTest, SetUpFailureIsReportedByStopAndANewStartWorks) {
  // A setup failure ends recording by itself: status clears isRecording, shows the error, refuses
  // Pause and logs it with an Error prefix.
  const std::string failure = "DXGI 与 GDI 抓帧初始化均失败";
  platform.captureScript.backend = "gdi";
  platform.captureScript.setUpError = failure;
  StartOrFail(MonitorRequest());
  platform.WaitForCaptureSetUps(1);

  CaptureStatus status = engine.GetStatus();
  EXPECT_FALSE(status.isRecording);
  EXPECT_FALSE(status.isPaused);
  EXPECT_EQ(status.elapsedMs, 0);
  EXPECT_EQ(status.lastError, failure);
  EXPECT_FALSE(engine.Pause());
  EXPECT_THAT(platform.LogLines(), Contains("Error: " + failure));

  // Stop still reports that failure with the backend and joins both threads; only a further Stop
  // says nothing is recording.
  const StoppedCapture stopped = engine.Stop();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, failure);
  EXPECT_EQ(stopped.backend, "gdi");
  EXPECT_EQ(platform.ThreadJoins(), 2);
  EXPECT_EQ(platform.HookRunsEnded(), 1);
  EXPECT_EQ(engine.Stop().error, "当前未处于录制状态");

  // Resets the script to its defaults, so the next session starts cleanly and status returns to
  // the default backend with no error.
  platform.captureScript = {};
  StartOrFail(MonitorRequest());
  status = engine.GetStatus();
  EXPECT_TRUE(status.isRecording);
  EXPECT_EQ(status.lastError, "");
  EXPECT_EQ(status.backend, "dxgi");
  EXPECT_TRUE(engine.Stop().ok);
}

// An error inside the capture loop shows in the status, but the session keeps recording and can
// pause until Stop.
TEST_F(CaptureEngineTest, LoopFailureKeepsRecordingUntilStop) {
  const std::string failure = "Media Foundation WriteSample 编码失败";
  platform.captureScript.framesAtSetUp = 0;
  platform.captureScript.loopError = failure;
  platform.hookScript.events = {{100, 0.1, 0.2, "move", 0}};
  StartOrFail(MonitorRequest());
  platform.WaitForCaptureSetUps(1);
  platform.WaitForHookPublications(1);
  platform.AdvanceUs(kSecondUs);

  const CaptureStatus status = engine.GetStatus();
  EXPECT_TRUE(status.isRecording);
  EXPECT_EQ(status.elapsedMs, 1000);
  EXPECT_EQ(status.lastError, failure);
  EXPECT_TRUE(engine.Pause());

  // Stop then fails with that error, no events and zero duration.
  const StoppedCapture stopped = engine.Stop();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, failure);
  EXPECT_EQ(stopped.backend, "dxgi");
  EXPECT_THAT(stopped.events, IsEmpty());
  EXPECT_EQ(stopped.durationUs, 0);
  EXPECT_FALSE(engine.GetStatus().isRecording);
}

// A session with no frame fails at Stop but still returns the mouse events; path and duration are
// left empty and no success line is logged.
TEST_F(CaptureEngineTest, NoFrameWrittenFailsTheStopButKeepsTheTrack) {
  platform.captureScript.framesAtSetUp = 0;
  platform.hookScript.events = {{100, 0.1, 0.2, "move", 0}, {200, 0.1, 0.2, "down", 0}};
  StartOrFail(MonitorRequest());
  platform.WaitForHookPublications(1);
  platform.AdvanceUs(5 * kSecondUs);

  const StoppedCapture stopped = engine.Stop();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, kNoFramesText);
  EXPECT_EQ(stopped.backend, "dxgi");
  EXPECT_EQ(stopped.events, platform.hookScript.events);
  EXPECT_EQ(stopped.frameCount, 0);
  EXPECT_EQ(stopped.durationUs, 0);
  EXPECT_EQ(stopped.videoPath, "");
  for (const std::string& line : platform.LogLines()) {
    EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("Stop ok")));
  }
}

// ---- Threads that cannot be created ----

class ThreadStartFailureTest : public CaptureEngineTest,
                               public ::testing::WithParamInterface<int> {};

// Either refused thread leaves the engine idle with the error in status and log, and a later Start
// works.
TEST_P(ThreadStartFailureTest, LeavesTheEngineIdleAndStartableAgain) {
  // 1: the mouse-hook thread is refused; 2: the capture thread is refused after the
  // hook thread already runs.
  const int failingStart = GetParam();
  // Counts thread starts from 1; 0 refuses none.
  platform.failThreadStartAt = failingStart;

  std::string error;
  EXPECT_FALSE(engine.Start(MonitorRequest(), error));
  EXPECT_EQ(error, "无法创建录制线程");
  const CaptureStatus status = engine.GetStatus();
  EXPECT_FALSE(status.isRecording);
  EXPECT_FALSE(status.isPaused);
  EXPECT_EQ(status.lastError, "无法创建录制线程");
  EXPECT_THAT(platform.LogLines(), Contains("Error: 无法创建录制线程"));
  // Whatever started has ended and was joined once.
  EXPECT_EQ(platform.ThreadJoins(), failingStart - 1);
  EXPECT_EQ(platform.HookRunsEnded(), failingStart - 1);
  EXPECT_FALSE(engine.Pause());
  EXPECT_EQ(engine.Stop().error, "当前未处于录制状态");

  platform.failThreadStartAt = 0;
  ASSERT_TRUE(engine.Start(MonitorRequest(), error)) << error;
  EXPECT_EQ(engine.GetStatus().lastError, "");
  const StoppedCapture stopped = engine.Stop();
  EXPECT_TRUE(stopped.ok) << stopped.error;
  // The working session adds its own two joins to those of the failed start.
  EXPECT_EQ(platform.ThreadJoins(), failingStart - 1 + 2);
}

INSTANTIATE_TEST_SUITE_P(WhichThread, ThreadStartFailureTest, ::testing::Values(1, 2));

// ---- Unjoined threads of a session that failed by itself ----

TEST_F(CaptureEngineTest, StartAfterAnUnstoppedSetUpFailureEndsTheOldThreadsFirst) {
  // The session fails during setup and is never stopped, so its threads are still unjoined.
  platform.captureScript.setUpError = "无法创建输出文件";
  StartOrFail(MonitorRequest(1));
  platform.WaitForCaptureSetUps(1);
  platform.WaitForHookPublications(1);
  ASSERT_FALSE(engine.GetStatus().isRecording);

  platform.captureScript = {};
  platform.captureScript.framesAtSetUp = 2;
  // This Start first quits and joins the old threads: joins 2, starts 4.
  StartOrFail(MonitorRequest(2));
  // The failed session's hook thread got its quit and both its threads were joined
  // before the new ones started.
  EXPECT_EQ(platform.HookRunsEnded(), 1);
  EXPECT_EQ(platform.ThreadJoins(), 2);
  EXPECT_EQ(platform.ThreadStarts(), 4);
  const CaptureStatus status = engine.GetStatus();
  EXPECT_TRUE(status.isRecording);
  EXPECT_EQ(status.lastError, "");

  platform.WaitForCaptureSetUps(2);
  const StoppedCapture stopped = engine.Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.width, 1366);
  EXPECT_EQ(stopped.frameCount, 2);
  EXPECT_EQ(platform.ThreadJoins(), 4);
}

// Even a Start refused for a missing monitor joins the failed session's threads first.
TEST_F(CaptureEngineTest, StartAfterSetUpFailureThatFailsItselfStillEndsTheOldThreads) {
  platform.captureScript.setUpError = "无法创建输出文件";
  StartOrFail(MonitorRequest(1));
  platform.WaitForCaptureSetUps(1);

  std::string error;
  EXPECT_FALSE(engine.Start(MonitorRequest(77), error));
  EXPECT_EQ(error, "无法获取目标显示器区域");
  EXPECT_EQ(platform.ThreadJoins(), 2);
  // The failed session's own text is still what the status shows.
  EXPECT_EQ(engine.GetStatus().lastError, "无法创建输出文件");
  EXPECT_EQ(engine.Stop().error, "当前未处于录制状态");
}

// ---- Ending the mouse-hook thread ----

TEST_F(CaptureEngineTest, StopBeforeTheHookThreadPublishedStillEndsIt) {
  // The hook thread publishes its id only after Stop has asked it to end, so Stop must still find
  // it and send the quit.
  platform.hookScript.publishAfterStopRequested = true;
  StartOrFail(MonitorRequest());
  platform.WaitForCaptureSetUps(1);

  const StoppedCapture stopped = engine.Stop();
  EXPECT_TRUE(stopped.ok) << stopped.error;
  ASSERT_EQ(platform.PublishedHookIds().size(), 1u);
  EXPECT_THAT(platform.QuitsAsked(), Contains(platform.PublishedHookIds()[0]));
  EXPECT_EQ(platform.HookRunsEnded(), 1);
  EXPECT_EQ(platform.ThreadJoins(), 2);
}

// The first two quits are dropped, so Stop must keep asking; at least three reach the published
// id.
TEST_F(CaptureEngineTest, StopAsksAgainWhenAQuitIsLost) {
  platform.hookScript.lostQuits = 2;
  StartOrFail(MonitorRequest());
  platform.WaitForHookPublications(1);

  EXPECT_TRUE(engine.Stop().ok);
  const uint64_t hookThreadId = platform.PublishedHookIds().at(0);
  const std::vector<uint64_t> quits = platform.QuitsAsked();
  EXPECT_GE(std::count(quits.begin(), quits.end(), hookThreadId), 3);
  EXPECT_EQ(platform.HookRunsEnded(), 1);
}

// With no published id Stop sends no quit, yet the hook run still ends and both threads are
// joined.
TEST_F(CaptureEngineTest, HookThreadThatNeverPublishesEndsWithTheStop) {
  platform.hookScript.publish = false;
  StartOrFail(MonitorRequest());

  EXPECT_TRUE(engine.Stop().ok);
  EXPECT_THAT(platform.QuitsAsked(), IsEmpty());
  EXPECT_EQ(platform.HookRunsEnded(), 1);
  EXPECT_EQ(platform.ThreadJoins(), 2);
}

// Empty routines make both threads end at once; Stop then fails with the no-frames error and still
// joins them.
TEST(CaptureEngineRoutinesTest, EmptyRoutinesEndAtOnce) {
  FakeCapturePlatform platform;
  AddScreens(platform);
  CaptureEngine engine(platform, CaptureRoutines{});
  std::string error;
  ASSERT_TRUE(engine.Start(MonitorRequest(), error)) << error;
  const StoppedCapture stopped = engine.Stop();
  EXPECT_EQ(stopped.error, kNoFramesText);
  EXPECT_EQ(platform.ThreadJoins(), 2);
}

// ---- Teardown ----

TEST(CaptureEngineTeardownTest, DestroyingARecordingEngineEndsItsThreads) {
  // Destroying a paused, recording engine ends and joins both threads without a Stop.
  FakeCapturePlatform platform;
  AddScreens(platform);
  {
    CaptureEngine engine(platform, platform.Routines());
    std::string error;
    ASSERT_TRUE(engine.Start(MonitorRequest(), error)) << error;
    ASSERT_TRUE(engine.Pause());
  }
  EXPECT_EQ(platform.ThreadJoins(), 2);
  EXPECT_EQ(platform.CaptureRunsEnded(), 1);
  EXPECT_EQ(platform.HookRunsEnded(), 1);
}

// Destroying an engine whose session failed in setup still joins its two threads.
TEST(CaptureEngineTeardownTest, DestroyingAnEngineAfterASetUpFailureJoinsItsThreads) {
  FakeCapturePlatform platform;
  AddScreens(platform);
  platform.captureScript.setUpError = "无法创建输出文件";
  {
    CaptureEngine engine(platform, platform.Routines());
    std::string error;
    ASSERT_TRUE(engine.Start(MonitorRequest(), error)) << error;
    platform.WaitForCaptureSetUps(1);
  }
  EXPECT_EQ(platform.ThreadJoins(), 2);
  EXPECT_EQ(platform.HookRunsEnded(), 1);
}

}  // namespace
}  // namespace veltrano::capture
