/*
 * Tests generateAutoZoomSegments, which reads a cursor track and the recording's length in
 * microseconds and returns zoom segments. Only "down" events with button 0 count. A segment starts
 * 140 ms before its first press and holds 1.8 s past its last, never beyond the duration. A later
 * press joins the open segment either by a short time gap alone or by a longer gap with a short
 * distance. Nearby presses merge into keyframes, and the focus is held where the 1.85x view stays
 * inside the frame. The cases pin each bound down to the microsecond.
 */
#include "studio/data/zoom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::studio {
namespace {

// A left press: a "down" event whose button defaults to 0, the only button that opens a segment
// here.
CursorEvent press(std::int64_t tUs, double x, double y, std::int64_t button = 0) {
  return CursorEvent{tUs, x, y, "down", button};
}

// An event of any type at the fixed point (0.4, 0.6), for events whose place does not matter.
CursorEvent event(std::int64_t tUs, const char* type, std::int64_t button = 0) {
  return CursorEvent{tUs, 0.4, 0.6, type, button};
}

TEST(AutoZoomTest, TrackWithoutLeftPressGivesNoSegment) {
  // Right and middle presses, a move, a wheel turn and a left-button "up" carry no left "down", so
  // nothing opens a segment.
  const std::vector<CursorEvent> track = {
      event(0, "move"),       event(10'000, "down", 2), event(20'000, "up", 2),
      event(30'000, "wheel"), event(40'000, "down", 1), event(50'000, "up", 0),
  };
  EXPECT_TRUE(generateAutoZoomSegments(track, 10'000'000).empty());
  EXPECT_TRUE(generateAutoZoomSegments({}, 10'000'000).empty());
}

TEST(AutoZoomTest, SinglePressMakesOneSegmentStartingAtZero) {
  const std::vector<CursorEvent> track = {event(0, "move"), press(50'000, 0.5, 0.5),
                                          event(90'000, "up")};
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 10'000'000);
  ASSERT_EQ(segments.size(), 1u);
  // The 140 ms lead would put the start at 50 000 - 140 000 = -90 000 us, so the start is held at
  // 0. The end is the press plus the 1.8 s hold, 1 850 000 us, and the single keyframe is the
  // press itself.
  const ZoomSegment expected{"auto-1", 0,   1'850'000, 0.5,    0.5,
                             1.85,     360, 480,       "auto", {{50'000, 0.5, 0.5}}};
  EXPECT_EQ(segments[0], expected);
}

struct FocusCase {
  double x, y;
  // The press point and the focus the segment must end up with.
  double focusX, focusY;
};
class AutoZoomFocusTest : public ::testing::TestWithParam<FocusCase> {};

TEST_P(AutoZoomFocusTest, KeepsTheZoomedViewInsideTheFrame) {
  const FocusCase& c = GetParam();
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(std::vector<CursorEvent>{press(1'000'000, c.x, c.y)}, 10'000'000);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].targetX, c.focusX);
  EXPECT_EQ(segments[0].targetY, c.focusY);
  EXPECT_EQ(segments[0].keyframes.at(0).targetX, c.focusX);
  EXPECT_EQ(segments[0].keyframes.at(0).targetY, c.focusY);
}

INSTANTIATE_TEST_SUITE_P(Positions, AutoZoomFocusTest,
                         ::testing::Values(FocusCase{0.05, 0.95, 0.27027027027027023,
                                                     0.7297297297297298},
                                           FocusCase{0.5, 0.5, 0.5, 0.5},
                                           FocusCase{0.0, 1.0, 0.5 / 1.85, 1 - 0.5 / 1.85},
                                           FocusCase{0.3, 0.7, 0.3, 0.7}));

// Two presses: the first at 1 s, the second `gapUs` later.
struct JoinCase {
  const char* name;
  std::int64_t gapUs;
  double firstX, firstY, secondX, secondY;
  // Whether the second press must land in the first press's segment.
  bool joins;
};
class AutoZoomJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(AutoZoomJoinTest, JoinsByGapOrByGapAndDistance) {
  const JoinCase& c = GetParam();
  constexpr std::int64_t firstUs = 1'000'000;
  const std::int64_t secondUs = firstUs + c.gapUs;
  const std::vector<CursorEvent> track = {press(firstUs, c.firstX, c.firstY),
                                          press(secondUs, c.secondX, c.secondY)};
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 60'000'000);
  if (c.joins) {
    ASSERT_EQ(segments.size(), 1u);
    // A joined segment runs from the first press minus the 140 ms lead to the last press plus the
    // 1.8 s hold. It keeps the first press as its focus and holds one keyframe per press.
    EXPECT_EQ(segments[0].startUs, firstUs - 140'000);
    EXPECT_EQ(segments[0].endUs, secondUs + 1'800'000);
    EXPECT_EQ(segments[0].targetX, c.firstX);
    EXPECT_EQ(segments[0].targetY, c.firstY);
    EXPECT_EQ(segments[0].keyframes.size(), 2u);
  } else {
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].id, "auto-1");
    EXPECT_EQ(segments[0].endUs, firstUs + 1'800'000);
    EXPECT_EQ(segments[1].id, "auto-2");
    // A new segment starts 140 ms before its press, but never more than 120 ms before the previous
    // segment's end. For the 1 800 001 us gap that end is 2.8 s, so the start is 2.68 s, not 2 660
    // 001.
    EXPECT_EQ(segments[1].startUs, std::max(firstUs + 1'800'000 - 120'000, secondUs - 140'000));
    EXPECT_EQ(segments[1].endUs, secondUs + 1'800'000);
    EXPECT_EQ(segments[1].targetX, c.secondX);
    EXPECT_EQ(segments[1].keyframes, (std::vector<ZoomKeyframe>{{secondUs, c.secondX, c.secondY}}));
  }
}

// The edges of the join rule. Any gap up to 1.8 s joins whatever the distance. Up to 2.2 s a press
// joins only when close: 0.2 and exactly 0.25 apart join, 0.3 does not. Past 2.2 s nothing joins,
// even at the same spot.
INSTANTIATE_TEST_SUITE_P(
    Gaps, AutoZoomJoinTest,
    ::testing::Values(JoinCase{"FarApartAtExactly1800ms", 1'800'000, 0.3, 0.3, 0.7, 0.7, true},
                      JoinCase{"FarApart1usPast1800ms", 1'800'001, 0.3, 0.3, 0.7, 0.7, false},
                      JoinCase{"Point2ApartAfter2s", 2'000'000, 0.3, 0.5, 0.5, 0.5, true},
                      JoinCase{"Point3ApartAfter2s", 2'000'000, 0.3, 0.5, 0.6, 0.5, false},
                      JoinCase{"CloseAtExactly2200ms", 2'200'000, 0.5, 0.5, 0.55, 0.5, true},
                      JoinCase{"Close1usPast2200ms", 2'200'001, 0.5, 0.5, 0.55, 0.5, false},
                      JoinCase{"ExactlyQuarterApartAt2200ms", 2'200'000, 0.375, 0.5, 0.625, 0.5,
                               true},
                      JoinCase{"SamePlaceLongAfter", 5'000'000, 0.5, 0.5, 0.5, 0.5, false}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(AutoZoomTest, NewSegmentReachesBackAtMost120ms) {
  // The second press comes 1 us after the first segment's hold; without the bound the new
  // segment would begin 140 ms before it, 20 ms too far into the first one.
  const std::vector<CursorEvent> track = {press(1'000'000, 0.3, 0.3), press(2'800'001, 0.7, 0.7)};
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 60'000'000);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].endUs, 2'800'000);
  EXPECT_EQ(segments[1].startUs, 2'800'000 - 120'000);
}

// Presses at 1 s and 1 s + `gapUs`, the first at (0.5, 0.5).
struct KeyframeCase {
  const char* name;
  std::int64_t gapUs;
  double secondX, secondY;
  // The keyframes expected in the single segment; a merged pair keeps the earlier keyframe's time.
  std::vector<ZoomKeyframe> keyframes;
};
class AutoZoomKeyframeTest : public ::testing::TestWithParam<KeyframeCase> {};

TEST_P(AutoZoomKeyframeTest, MergesNearbyPressesIntoTheLastKeyframe) {
  const KeyframeCase& c = GetParam();
  const std::vector<CursorEvent> track = {press(1'000'000, 0.5, 0.5),
                                          press(1'000'000 + c.gapUs, c.secondX, c.secondY)};
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 60'000'000);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].keyframes, c.keyframes);
  // Merging or adding keyframes never moves the segment's own focus off the first press.
  EXPECT_EQ(segments[0].targetX, 0.5);
  EXPECT_EQ(segments[0].targetY, 0.5);
}

