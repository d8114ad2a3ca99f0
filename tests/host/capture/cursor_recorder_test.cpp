// The rules of the cursor track on a fake clock: what is dropped, how moves are thinned,
// how positions are normalised to the captured rectangle.
#include "host/capture/cursor_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/capture/fake_capture_platform.h"

namespace veltrano::capture {
namespace {

using ::testing::ElementsAre;
using testing::FakeCapturePlatform;

constexpr int64_t kWindowId = 5;
// The captured rectangle of the window target: 800 x 600 at (100, 50).
constexpr Rect kWindow{100, 50, 900, 650};

// Each test gets a fresh fake platform with a 1920 x 1080 primary monitor and one window at
// kWindow, plus an engine built over it. Start() must run before any input is expected to be kept.
class CursorRecorderTest : public ::testing::Test {
 protected:
  CursorRecorderTest() {
    platform_.monitors[1] = {0, 0, 1920, 1080};
    platform_.primaryMonitor = 1;
    platform_.windows[kWindowId] = {kWindow, true, 1};
  }

  void Start() {
    CaptureRequest request;
    request.targetType = CaptureTargetType::kWindow;
    request.targetId = kWindowId;
    request.outputVideoPath = "recording.mp4";
    std::string error;
    // ASSERT_TRUE inside a void helper leaves only Start(), not the test. A test whose start
    // failed goes on running, with its own assertions still reporting.
    ASSERT_TRUE(engine_.Start(request, error)) << error;
    // The fake capture thread has counted its frame; nothing else moves from here on.
    platform_.WaitForCaptureSetUps(++set_ups_);
  }

  // Records at session time `timeUs` (the clock only moves forward).
  bool RecordAt(int64_t timeUs, MouseAction action, int32_t x, int32_t y, int32_t button = 0) {
    // Steps the fake clock by the gap between the wanted session time and the engine's active
    // time, so callers pass absolute times. For example, RecordAt(7000) after RecordAt(1000)
    // advances 6000 µs.
    platform_.AdvanceUs(timeUs - engine_.ElapsedActiveUs());
    // The result tells whether the event was kept. The thinning cases ignore it and judge only the
    // stopped capture.
    return RecordMouseEvent(engine_, MouseInput{action, button, x, y});
  }

  // Keeps only the session times, so expectations check order and thinning without positions.
  std::vector<int64_t> Times(const std::vector<CursorEvent>& events) {
    std::vector<int64_t> times;
    for (const CursorEvent& event : events) {
      times.push_back(event.tUs);
    }
    return times;
  }

