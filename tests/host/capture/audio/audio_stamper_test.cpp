// The session timeline and the stamper: which captured frames belong to the recording and
// at which stream time, around the start and pauses, and how the stamps follow a device
// clock that wobbles or drifts against the monotonic clock.
#include "host/capture/audio/audio_stamper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/capture/audio/session_timeline.h"

namespace veltrano::capture {
namespace {

constexpr int64_t kMs = 1000000;  // ns
constexpr int64_t kStart = 1000 * kMs;

struct SpanCase {
  std::string name;
  std::vector<std::pair<int64_t, int64_t>> pauses;  // offsets from the start; -1: still paused
  int64_t from;
  int64_t to;
  std::vector<SessionTimeline::ActiveSpan> expected;  // offsets from the start
};

TEST(SessionTimelineTest, ActiveSpansLeaveOutTheTimeBeforeTheStartAndEveryPause) {
  const std::vector<SpanCase> cases = {
      {"no pause", {}, 10 * kMs, 20 * kMs, {{10 * kMs, 20 * kMs, 10 * kMs}}},
      {"before the start", {}, -30 * kMs, -10 * kMs, {}},
      {"across the start", {}, -5 * kMs, 5 * kMs, {{0, 5 * kMs, 0}}},
      {"across a closed pause",
       {{100 * kMs, 150 * kMs}},
       90 * kMs,
       160 * kMs,
       {{90 * kMs, 100 * kMs, 90 * kMs}, {150 * kMs, 160 * kMs, 100 * kMs}}},
      {"inside a pause", {{100 * kMs, 150 * kMs}}, 110 * kMs, 140 * kMs, {}},
      {"into an open pause",
       {{100 * kMs, -1}},
       90 * kMs,
       500 * kMs,
       {{90 * kMs, 100 * kMs, 90 * kMs}}},
      {"after two pauses",
       {{100 * kMs, 150 * kMs}, {200 * kMs, 230 * kMs}},
       240 * kMs,
       250 * kMs,
       {{240 * kMs, 250 * kMs, 160 * kMs}}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTimeline timeline(kStart);
    for (const auto& [from, to] : c.pauses) {
      timeline.Pause(kStart + from);
      if (to >= 0) {
        timeline.Resume(kStart + to);
      }
    }
    const auto spans = timeline.ActiveSpans(kStart + c.from, kStart + c.to);
    ASSERT_EQ(spans.size(), c.expected.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].fromNs - kStart, c.expected[i].fromNs) << i;
      EXPECT_EQ(spans[i].toNs - kStart, c.expected[i].toNs) << i;
      EXPECT_EQ(spans[i].sessionNs, c.expected[i].sessionNs) << i;
    }
  }
}

TEST(SessionTimelineTest, RepeatedPauseAndStrayResumeChangeNothing) {
  SessionTimeline timeline(kStart);
  timeline.Resume(kStart + 5 * kMs);  // not paused
  timeline.Pause(kStart + 10 * kMs);
  timeline.Pause(kStart + 20 * kMs);  // already paused: the pause began at 10
  timeline.Resume(kStart + 30 * kMs);
  const auto spans = timeline.ActiveSpans(kStart, kStart + 40 * kMs);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].toNs, kStart + 10 * kMs);
  EXPECT_EQ(spans[1].fromNs, kStart + 30 * kMs);
  EXPECT_EQ(spans[1].sessionNs, 10 * kMs);
}

// A run of `frames` frames whose sample values count up from `first`, so a block shows
// which frames it kept.
std::vector<float> CountingRun(int64_t frames, int64_t first = 0) {
  std::vector<float> samples;
  for (int64_t i = 0; i < frames; ++i) {
    samples.push_back(static_cast<float>(first + i));
    samples.push_back(static_cast<float>(first + i));
  }
  return samples;
}

struct Piece {
  int64_t startUs;
  int64_t firstFrame;  // index into the run
  int64_t frames;
};

struct StampCase {
  std::string name;
  std::vector<std::pair<int64_t, int64_t>> pauses;  // ns offsets from the start
  int64_t firstFrameOffsetNs;
  int64_t frames;
  std::vector<Piece> expected;
};