// A near press (0.1 away) within 400 ms, the bound included, folds into the last keyframe at their
// midpoint. A far press (0.2 away), or one 1 us past 400 ms, gets its own keyframe.
INSTANTIATE_TEST_SUITE_P(
    Presses, AutoZoomKeyframeTest,
    ::testing::Values(
        KeyframeCase{"Near300msLaterMovesToMidpoint", 300'000, 0.6, 0.5, {{1'000'000, 0.55, 0.5}}},
        KeyframeCase{"Far300msLaterAddsKeyframe",
                     300'000,
                     0.7,
                     0.5,
                     {{1'000'000, 0.5, 0.5}, {1'300'000, 0.7, 0.5}}},
        KeyframeCase{"NearAtExactly400msMerges", 400'000, 0.5, 0.6, {{1'000'000, 0.5, 0.55}}},
        KeyframeCase{"Near1usPast400msAddsKeyframe",
                     400'001,
                     0.5,
                     0.6,
                     {{1'000'000, 0.5, 0.5}, {1'400'001, 0.5, 0.6}}}),
    [](const ::testing::TestParamInfo<KeyframeCase>& info) {
      return std::string(info.param.name);
    });

TEST(AutoZoomTest, KeyframeDistanceIsMeasuredFromTheSegmentFocus) {
  // Third press: 0.13 from the merged keyframe but 0.18 from the focus, so it adds one.
  const std::vector<CursorEvent> addsKeyframe = {press(0, 0.4, 0.5), press(300'000, 0.5, 0.5),
                                                 press(350'000, 0.58, 0.5)};
  std::vector<ZoomSegment> segments = generateAutoZoomSegments(addsKeyframe, 60'000'000);
  ASSERT_EQ(segments.size(), 1u);
  ASSERT_EQ(segments[0].keyframes.size(), 2u);
  // The second press merged into the first: (0.4 + 0.5) / 2 = 0.45.
  EXPECT_DOUBLE_EQ(segments[0].keyframes[0].targetX, 0.45);
  EXPECT_EQ(segments[0].keyframes[1], (ZoomKeyframe{350'000, 0.58, 0.5}));

  // Third press: 0.17 from the merged keyframe but 0.12 from the focus, so it merges.
  const std::vector<CursorEvent> merges = {press(0, 0.4, 0.5), press(300'000, 0.5, 0.5),
                                           press(350'000, 0.28, 0.5)};
  segments = generateAutoZoomSegments(merges, 60'000'000);
  ASSERT_EQ(segments.size(), 1u);
  ASSERT_EQ(segments[0].keyframes.size(), 1u);
  EXPECT_EQ(segments[0].keyframes[0].tUs, 0);
  // The merged keyframe keeps time 0 and moves again, to the midpoint of its own place and the new
  // press. The segment focus stays at the first press, 0.4.
  EXPECT_DOUBLE_EQ(segments[0].keyframes[0].targetX, (0.45 + 0.28) / 2);
  EXPECT_EQ(segments[0].targetX, 0.4);
}

TEST(AutoZoomTest, ChainOfPressesEvery1500msIsOneSegment) {
  // Presses jump between opposite corners, so only the gap keeps the chain together.
  std::vector<CursorEvent> track;
  std::vector<ZoomKeyframe> keyframes;
  const double lo = 0.5 / 1.85;
  const double hi = 1 - 0.5 / 1.85;
  // Presses at 1 s, 2.5 s and so on up to 19 s, each 1.5 s after the last, inside the 1.8 s gap
  // that joins at any distance. The corners 0 and 1 are clamped to lo and hi.
  for (int i = 0; i < 13; ++i) {
    const std::int64_t tUs = 1'000'000 + i * 1'500'000;
    const double position = i % 2 == 0 ? 0.0 : 1.0;
    track.push_back(press(tUs, position, position));
    // An "up" 80 ms after each press, which adds nothing.
    track.push_back(event(tUs + 80'000, "up"));
    keyframes.push_back({tUs, i % 2 == 0 ? lo : hi, i % 2 == 0 ? lo : hi});
  }
  // Last press at 19 s: its hold would end at 20.8 s, past the 20 s recording.
  std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 20'000'000);
  ASSERT_EQ(segments.size(), 1u);
  // The first press at 1 s minus the 140 ms lead.
  EXPECT_EQ(segments[0].startUs, 860'000);
  EXPECT_EQ(segments[0].endUs, 20'000'000);
  EXPECT_EQ(segments[0].keyframes, keyframes);

  // With room to spare, the hold runs its full 1.8 s past the last press.
  segments = generateAutoZoomSegments(track, 30'000'000);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].endUs, 19'000'000 + 1'800'000);
}

TEST(AutoZoomTest, PressNearTheEndStopsAtTheDuration) {
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(std::vector<CursorEvent>{press(9'000'000, 0.5, 0.5)}, 10'000'000);
  ASSERT_EQ(segments.size(), 1u);
  // 9 s - 140 ms = 8.86 s. The hold would reach 10.8 s and is cut to the 10 s duration.
  EXPECT_EQ(segments[0].startUs, 8'860'000);
  EXPECT_EQ(segments[0].endUs, 10'000'000);
}

TEST(AutoZoomTest, JoiningPressNeverExtendsPastTheDuration) {
  // The joining press at 9.5 s would carry the end to 11.3 s.
  const std::vector<CursorEvent> track = {press(8'000'000, 0.5, 0.5), press(9'500'000, 0.5, 0.5)};
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 10'000'000);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].endUs, 10'000'000);
}

TEST(AutoZoomTest, IdsRunWithoutGapsInStartOrderWhateverTheTrackOrder) {
  // Presses 5 s apart, listed out of order and mixed with events that are not clicks.
  const std::vector<CursorEvent> track = {
      press(16'000'000, 0.5, 0.5), event(100, "move"),          press(1'000'000, 0.5, 0.5),
      event(200, "down", 2),       press(11'000'000, 0.5, 0.5), press(6'000'000, 0.5, 0.5),
  };
  // Segments come out sorted by press time, with ids numbered in that order rather than in track
  // order.
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 60'000'000);
  ASSERT_EQ(segments.size(), 4u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].id, "auto-" + std::to_string(i + 1));
    EXPECT_EQ(segments[i].keyframes.at(0).tUs,
              1'000'000 + static_cast<std::int64_t>(i) * 5'000'000);
    // Each start is its press minus the full lead, since the previous segment ended long before.
    EXPECT_EQ(segments[i].startUs, segments[i].keyframes[0].tUs - 140'000);
  }
}

TEST(AutoZoomTest, GapIsMeasuredFromThePreviousPressNotTheSegmentStart) {
  // Three presses 1.7 s apart: the third is 3.4 s after the first but joins.
  const std::vector<CursorEvent> track = {press(0, 0.3, 0.3), press(1'700'000, 0.7, 0.7),
                                          press(3'400'000, 0.3, 0.7)};
  const std::vector<ZoomSegment> segments = generateAutoZoomSegments(track, 60'000'000);
  ASSERT_EQ(segments.size(), 1u);
  // 3.4 s plus the 1.8 s hold. Measured from the first press, the 3.4 s gap would have split the
  // chain.
  EXPECT_EQ(segments[0].endUs, 5'200'000);
  EXPECT_EQ(segments[0].keyframes.size(), 3u);
}

}  // namespace
}  // namespace veltrano::studio
