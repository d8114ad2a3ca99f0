// Where the Media Foundation writer puts a block of sound in its track: silence before a
// late block, an overlapping block's covered frames left out, stamps rounded to the nearest
// frame so blocks that follow each other meet exactly.
#include "host/capture/win32/audio_track_placement.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host/capture/audio/audio_types.h"

namespace veltrano::capture::win32 {
namespace {

struct PlacementCase {
  const char* name;
  int64_t heldFrames;
  int64_t startUs;
  int64_t frames;
  AudioPlacement expected;
};

class AudioPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(AudioPlacementTest, PlacesTheBlock) {
  const PlacementCase& c = GetParam();
  const AudioPlacement placed = PlaceAudioBlock(c.heldFrames, c.startUs, c.frames);
  EXPECT_EQ(placed.silenceFrames, c.expected.silenceFrames);
  EXPECT_EQ(placed.skipFrames, c.expected.skipFrames);
  EXPECT_EQ(placed.keepFrames, c.expected.keepFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AudioPlacementTest,
    ::testing::Values(
        PlacementCase{"FirstBlockAtZero", 0, 0, 480, {0, 0, 480}},
        PlacementCase{"FirstBlockLateGetsSilenceBefore", 0, 100000, 480, {4800, 0, 480}},
        // 10 ms blocks whose stamps were rounded to microseconds: 20833 us is frame 999.98.
        PlacementCase{"FollowsTheTrackExactly", 480, 10000, 480, {0, 0, 480}},
        PlacementCase{"RoundedStampMeetsTheTrack", 1000, 20833, 480, {0, 0, 480}},
        PlacementCase{"RoundedStampJustBehindMeetsTheTrack", 1000, 20834, 480, {0, 0, 480}},
        PlacementCase{"AGapAfterALossIsSilence", 480, 50000, 480, {1920, 0, 480}},
        PlacementCase{"OverlapIsLeftOut", 9600, 150000, 4800, {0, 2400, 2400}},
        PlacementCase{"WhollyCoveredAddsNothing", 9600, 160000, 960, {0, 960, 0}},
        PlacementCase{"ANegativeStampCountsAsZero", 0, -5000, 480, {0, 0, 480}},
        PlacementCase{"ANegativeStampOverlapsAHeldTrack", 240, -5000, 480, {0, 240, 240}},
        PlacementCase{"AnEmptyBlockAddsNothing", 480, 100000, 0, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(AudioFrameTimes, RoundTripOnFramesAndRoundToTheNearestFrame) {
  for (const int64_t frame :
       {int64_t{0}, int64_t{1}, int64_t{47999}, int64_t{48000}, int64_t{48000} * 3600 * 5 + 7}) {
    EXPECT_EQ(AudioFrameAt(AudioFrameTime(frame)), frame) << frame;
  }
  EXPECT_EQ(AudioFrameTime(kAudioSampleRate), 10'000'000) << "a second";
  EXPECT_EQ(AudioFrameTime(1), 208) << "208.33 rounded down";
  EXPECT_EQ(AudioFrameAt(104), 0) << "0.499 of a frame";
  EXPECT_EQ(AudioFrameAt(105), 1) << "0.504 of a frame";
}

}  // namespace
}  // namespace veltrano::capture::win32