TEST(AudioStamperTest, KeepsTheRecordedFramesOfARunWithTheirStreamTime) {
  // 480 frames are 10 ms; frame k lies k * 20 833.3 ns after the run's first.
  const std::vector<StampCase> cases = {
      {"inside the session", {}, 50 * kMs, 480, {{50000, 0, 480}}},
      {"before the start", {}, -20 * kMs, 480, {}},
      {"across the start", {}, -5 * kMs, 480, {{0, 240, 240}}},
      {"into a pause", {{105 * kMs, 200 * kMs}}, 100 * kMs, 480, {{100000, 0, 240}}},
      {"wholly paused", {{90 * kMs, 200 * kMs}}, 100 * kMs, 480, {}},
      {"out of a pause", {{90 * kMs, 105 * kMs}}, 100 * kMs, 480, {{90000, 240, 240}}},
      // The pause's 4 ms (192 frames) go; the frames after it follow the ones before on
      // the stream without a gap.
      {"around a whole pause",
       {{102 * kMs, 106 * kMs}},
       100 * kMs,
       480,
       {{100000, 0, 96}, {102000, 288, 192}}},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTimeline timeline(kStart);
    for (const auto& [from, to] : c.pauses) {
      timeline.Pause(kStart + from);
      timeline.Resume(kStart + to);
    }
    AudioStamper stamper(timeline);
    const std::vector<float> run = CountingRun(c.frames);
    const auto blocks = stamper.Stamp(kStart + c.firstFrameOffsetNs, run);
    ASSERT_EQ(blocks.size(), c.expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].startUs, c.expected[i].startUs) << i;
      EXPECT_EQ(blocks[i].FrameCount(), c.expected[i].frames) << i;
      EXPECT_EQ(blocks[i].samples.front(), static_cast<float>(c.expected[i].firstFrame)) << i;
    }
  }
}

TEST(AudioStamperTest, ConsecutiveRunsFollowTheSampleCountAndCorrectAnEighthOfTheWobble) {
  SessionTimeline timeline(kStart);
  AudioStamper stamper(timeline);
  const std::vector<float> run = CountingRun(480);
  ASSERT_EQ(stamper.Stamp(kStart + 100 * kMs, run).at(0).startUs, 100000);
  // Predicted at 110 ms; the estimate says 112 ms: a quarter of a millisecond of it counts.
  EXPECT_EQ(stamper.Stamp(kStart + 112 * kMs, run).at(0).startUs, 110250);
  // Predicted at 120.25 ms; an estimate 40 ms off is a break in the data: taken as it is.
  EXPECT_EQ(stamper.Stamp(kStart + 160 * kMs, run).at(0).startUs, 160000);
  // After a restart the next estimate is taken as it is too.
  stamper.Restart();
  EXPECT_EQ(stamper.Stamp(kStart + 171 * kMs, run).at(0).startUs, 171000);
}

TEST(AudioStamperTest, StaysOnTheMonotonicClockWhenTheDeviceClockDriftsAndTheEstimatesWobble) {
  // A device 0.1 % fast (an extreme crystal): its 480 frames take 9.99 ms of monotonic
  // time. Counting samples alone would be 60 ms behind after a minute; estimates wobble by
  // up to ±1.5 ms around the truth.
  SessionTimeline timeline(kStart);
  AudioStamper stamper(timeline);
  const std::vector<float> run = CountingRun(480);
  const int64_t runNs = 9990000;
  int64_t worstUs = 0;
  int64_t worstStepUs = 0;  // how far a block starts from where the one before ended
  int64_t lastEndUs = -1;
  for (int64_t i = 0; i < 6000; ++i) {
    const int64_t trueNs = 20 * kMs + i * runNs;
    const int64_t wobbleNs = ((i * 7919) % 31 - 15) * 100000;
    const auto blocks = stamper.Stamp(kStart + trueNs + wobbleNs, run);
    ASSERT_EQ(blocks.size(), 1u);
    if (i >= 100) {
      worstUs = std::max(worstUs, std::abs(blocks[0].startUs - trueNs / 1000));
      worstStepUs = std::max(worstStepUs, std::abs(blocks[0].startUs - lastEndUs));
    }
    lastEndUs = blocks[0].startUs + blocks[0].DurationUs();
  }
  EXPECT_LE(worstUs, 1500);
  // Stamping each run at its estimate would step by up to 3 ms between neighbours.
  EXPECT_LE(worstStepUs, 400);
}

}  // namespace
}  // namespace veltrano::capture