  // Declared before engine_, so it is constructed first. engine_ takes it by reference in its
  // initializer, and members are built in declaration order.
  FakeCapturePlatform platform_;
  CaptureEngine engine_{platform_, platform_.Routines()};
  // Each Start() waits for one more capture set-up than the previous one, so a fixture that starts
  // twice does not return on the old count.
  int set_ups_ = 0;
};

// These strings are what a recorded event carries as its action, as the button test below
// compares.
TEST(MouseActionNameTest, NamesTheFourTypesOfTheTrack) {
  EXPECT_EQ(MouseActionName(MouseAction::kMove), "move");
  EXPECT_EQ(MouseActionName(MouseAction::kDown), "down");
  EXPECT_EQ(MouseActionName(MouseAction::kUp), "up");
  EXPECT_EQ(MouseActionName(MouseAction::kWheel), "wheel");
}

// Input is refused both before any Start() and after Stop(), and the status count stays zero
// either way.
TEST_F(CursorRecorderTest, NothingIsRecordedWithoutARecordingSession) {
  EXPECT_FALSE(RecordMouseEvent(engine_, MouseInput{MouseAction::kDown, 0, 500, 300}));
  Start();
  engine_.Stop();
  EXPECT_FALSE(RecordMouseEvent(engine_, MouseInput{MouseAction::kDown, 0, 500, 300}));
  EXPECT_EQ(engine_.GetStatus().mouseEventCount, 0);
}

// The scripted set-up error makes the capture fail although Start() itself succeeds. Events are
// then refused.
TEST_F(CursorRecorderTest, NothingIsRecordedAfterTheCaptureSetUpFailed) {
  platform_.captureScript.setUpError = "no source";
  Start();
  EXPECT_FALSE(RecordAt(1000, MouseAction::kDown, 500, 300));
  EXPECT_EQ(engine_.GetStatus().mouseEventCount, 0);
}

// Trace: the press at 100000 is kept. The 2 s while paused and both inputs in it are dropped. 300
// µs after resuming, the release lands at 100300, so paused time adds nothing to the track.
TEST_F(CursorRecorderTest, PausedInputIsDroppedAndTheTrackGoesOnAtThePausedTime) {
  Start();
  EXPECT_TRUE(RecordAt(100000, MouseAction::kDown, 500, 300));
  ASSERT_TRUE(engine_.Pause());
  platform_.AdvanceUs(2000000);
  EXPECT_FALSE(RecordMouseEvent(engine_, MouseInput{MouseAction::kMove, 0, 510, 300}));
  EXPECT_FALSE(RecordMouseEvent(engine_, MouseInput{MouseAction::kUp, 0, 510, 300}));
  ASSERT_TRUE(engine_.Resume());
  platform_.AdvanceUs(300);
  EXPECT_TRUE(RecordMouseEvent(engine_, MouseInput{MouseAction::kUp, 0, 520, 300}));

  const StoppedCapture result = engine_.Stop();
  EXPECT_THAT(Times(result.events), ElementsAre(100000, 100300));
}

// One scenario: inputs sent in order at their session times, and the times the stopped capture
// must hold.
struct ThinningCase {
  const char* name;
  std::vector<std::pair<int64_t, MouseAction>> inputs;  // session time, action
  std::vector<int64_t> recordedTimes;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ThinningCase& c, std::ostream* out) {
  *out << c.name;
}

class ThinningTest : public CursorRecorderTest,
                     public ::testing::WithParamInterface<ThinningCase> {};

// A move is kept when at least 6 ms of session time passed since the last kept move;
// presses, releases and wheel steps are always kept and do not count as moves.
TEST_P(ThinningTest, KeepsMovesSixMillisecondsApart) {
  const ThinningCase& c = GetParam();
  Start();
  // Return values are ignored here; the result is judged from the stopped capture.
  for (const auto& [timeUs, action] : c.inputs) {
    RecordAt(timeUs, action, 500, 300);
  }
  const StoppedCapture result = engine_.Stop();
  EXPECT_THAT(Times(result.events), ::testing::ElementsAreArray(c.recordedTimes));
  // The status count after Stop() equals the kept events, so dropped moves are never counted.
  EXPECT_EQ(static_cast<int64_t>(result.events.size()), engine_.GetStatus().mouseEventCount);
}

// Trace of DroppedMovesDoNotCount: 1000 is kept. 4000 is only 3000 µs later and dropped. 7000 is
// 6000 µs after 1000 and kept. 9000 is 2000 µs after 7000 and dropped. The lambda names each
// instance by its case name.
INSTANTIATE_TEST_SUITE_P(
    Moves, ThinningTest,
    ::testing::Values(ThinningCase{"FirstMoveAtZeroPasses", {{0, MouseAction::kMove}}, {0}},
                      ThinningCase{"FiveMillisecondsApart",
                                   {{1000, MouseAction::kMove}, {6000, MouseAction::kMove}},
                                   {1000}},
                      ThinningCase{"OneMicrosecondShort",
                                   {{1000, MouseAction::kMove}, {6999, MouseAction::kMove}},
                                   {1000}},
                      ThinningCase{"ExactlySixMilliseconds",
                                   {{1000, MouseAction::kMove}, {7000, MouseAction::kMove}},
                                   {1000, 7000}},
                      // A dropped move does not restart the 6 ms.
                      ThinningCase{"DroppedMovesDoNotCount",
                                   {{1000, MouseAction::kMove},
                                    {4000, MouseAction::kMove},
                                    {7000, MouseAction::kMove},
                                    {9000, MouseAction::kMove}},
                                   {1000, 7000}},
                      ThinningCase{"ButtonsAndWheelAreNeverThinned",
                                   {{1000, MouseAction::kMove},
                                    {1001, MouseAction::kDown},
                                    {1002, MouseAction::kUp},
                                    {1003, MouseAction::kWheel},
                                    {1004, MouseAction::kWheel},
                                    {7000, MouseAction::kMove}},
                                   {1000, 1001, 1002, 1003, 1004, 7000}}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen point and the normalised position expected for it.
struct PositionCase {
  const char* name;
  int32_t x, y;
  double xNorm, yNorm;
};

void PrintTo(const PositionCase& c, std::ostream* out) {
  *out << c.name;
}

class PositionTest : public CursorRecorderTest,
                     public ::testing::WithParamInterface<PositionCase> {};

// (point - rectangle origin) / frame size, clamped to 0 .. 1: outside the rectangle an event
// lands on its nearest edge. The rectangle is 800 x 600 at (100, 50).
TEST_P(PositionTest, NormalisesToTheCapturedRectangle) {
  const PositionCase& c = GetParam();
  Start();
  ASSERT_TRUE(RecordAt(1000, MouseAction::kDown, c.x, c.y, 0));
  const StoppedCapture result = engine_.Stop();
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_DOUBLE_EQ(result.events[0].xNorm, c.xNorm);
  EXPECT_DOUBLE_EQ(result.events[0].yNorm, c.yNorm);
}

// Traces: LastPixel gives (899 - 100) / 800 = 799/800. FarOutside gives (5000 - 100) / 800,
// clamped to 1, and (-400 - 50) / 600, clamped to 0.
INSTANTIATE_TEST_SUITE_P(Points, PositionTest,
                         ::testing::Values(PositionCase{"Centre", 500, 350, 0.5, 0.5},
                                           PositionCase{"Origin", 100, 50, 0.0, 0.0},
                                           PositionCase{"LastPixel", 899, 649, 799.0 / 800.0,
                                                        599.0 / 600.0},
                                           PositionCase{"RightAndBottomEdge", 900, 650, 1.0, 1.0},
                                           PositionCase{"FiftyPixelsLeft", 50, 350, 0.0, 0.5},
                                           PositionCase{"FarOutside", 5000, -400, 1.0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same screen point normalises differently once the rectangle moves, so each event uses the
// rectangle current at its time.
TEST_F(CursorRecorderTest, UsesTheRectangleWhereTheWindowIsNow) {
  Start();
  ASSERT_TRUE(RecordAt(1000, MouseAction::kDown, 500, 350));
  // The capture thread moved the area 200 pixels right and 100 down with the window.
  engine_.MoveCaptureRect(Rect{300, 150, 1100, 750});
  ASSERT_TRUE(RecordAt(2000, MouseAction::kUp, 500, 350));
  const StoppedCapture result = engine_.Stop();
  ASSERT_EQ(result.events.size(), 2u);
  EXPECT_DOUBLE_EQ(result.events[0].xNorm, 0.5);
  // (500 - 300) / 800 = 0.25, and on the next line (350 - 150) / 600 = 2/6.
  EXPECT_DOUBLE_EQ(result.events[1].xNorm, 0.25);
  EXPECT_DOUBLE_EQ(result.events[1].yNorm, 2.0 / 6.0);
}

// WantsMove follows the thinning rule. It is false when idle or paused. After a move kept at 1000
// it stays false for 5999 µs, and becomes true once one more µs makes the gap 6000.
TEST_F(CursorRecorderTest, WantsAMoveExactlyWhenOneWouldBeRecorded) {
  EXPECT_FALSE(WantsMove(engine_)) << "idle";
  Start();
  EXPECT_TRUE(WantsMove(engine_));
  ASSERT_TRUE(RecordAt(1000, MouseAction::kMove, 500, 350));
  platform_.AdvanceUs(5999);
  EXPECT_FALSE(WantsMove(engine_));
  platform_.AdvanceUs(1);
  EXPECT_TRUE(WantsMove(engine_));
  ASSERT_TRUE(engine_.Pause());
  EXPECT_FALSE(WantsMove(engine_)) << "paused";
}

// Only presses and releases keep their button. Moves and wheel steps are stored with button 0
// whatever was passed.
TEST_F(CursorRecorderTest, KeepsTheButtonOfPressesAndReleasesOnly) {
  Start();
  RecordAt(1000, MouseAction::kMove, 500, 350, 2);
  RecordAt(2000, MouseAction::kDown, 500, 350, 2);
  RecordAt(3000, MouseAction::kUp, 500, 350, 1);
  RecordAt(4000, MouseAction::kWheel, 500, 350, 1);
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(
      result.events,
      ElementsAre(CursorEvent{1000, 0.5, 0.5, "move", 0}, CursorEvent{2000, 0.5, 0.5, "down", 2},
                  CursorEvent{3000, 0.5, 0.5, "up", 1}, CursorEvent{4000, 0.5, 0.5, "wheel", 0}));
  // All four inputs count, since none is a move within 6 ms of another.
  EXPECT_EQ(engine_.GetStatus().mouseEventCount, 4);
}

}  // namespace
}  // namespace veltrano::capture
