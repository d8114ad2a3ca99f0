// The capture thread's pacing, source switching, failures, pausing and window following,
// run on a fake clock: the thread's sleeps and polls move the clock, and scripted actions
// (pause, resume, window moves, the stop) happen when the clock passes their time. So a
// recording of seconds runs in milliseconds and gives the same frames every time.
#include "host/capture/capture_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/capture/audio/audio_stamper.h"
#include "tests/host/capture/fake_capture_platform.h"

namespace veltrano::capture {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using testing::FakeCapturePlatform;

constexpr int64_t kWindowId = 77;
constexpr int64_t kMonitorId = 1;
constexpr Rect kMonitor{0, 0, 1920, 1080};

const CaptureThreadTexts kTexts{"sources failed", "fallback grab failed",   "write failed",
                                "finish failed",  "source lost",            "file failed",
                                "second write failed", "second finish failed"};

// What a fake source does on its n-th Grab (counting from 0): 1 a new image, 0 no change,
// -1 broken.
using GrabScript = std::function<int(int call)>;

struct SourceLog {
  std::string name;
  bool initSucceeds = true;
  // Like a source tied to one monitor, Init replaces the bounds with this when set.
  std::optional<Rect> initBounds;
  GrabScript grab = [](int) { return 1; };
  std::function<int64_t(int call)> grabCostUs = [](int) { return int64_t{0}; };  // per Grab

  int inits = 0;
  int releases = 0;
  std::vector<Rect> grabbedRects;
  std::vector<int64_t> grabTimesUs;
};

struct WrittenFrame {
  int64_t timeUs;
  int64_t durationUs;
  uint8_t image;  // which image it was: the first byte of the buffer
  friend bool operator==(const WrittenFrame&, const WrittenFrame&) = default;
};

struct WriterLog {
  std::string name = "fake";
  std::string openError;  // not empty: Open fails with this text
  std::function<bool(int call)> accepts = [](int) { return true; };
  bool closeSucceeds = true;
  // From this write call on the file takes nothing: every write fails and FileFailed is
  // true, as on a full disk. -1: never.
  int fileFailsAtCall = -1;
  // What KeptEndUs reports after a failed Close.
  int64_t keptEndUs = -1;

  int opens = 0;
  int closes = 0;
  int writeCalls = 0;
  std::vector<WrittenFrame> frames;
  std::vector<bool> repeats;         // per frame: sent as a repeat of the writer's last frame
  std::vector<int64_t> wallTimesUs;  // when each frame was written, in time since the start
  std::filesystem::path path;
  int32_t width = 0, height = 0, fps = 0;
  uint32_t bitrateBps = 0;

  // Sound: whether SetAudioTrackCount takes the tracks, how many were asked for (-1: never
  // asked), and the blocks given, in order.
  bool takesSound = true;
  int32_t audioTracksAsked = -1;
  struct Sound {
    int32_t track;
    int64_t startUs;
    int64_t frames;
    float first;  // the block's first sample, which tells the blocks apart
    friend bool operator==(const Sound&, const Sound&) = default;
  };
  std::vector<Sound> sound;
  bool closedAfterSound = false;  // no block came after Close
};

// A scripted recording: the capture thread runs CaptureThreadMain on fake sources and a fake
// writer; its waits move the fake clock.
class PacingTest : public ::testing::Test {
 protected:
  struct Action {
    int64_t wallUs;
    std::function<void()> run;
  };

  class FakeSource final : public FrameSource {
   public:
    FakeSource(PacingTest& test, SourceLog& log) : test_(test), log_(log) {}
    std::string_view BackendName() const override { return log_.name; }
    bool Init(int64_t, Rect& bounds, int, int, std::string& error) override {
      ++log_.inits;
      if (log_.initBounds) {
        bounds = *log_.initBounds;
      }
      if (!log_.initSucceeds) {
        error = "no " + log_.name;
      }
      return log_.initSucceeds;
    }
    int Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) override {
      const int call = static_cast<int>(log_.grabbedRects.size());
      log_.grabbedRects.push_back(rect);
      log_.grabTimesUs.push_back(test_.engine_.ElapsedActiveUs());
      test_.Advance(log_.grabCostUs(call));
      const int result = log_.grab(call);
      if (result == 1) {
        buffer.assign(static_cast<size_t>(width) * height * 4, 0);
        buffer[0] = static_cast<uint8_t>(++test_.images_);
      }
      return result;
    }
    void Release() override { ++log_.releases; }

   private:
    PacingTest& test_;
    SourceLog& log_;
  };

  class FakeWriter final : public VideoWriter {
   public:
    FakeWriter(PacingTest& test, WriterLog& log) : test_(test), log_(log) {}
    std::string_view Name() const override { return log_.name; }
    bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps,
              uint32_t bitrateBps, std::string& error) override {
      ++log_.opens;
      log_.path = path;
      log_.width = width;
      log_.height = height;
      log_.fps = fps;
      log_.bitrateBps = bitrateBps;
      error = log_.openError;
      return log_.openError.empty();
    }
    bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                    int64_t sampleDurationUs) override {
      return Take(frame, sampleTimeUs, sampleDurationUs, false);
    }
    bool RepeatFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                     int64_t sampleDurationUs) override {
      return Take(frame, sampleTimeUs, sampleDurationUs, true);
    }
    bool Close() override {
      ++log_.closes;
      closed_ = true;
      return log_.closeSucceeds;
    }
    bool SetAudioTrackCount(int32_t count) override {
      log_.audioTracksAsked = count;
      return log_.takesSound;
    }
    bool WriteAudio(int32_t track, const AudioBlock& block) override {
      if (closed_) {
        ADD_FAILURE() << "sound written after Close";
        return false;
      }
      log_.sound.push_back(WriterLog::Sound{track, block.startUs, block.FrameCount(),
                                            block.samples.empty() ? 0.0F : block.samples[0]});
      return true;
    }
    bool FileFailed() const override { return file_failed_; }
    int64_t KeptEndUs() const override { return log_.keptEndUs; }

   private:
    bool Take(std::span<const uint8_t> frame, int64_t sampleTimeUs, int64_t sampleDurationUs,
              bool repeat) {
      const int call = log_.writeCalls++;
      if (log_.fileFailsAtCall >= 0 && call >= log_.fileFailsAtCall) {
        file_failed_ = true;
      }
      if (file_failed_ || !log_.accepts(call)) {
        return false;
      }
      log_.frames.push_back(WrittenFrame{sampleTimeUs, sampleDurationUs, frame[0]});
      log_.repeats.push_back(repeat);
      log_.wallTimesUs.push_back(test_.wall_us_);
      return true;
    }

    PacingTest& test_;
    WriterLog& log_;
    bool file_failed_ = false;
    bool closed_ = false;
  };

  PacingTest() {
    platform_.monitors[kMonitorId] = kMonitor;
    platform_.primaryMonitor = kMonitorId;
    preferred_.name = "preferred";
    preferred_.initBounds = kMonitor;
    fallback_.name = "fallback";
    parts_.makePreferredSource = [this] { return std::make_unique<FakeSource>(*this, preferred_); };
    parts_.makeFallbackSource = [this] { return std::make_unique<FakeSource>(*this, fallback_); };
    parts_.makeWriter = [this] { return std::make_unique<FakeWriter>(*this, writer_); };
    parts_.sleepMs = [this](int64_t milliseconds) {
      ++sleeps_;
      Advance(milliseconds * 1000);
    };
    // A turn of polling takes a quarter of a millisecond, or less when the slot comes sooner.
    parts_.pollTurn = [this](int64_t remainingUs) {
      ++polls_;
      longest_poll_wait_us_ = std::max(longest_poll_wait_us_, remainingUs);
      Advance(std::min<int64_t>(remainingUs, 250));
    };
    parts_.texts = kTexts;
  }

  // Moves the clock, stopping on the way at each scripted action to run it, so actions
  // happen at exactly their time. At the stop time the thread waits for the test thread to
  // make the stop (Stop joins this thread, so it cannot be an action).
  void Advance(int64_t us) {
    if (us <= 0) {
      return;
    }
    const int64_t targetUs = wall_us_ + us;
    while (true) {
      int64_t nextUs = targetUs;
      const bool action = next_action_ < actions_.size() && actions_[next_action_].wallUs <= nextUs;
      if (action) {
        nextUs = actions_[next_action_].wallUs;
      }
      const bool stop = !stop_reached_ && stop_at_wall_us_ <= nextUs;
      if (stop) {
        nextUs = stop_at_wall_us_;
      }
      platform_.AdvanceUs(nextUs - wall_us_);
      wall_us_ = nextUs;
      if (stop) {
        WaitForStop();
        continue;
      }
      if (action) {
        actions_[next_action_++].run();
        continue;
      }
      return;
    }
  }

  void WaitForStop() {
    stop_reached_ = true;
    sleeps_at_stop_ = sleeps_;
    {
      std::lock_guard lock(mutex_);
      stop_due_ = true;
    }
    changed_.notify_all();
    while (!engine_.StopRequested()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void At(int64_t wallUs, std::function<void()> run) {
    actions_.push_back(Action{wallUs, std::move(run)});
    std::stable_sort(actions_.begin(), actions_.end(),
                     [](const Action& a, const Action& b) { return a.wallUs < b.wallUs; });
  }

  // Records from the start until the clock passes `stopAtWallUs` (time since the start,
  // paused spans included) and stops. A capture thread that ends by itself before leaves
  // the session running, as the user sees it, and the clock moves on to the stop time
  // (actions scheduled after the thread ended do not run).
  StoppedCapture Record(const CaptureRequest& request, int64_t stopAtWallUs) {
    stop_at_wall_us_ = stopAtWallUs;
    std::string error;
    EXPECT_TRUE(engine_.Start(request, error)) << error;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_due_ || capture_ended_; });
      if (!stop_due_ && wall_us_ < stop_at_wall_us_) {
        platform_.AdvanceUs(stop_at_wall_us_ - wall_us_);
        wall_us_ = stop_at_wall_us_;
      }
    }
    status_before_stop_ = engine_.GetStatus();
    return engine_.Stop();
  }

  static CaptureRequest MonitorRequest(int32_t fps = 60) {
    CaptureRequest request;
    request.fps = fps;
    request.bitrateBps = 8000000;
    request.outputVideoPath = "out/recording.mp4";
    return request;
  }

  static CaptureRequest WindowRequest() {
    CaptureRequest request = MonitorRequest();
    request.targetType = CaptureTargetType::kWindow;
    request.targetId = kWindowId;
    return request;
  }

  std::vector<int64_t> FrameTimes() const {
    std::vector<int64_t> times;
    for (const WrittenFrame& frame : writer_.frames) {
      times.push_back(frame.timeUs);
    }
    return times;
  }

  // Times of slots first, first + 1, ... last at `fps`: n / fps seconds, in microseconds
  // truncated, written out so that the rule is checked, not repeated.
  static std::vector<int64_t> Slots(int64_t first, int64_t last, int32_t fps = 60) {
    std::vector<int64_t> times;
    for (int64_t n = first; n <= last; ++n) {
      times.push_back(static_cast<int64_t>(static_cast<double>(n) * 1e6 / fps));
    }
    return times;
  }

  FakeCapturePlatform platform_;
  SourceLog preferred_;
  SourceLog fallback_;
  WriterLog writer_;
  // The writer tried when writer_ cannot open; made only in tests that set
  // parts_.makeFallbackWriter.
  WriterLog second_writer_;
  CaptureThreadParts parts_;
  int images_ = 0;
  int sleeps_ = 0;
  int sleeps_at_stop_ = -1;
  int polls_ = 0;
  int64_t longest_poll_wait_us_ = 0;
  CaptureStatus status_before_stop_;
  std::function<std::unique_ptr<AudioSource>(AudioSourceKind)> make_audio_source_;

 private:
  std::vector<Action> actions_;
  size_t next_action_ = 0;
  int64_t stop_at_wall_us_ = 0;
  bool stop_reached_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_due_ = false;
  bool capture_ended_ = false;

 protected:
  int64_t wall_us_ = 0;
  CaptureEngine engine_{
      platform_, CaptureRoutines{[this](CaptureEngine& engine) {
                                   CaptureThreadMain(engine, parts_);
                                   {
                                     std::lock_guard lock(mutex_);
                                     capture_ended_ = true;
                                   }
                                   changed_.notify_all();
                                 },
                                 platform_.Routines().mouseHookThread,
                                 [this](AudioSourceKind kind) {
                                   return make_audio_source_ ? make_audio_source_(kind) : nullptr;
                                 }}};
};

TEST(SlotTimeTest, IsTheSlotsExactTimeTruncatedToTheMicrosecond) {
  EXPECT_EQ(SlotTimeUs(0, 60), 0);
  EXPECT_EQ(SlotTimeUs(1, 60), 16666);
  EXPECT_EQ(SlotTimeUs(2, 60), 33333);
  EXPECT_EQ(SlotTimeUs(3, 60), 50000);
  EXPECT_EQ(SlotTimeUs(216000, 60), 3600000000);  // an hour, not 144 ms short of it
  EXPECT_EQ(SlotTimeUs(2, 24), 83333);
  EXPECT_EQ(SlotTimeUs(7, 0), 7000000);
}

TEST(FrameIntervalTest, IsAMillionMicrosecondsOverTheRateTruncated) {
  EXPECT_EQ(FrameIntervalUs(15), 66666);
  EXPECT_EQ(FrameIntervalUs(24), 41666);
  EXPECT_EQ(FrameIntervalUs(25), 40000);
  EXPECT_EQ(FrameIntervalUs(30), 33333);
  EXPECT_EQ(FrameIntervalUs(50), 20000);
  EXPECT_EQ(FrameIntervalUs(60), 16666);
  EXPECT_EQ(FrameIntervalUs(0), 1000000);
}

struct SlotCase {
  int32_t fps;
  int64_t stopUs;
  int64_t frames;
};

void PrintTo(const SlotCase& c, std::ostream* out) {
  *out << c.fps << " fps, stop at " << c.stopUs << " us";
}

class SlotScheduleTest : public PacingTest, public ::testing::WithParamInterface<SlotCase> {};

// Frame n carries slot n's time, n / fps seconds (in microseconds, truncated), and the
// interval as its duration: at 60 fps 0, 16666, 33333, 50000 ... microseconds, so that the
// file's frames lie exactly on 60/1. Every slot due before the stop is written.
TEST_P(SlotScheduleTest, WritesEverySlotDueBeforeTheStopAtItsOwnTime) {
  const SlotCase c = GetParam();
  const StoppedCapture result = Record(MonitorRequest(c.fps), c.stopUs);
  ASSERT_TRUE(result.ok) << result.error;

  const int64_t intervalUs = FrameIntervalUs(c.fps);
  ASSERT_EQ(writer_.frames.size(), static_cast<size_t>(c.frames));
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, c.frames - 1, c.fps)));
  for (const WrittenFrame& frame : writer_.frames) {
    EXPECT_EQ(frame.durationUs, intervalUs);
  }
  EXPECT_EQ(result.frameCount, c.frames);
  // Each frame is taken once its slot is due and no later than one polling turn after it.
  const std::vector<int64_t> slots = Slots(0, c.frames, c.fps);
  for (size_t n = 0; n < preferred_.grabTimesUs.size(); ++n) {
    const int64_t dueUs = slots[n];
    EXPECT_GE(preferred_.grabTimesUs[n], dueUs);
    EXPECT_LT(preferred_.grabTimesUs[n], dueUs + 250);
  }
  EXPECT_EQ(writer_.fps, c.fps);
  EXPECT_EQ(writer_.width, 1920);
  EXPECT_EQ(writer_.height, 1080);
  EXPECT_EQ(writer_.bitrateBps, 8000000u);
  EXPECT_EQ(writer_.path, std::filesystem::path("out/recording.mp4"));
  EXPECT_EQ(writer_.closes, 1);
  EXPECT_EQ(preferred_.releases, 1);
  EXPECT_THAT(platform_.LogLines(),
              Contains("CaptureThreadMain started: backend=preferred size=1920x1080 fps=" +
                       std::to_string(c.fps)));
  EXPECT_EQ(result.backend, "preferred");
}

INSTANTIATE_TEST_SUITE_P(Rates, SlotScheduleTest,
                         ::testing::Values(SlotCase{60, 1000000, 60}, SlotCase{60, 983000, 59},
                                           SlotCase{60, 983334, 60}, SlotCase{30, 1000000, 30},
                                           SlotCase{25, 1000000, 25}, SlotCase{24, 1000000, 24},
                                           SlotCase{15, 1000000, 15}));

TEST_F(PacingTest, SleepsUntilAMillisecondBeforeASlotAndPollsTheRest) {
  // Each grab leaves 2.5 ms to the next slot: one sleep of a millisecond, then polling.
  preferred_.grabCostUs = [](int) { return int64_t{14166}; };
  Record(MonitorRequest(), 100000);
  // Six slots in 0.1 s and six waits for the next one. Each wait is one sleep of whole
  // milliseconds that ends between one and two milliseconds before the slot, then polling.
  EXPECT_GE(sleeps_, 6);
  EXPECT_GT(polls_, 0);
  EXPECT_GE(longest_poll_wait_us_, 1000);
  EXPECT_LT(longest_poll_wait_us_, 2000);
  // A turn of polling here takes 250 us, so no slot needs more than eight of them.
  EXPECT_LE(polls_, 6 * 8);
}

TEST_F(PacingTest, AStillScreenRepeatsTheLastImageInEverySlot) {
  preferred_.grab = [](int call) { return call == 0 ? 1 : 0; };
  const StoppedCapture result = Record(MonitorRequest(), 200000);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(writer_.frames.size(), 12u);
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 11)));
  for (const WrittenFrame& frame : writer_.frames) {
    EXPECT_EQ(frame.image, 1) << "at " << frame.timeUs;
  }
}

TEST_F(PacingTest, OnlyAnImageTheWriterAlreadyTookIsSentAsARepeat) {
  // New, still, still, new, still; the write of slot 5 fails, so slot 6 repeats an image
  // the writer never took and must be sent whole.
  preferred_.grab = [](int call) { return call == 0 || call == 3 ? 1 : 0; };
  writer_.accepts = [](int call) { return call != 5; };
  const StoppedCapture result = Record(MonitorRequest(), 150000);
  ASSERT_TRUE(result.ok) << result.error;
  std::vector<int64_t> times = Slots(0, 8);
  times.erase(times.begin() + 5);
  EXPECT_THAT(FrameTimes(), ElementsAreArray(times));
  EXPECT_EQ(writer_.repeats,
            (std::vector<bool>{false, true, true, false, true, false, true, true}));
}

TEST_F(PacingTest, SlotsBeforeTheFirstImageStayEmpty) {
  // No change and nothing to repeat for three slots, then images.
  preferred_.grab = [](int call) { return call < 3 ? 0 : 1; };
  const StoppedCapture result = Record(MonitorRequest(), 100000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(3, 5)));
  EXPECT_EQ(writer_.frames.front().image, 1);
}

TEST_F(PacingTest, ALateLoopWritesTheMissedSlotsBackToBackWithTheirOwnTimes) {
  // The grabs of slots 2 to 4 take 40 ms each: the loop falls behind and catches up
  // without sleeping or skipping a slot.
  preferred_.grabCostUs = [](int call) { return call >= 2 && call <= 4 ? 40000 : 0; };
  const StoppedCapture result = Record(MonitorRequest(), 300000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 17)));

  // A slot whose successor is due too repeats the last image; the others read the screen.
  // Slot 2 ends at 73333 us: slot 3 repeats, slot 4 reads (until 113333); slot 5 repeats,
  // slot 6 reads (until 153333); slots 7 and 8 repeat, slot 9 reads, slot 10 is on time.
  EXPECT_THAT(preferred_.grabTimesUs,
              ::testing::IsSupersetOf({int64_t{0}, int64_t{16666}, int64_t{33333}, int64_t{73333},
                                       int64_t{113333}, int64_t{153333}, int64_t{166666}}));
  std::vector<int> images;
  for (const WrittenFrame& frame : writer_.frames) {
    images.push_back(frame.image);
  }
  EXPECT_THAT(std::vector<int>(images.begin(), images.begin() + 11),
              ElementsAreArray({1, 2, 3, 3, 4, 4, 5, 5, 5, 6, 7}));
}

TEST_F(PacingTest, AMachineTooSlowForTheRateStillFillsEverySlotAndKeepsUp) {
  // Every grab takes 20 ms, more than the 16.7 ms of a slot at 60 fps.
  preferred_.grabCostUs = [](int) { return int64_t{20000}; };
  const StoppedCapture result = Record(MonitorRequest(), 1000000);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_GE(writer_.frames.size(), 59u);
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, writer_.frames.size() - 1)));
  // No slot is written later than a grab after the next slot was due.
  for (size_t n = 0; n < writer_.frames.size(); ++n) {
    EXPECT_LT(writer_.wallTimesUs[n] - writer_.frames[n].timeUs, FrameIntervalUs(60) + 20000)
        << "slot " << n;
  }
  // Some slots repeat an image to keep up.
  EXPECT_LT(preferred_.grabbedRects.size(), writer_.frames.size());
}

struct SwitchCase {
  const char* name;
  bool fallbackInitSucceeds;
  std::vector<int64_t> slots;  // written slot numbers
  std::string backend;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << c.name;
}

class SourceSwitchTest : public PacingTest, public ::testing::WithParamInterface<SwitchCase> {};

// The preferred source breaks on its fifth grab. The fallback takes over from that very
// slot and for the rest of the recording; the preferred source is never asked again. A
// fallback that cannot be set up ends the video but keeps the frames already written.
TEST_P(SourceSwitchTest, ABrokenPreferredSourceHandsOverToTheFallbackForGood) {
  const SwitchCase c = GetParam();
  preferred_.grab = [](int call) { return call < 4 ? 1 : -1; };
  fallback_.initSucceeds = c.fallbackInitSucceeds;
  std::vector<std::string> backends;
  At(40000, [&] { backends.push_back(engine_.GetStatus().backend); });
  const StoppedCapture result = Record(MonitorRequest(), 200000);

  ASSERT_TRUE(result.ok) << result.error;
  std::vector<int64_t> expected;
  for (const int64_t n : c.slots) {
    expected.push_back(SlotTimeUs(n, 60));
  }
  EXPECT_THAT(FrameTimes(), ElementsAreArray(expected));
  EXPECT_EQ(preferred_.grabbedRects.size(), 5u);
  EXPECT_EQ(fallback_.inits, 1);
  EXPECT_EQ(backends, std::vector<std::string>{"preferred"});
  EXPECT_EQ(result.backend, c.backend);
  EXPECT_EQ(fallback_.releases, 1);
  EXPECT_EQ(preferred_.releases, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, SourceSwitchTest,
    ::testing::Values(SwitchCase{"ready", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "fallback"},
                      SwitchCase{"broken", false, {0, 1, 2, 3}, "preferred"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScreenLossCase {
  const char* name;
  bool preferredInit;
  GrabScript preferredGrab;
  bool fallbackInit;
  GrabScript fallbackGrab;
  std::vector<std::pair<int64_t, int64_t>> slotRanges;  // written slots, first .. last
  std::string backend;
  std::string lastError;  // empty: the recording went on to the stop
  int64_t durationUs;
};

void PrintTo(const ScreenLossCase& c, std::ostream* out) {
  *out << c.name;
}

class ScreenLossTest : public PacingTest, public ::testing::WithParamInterface<ScreenLossCase> {};

// The user stops at 4 s. Where a source still reads the screen the recording goes on to the
// stop; where none does (the fallback cannot be set up, or its reads fail for two seconds)
// the video ends at its last frame, and the stop succeeds with the recording cut there: the
// duration is the frames' end and no cursor event lies past it. The text is in the status
// while the session runs, in the log and in the stop.
TEST_P(ScreenLossTest, TheRecordingEndsWhereTheLastFrameEnds) {
  const ScreenLossCase c = GetParam();
  preferred_.initSucceeds = c.preferredInit;
  preferred_.grab = c.preferredGrab;
  fallback_.initSucceeds = c.fallbackInit;
  fallback_.grab = c.fallbackGrab;
  platform_.hookScript.events = {{100000, 0.1, 0.1, "move", 0},
                                 {499999, 0.2, 0.2, "down", 1},
                                 {500000, 0.3, 0.3, "up", 1},
                                 {3900000, 0.4, 0.4, "move", 0}};
  const StoppedCapture result = Record(MonitorRequest(), 4000000);

  ASSERT_TRUE(result.ok) << result.error;
  std::vector<int64_t> expected;
  for (const auto& [first, last] : c.slotRanges) {
    for (int64_t n = first; n <= last; ++n) {
      expected.push_back(SlotTimeUs(n, 60));
    }
  }
  EXPECT_THAT(FrameTimes(), ElementsAreArray(expected));
  EXPECT_EQ(result.frameCount, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(result.backend, c.backend);
  EXPECT_EQ(result.lastError, c.lastError);
  EXPECT_EQ(result.lastErrorCode, c.lastError.empty() ? "" : "sourceLost");
  EXPECT_EQ(result.durationUs, c.durationUs);
  for (const CursorEvent& event : result.events) {
    EXPECT_LT(event.tUs, result.durationUs);
  }
  EXPECT_EQ(result.events.size(), c.lastError.empty() ? 4u : 2u);
  EXPECT_TRUE(status_before_stop_.isRecording);
  EXPECT_EQ(status_before_stop_.lastError, c.lastError);
  EXPECT_EQ(status_before_stop_.lastErrorCode, result.lastErrorCode);
  EXPECT_EQ(status_before_stop_.backend, c.backend);
  if (!c.lastError.empty()) {
    EXPECT_THAT(platform_.LogLines(), Contains("Error: " + c.lastError));
  }
  EXPECT_EQ(writer_.closes, 1);
  EXPECT_EQ(fallback_.releases, fallback_.inits);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ScreenLossTest,
    ::testing::Values(
        // 30 frames of the preferred source, then the fallback's for the rest.
        ScreenLossCase{"FallbackTakesOver",
                       true,
                       [](int call) { return call < 30 ? 1 : -1; },
                       true,
                       [](int) { return 1; },
                       {{0, 239}},
                       "fallback",
                       "",
                       4000000},
        ScreenLossCase{"FallbackCannotStart",
                       true,
                       [](int call) { return call < 30 ? 1 : -1; },
                       false,
                       [](int) { return 1; },
                       {{0, 29}},
                       "preferred",
                       "source lost（fallback: no fallback）",
                       500000},
        // The fallback recorded from the start; from slot 30 on every read fails.
        ScreenLossCase{"FallbackReadsFailForGood",
                       false,
                       [](int) { return 1; },
                       true,
                       [](int call) { return call < 30 ? 1 : -1; },
                       {{0, 29}},
                       "fallback",
                       "source lost",
                       500000},
        ScreenLossCase{"FallbackTakesOverThenFailsForGood",
                       true,
                       [](int call) { return call < 30 ? 1 : -1; },
                       true,
                       [](int) { return -1; },
                       {{0, 29}},
                       "fallback",
                       "source lost",
                       500000},
        // Reads fail for 1.98 s (119 slots) and come back: only those slots are lost; then
        // again, which shows the count starts over after a read that worked.
        ScreenLossCase{"FallbackReadsComeBackWithinTwoSeconds",
                       false,
                       [](int) { return 1; },
                       true,
                       [](int call) {
                         return (call >= 30 && call < 149) || (call >= 150 && call < 229) ? -1 : 1;
                       },
                       {{0, 29}, {149, 149}, {229, 239}},
                       "fallback",
                       "",
                       4000000}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a frame there is no video to keep: the stop fails with the text, as it does when
// no source can be set up at the start.
TEST_F(PacingTest, ASourceLostBeforeTheFirstFrameFailsTheRecording) {
  preferred_.grab = [](int) { return -1; };
  fallback_.initSucceeds = false;
  const StoppedCapture result = Record(MonitorRequest(), 1000000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "sources failed（preferred；fallback: no fallback）");
  EXPECT_TRUE(result.lastError.empty());
  EXPECT_TRUE(writer_.frames.empty());
  EXPECT_TRUE(status_before_stop_.isRecording);
  EXPECT_EQ(status_before_stop_.lastError, result.error);
  EXPECT_THAT(platform_.LogLines(), Contains("Frame source preferred failed during the recording"));
}

// A video cut short whose file the writer then cannot complete is no recording at all.
TEST_F(PacingTest, AnEarlyEndWhoseFileCannotBeCompletedFailsTheStop) {
  preferred_.grab = [](int call) { return call < 30 ? 1 : -1; };
  fallback_.initSucceeds = false;
  writer_.closeSucceeds = false;
  const StoppedCapture result = Record(MonitorRequest(), 1000000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "finish failed");
  EXPECT_TRUE(result.lastError.empty());
}

TEST_F(PacingTest, AFallbackFromTheStartRecordsUnderItsName) {
  preferred_.initSucceeds = false;
  const StoppedCapture result = Record(MonitorRequest(), 50000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.backend, "fallback");
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 2)));
  EXPECT_TRUE(preferred_.grabbedRects.empty());
  EXPECT_THAT(platform_.LogLines(),
              Contains("CaptureThreadMain started: backend=fallback size=1920x1080 fps=60"));
  EXPECT_THAT(platform_.LogLines(),
              Contains("Frame source preferred could not be set up: no preferred"));
}

struct SetUpFailureCase {
  const char* name;
  bool preferredInit;
  bool fallbackInit;
  std::string openError;
  std::string text;
};

void PrintTo(const SetUpFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class SetUpFailureTest : public PacingTest,
                         public ::testing::WithParamInterface<SetUpFailureCase> {};

// A failed set-up ends the session's recording state at once, stores and logs the text,
// releases whatever was made and writes nothing; Stop reports the text.
TEST_P(SetUpFailureTest, EndsTheRecordingWithTheText) {
  const SetUpFailureCase c = GetParam();
  preferred_.initSucceeds = c.preferredInit;
  fallback_.initSucceeds = c.fallbackInit;
  writer_.openError = c.openError;
  const StoppedCapture result = Record(MonitorRequest(), 1000000);

  EXPECT_FALSE(status_before_stop_.isRecording);
  EXPECT_EQ(status_before_stop_.lastError, c.text);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, c.text);
  EXPECT_TRUE(writer_.frames.empty());
  EXPECT_THAT(platform_.LogLines(), Contains("Error: " + c.text));
  EXPECT_EQ(writer_.closes, writer_.opens);
  EXPECT_EQ(preferred_.releases, 1);
  EXPECT_EQ(fallback_.releases, fallback_.inits);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SetUpFailureTest,
    ::testing::Values(SetUpFailureCase{"NoSource", false, false, "",
                                       "sources failed（preferred: no preferred；fallback: no "
                                       "fallback）"},
                      SetUpFailureCase{"WriterRefuses", true, true, "cannot create the file",
                                       "cannot create the file"},
                      SetUpFailureCase{"WriterRefusesOnFallback", false, true, "no folder",
                                       "no folder"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriterChoiceCase {
  const char* name;
  std::string firstOpenError;
  std::string secondOpenError;
  bool secondAccepts;
  bool secondCloses;
  std::string writer;  // what the status and the stop name; empty: none opened
  std::string error;   // of the stop; empty: it succeeded
};

void PrintTo(const WriterChoiceCase& c, std::ostream* out) {
  *out << c.name;
}

class WriterChoiceTest : public PacingTest, public ::testing::WithParamInterface<WriterChoiceCase> {};

// The second writer is made only when the first cannot open, the file goes to the one that
// opened, the status and the stop name it, and its failures speak of it.
TEST_P(WriterChoiceTest, TheFirstWriterThatOpensWritesAndIsNamed) {
  const WriterChoiceCase c = GetParam();
  writer_.name = "first";
  writer_.openError = c.firstOpenError;
  second_writer_.name = "second";
  second_writer_.openError = c.secondOpenError;
  second_writer_.accepts = [accepts = c.secondAccepts](int) { return accepts; };
  second_writer_.closeSucceeds = c.secondCloses;
  parts_.makeFallbackWriter = [this] { return std::make_unique<FakeWriter>(*this, second_writer_); };
  const StoppedCapture result = Record(MonitorRequest(), 100000);

  EXPECT_EQ(status_before_stop_.writer, c.writer);
  EXPECT_EQ(result.writer, c.writer);
  EXPECT_EQ(result.ok, c.error.empty()) << result.error;
  EXPECT_EQ(result.error, c.error);
  const bool firstOpened = c.firstOpenError.empty();
  EXPECT_EQ(second_writer_.opens, firstOpened ? 0 : 1);
  EXPECT_EQ(writer_.closes, writer_.opens);
  EXPECT_EQ(second_writer_.closes, second_writer_.opens);
  const WriterLog& used = firstOpened ? writer_ : second_writer_;
  if (c.error.empty()) {
    std::vector<int64_t> times;
    for (const WrittenFrame& frame : used.frames) {
      times.push_back(frame.timeUs);
    }
    EXPECT_THAT(times, ElementsAreArray(Slots(0, 5)));
    EXPECT_THAT(platform_.LogLines(), Contains("Video writer: " + c.writer));
  }
  if (!firstOpened) {
    EXPECT_THAT(platform_.LogLines(), Contains("Video writer first could not open: " + c.firstOpenError));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WriterChoiceTest,
    ::testing::Values(
        WriterChoiceCase{"FirstOpens", "", "", true, true, "first", ""},
        WriterChoiceCase{"SecondWhenTheFirstCannotOpen", "no encoder", "", true, true, "second", ""},
        WriterChoiceCase{"NeitherOpens", "no encoder", "no folder", true, true, "",
                         "no folder（first: no encoder）"},
        WriterChoiceCase{"SecondRefusesTheFirstFrame", "no encoder", "", false, true, "second",
                         "second write failed"},
        WriterChoiceCase{"SecondCannotCompleteTheFile", "no encoder", "", true, false, "second",
                         "second finish failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// When neither source can be set up, the user's text keeps each source's own reason, and the
// log has a line for each.
TEST_F(PacingTest, FailedSourcesKeepTheirReasonsInTheLogAndTheError) {
  preferred_.initSucceeds = false;
  fallback_.initSucceeds = false;
  const StoppedCapture result = Record(MonitorRequest(), 1000000);
  EXPECT_EQ(result.error, "sources failed（preferred: no preferred；fallback: no fallback）");
  const std::vector<std::string> lines = platform_.LogLines();
  EXPECT_THAT(lines, Contains("Frame source preferred could not be set up: no preferred"));
  EXPECT_THAT(lines, Contains("Frame source fallback could not be set up: no fallback"));
  EXPECT_THAT(lines, Contains("Error: " + result.error));
}

TEST(WithDetailTest, AddsTheDetailsInFullWidthParentheses) {
  EXPECT_EQ(WithDetail("均失败", {}), "均失败");
  EXPECT_EQ(WithDetail("均失败", {"xshm: 无法连接"}), "均失败（xshm: 无法连接）");
  EXPECT_EQ(WithDetail("均失败", {"xshm: a", "x11"}), "均失败（xshm: a；x11）");
}

TEST_F(PacingTest, ABackendNamedBeforeItsSetUpFailsStaysNamed) {
  preferred_.initSucceeds = false;
  fallback_.initSucceeds = false;
  const StoppedCapture result = Record(MonitorRequest(), 1000000);
  EXPECT_EQ(result.backend, "fallback");
}

struct LoopFailureCase {
  const char* name;
  bool fallbackOnly;  // the preferred source cannot be set up
  GrabScript grab;    // of the active source
  std::function<bool(int)> accepts;
  std::string error;           // what Stop reports; empty: success
  std::vector<int64_t> slots;  // written slot numbers
};

void PrintTo(const LoopFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class LoopFailureTest : public PacingTest, public ::testing::WithParamInterface<LoopFailureCase> {};

// Before the first frame a failure of the fallback's grab or of the writer ends the loop:
// the session goes on reporting a recording with the error until Stop. Once a frame exists
// the same failures only lose their slot.
TEST_P(LoopFailureTest, IsFatalOnlyBeforeTheFirstFrame) {
  const LoopFailureCase c = GetParam();
  preferred_.initSucceeds = !c.fallbackOnly;
  (c.fallbackOnly ? fallback_ : preferred_).grab = c.grab;
  writer_.accepts = c.accepts;
  const StoppedCapture result = Record(MonitorRequest(), 200000);

  std::vector<int64_t> expected;
  for (const int64_t n : c.slots) {
    expected.push_back(SlotTimeUs(n, 60));
  }
  EXPECT_THAT(FrameTimes(), ElementsAreArray(expected));
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.ok, c.error.empty());
  if (!c.error.empty()) {
    EXPECT_TRUE(status_before_stop_.isRecording);
    EXPECT_EQ(status_before_stop_.lastError, c.error);
    EXPECT_THAT(platform_.LogLines(), Contains("Error: " + c.error));
  }
  EXPECT_EQ(writer_.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, LoopFailureTest,
                         ::testing::Values(LoopFailureCase{"FallbackGrabFailsFirst",
                                                           true,
                                                           [](int) { return -1; },
                                                           [](int) { return true; },
                                                           "fallback grab failed",
                                                           {}},
                                           LoopFailureCase{
                                               "FallbackGrabFailsLater",
                                               true,
                                               [](int call) { return call == 5 ? -1 : 1; },
                                               [](int) { return true; },
                                               "",
                                               {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}},
                                           LoopFailureCase{"WriterRefusesTheFirstFrame",
                                                           false,
                                                           [](int) { return 1; },
                                                           [](int) { return false; },
                                                           "write failed",
                                                           {}},
                                           LoopFailureCase{"WriterRefusesTheTenthFrame",
                                                           false,
                                                           [](int) { return 1; },
                                                           [](int call) { return call != 9; },
                                                           "",
                                                           {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacingTest, AFileTheWriterCannotCompleteIsReportedInsteadOfSuccess) {
  writer_.closeSucceeds = false;
  const StoppedCapture result = Record(MonitorRequest(), 100000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "finish failed");
  EXPECT_THAT(platform_.LogLines(), Contains("Error: finish failed"));
}

TEST_F(PacingTest, AnEarlierErrorStaysTheOneReportedWhenTheFileCannotBeCompleted) {
  writer_.closeSucceeds = false;
  writer_.accepts = [](int) { return false; };
  const StoppedCapture result = Record(MonitorRequest(), 100000);
  EXPECT_EQ(result.error, "write failed");
}

struct FileFailureCase {
  const char* name;
  int fileFailsAtCall;  // -1: every write reaches the file
  bool closeSucceeds;
  int64_t keptEndUs;
  bool sourceLostAt1s;    // the screen can no longer be read after one second
  int writeCalls;         // how many frames the loop handed to the writer
  std::string error;      // what Stop fails with; empty: it succeeds
  std::string lastError;  // what a successful Stop reports
  int64_t durationUs;     // of a successful Stop
  size_t events;          // of the four, those before the end
};

void PrintTo(const FileFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class FileFailureTest : public PacingTest, public ::testing::WithParamInterface<FileFailureCase> {};

// The user stops at 4 s. A file that refuses data (a full disk) ends the video at once: no
// more frames are encoded into it, the status shows the text while the session runs, and the
// stop keeps what the writer could keep on disk, with the duration and the cursor track cut
// where that part ends. Only a file of which nothing plays fails the stop.
TEST_P(FileFailureTest, KeepsWhatReachedTheDisk) {
  const FileFailureCase c = GetParam();
  writer_.fileFailsAtCall = c.fileFailsAtCall;
  writer_.closeSucceeds = c.closeSucceeds;
  writer_.keptEndUs = c.keptEndUs;
  if (c.sourceLostAt1s) {
    preferred_.grab = [](int call) { return call < 60 ? 1 : -1; };
    fallback_.initSucceeds = false;
  }
  platform_.hookScript.events = {{100000, 0.1, 0.1, "move", 0},
                                 {499999, 0.2, 0.2, "down", 1},
                                 {1200000, 0.3, 0.3, "up", 1},
                                 {3900000, 0.4, 0.4, "move", 0}};
  const StoppedCapture result = Record(MonitorRequest(), 4000000);

  EXPECT_EQ(writer_.writeCalls, c.writeCalls);
  EXPECT_EQ(writer_.closes, 1);
  EXPECT_EQ(result.error, c.error);
  ASSERT_EQ(result.ok, c.error.empty());
  if (c.error.empty()) {
    EXPECT_EQ(result.lastError, c.lastError);
    // The kind goes with the text that stays.
    EXPECT_EQ(result.lastErrorCode, c.sourceLostAt1s ? "sourceLost" : "fileFailed");
    EXPECT_EQ(result.durationUs, c.durationUs);
    EXPECT_EQ(result.events.size(), c.events);
    for (const CursorEvent& event : result.events) {
      EXPECT_LT(event.tUs, result.durationUs);
    }
  }
  if (c.fileFailsAtCall >= 0) {
    // The session runs on, as the user sees it, with the text (or the failure it led to).
    EXPECT_TRUE(status_before_stop_.isRecording);
    EXPECT_EQ(status_before_stop_.lastError, c.error.empty() ? "file failed" : c.error);
    EXPECT_THAT(platform_.LogLines(), Contains("Error: file failed"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FileFailureTest,
    ::testing::Values(
        // The disk fills at 2 s; the last whole part on disk ends at 1 s.
        FileFailureCase{"DiskFullKeepsTheWholePartsOnDisk", 120, false, 1000000, false, 121, "",
                        "file failed", 1000000, 2},
        // The refused frame was the first not on disk.
        FileFailureCase{"DiskFullWithEverythingBeforeOnDisk", 120, false, 2000000, false, 121, "",
                        "file failed", 2000000, 3},
        FileFailureCase{"DiskFullWithNothingThatPlays", 120, false, -1, false, 121, "finish failed",
                        "", 0, 0},
        // Every frame went in, but the end of the file did not fit.
        FileFailureCase{"OnlyTheEndDoesNotFit", -1, false, 3500000, false, 240, "", "file failed",
                        3500000, 3},
        // The video had ended earlier for another reason: that end and text stay.
        FileFailureCase{"AnEarlierEndStays", -1, false, 3500000, true, 60, "",
                        "source lost（fallback: no fallback）", 1000000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The cursor journal is marked at least every half second of real time, paused or not, each
// mark with the session time and the frames written by then; the last mark is the stop's.
TEST_F(PacingTest, TheJournalIsMarkedTwiceASecondWithTheTimeAndTheFramesWritten) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("veltrano-marks-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  CaptureRequest request = MonitorRequest();
  request.outputVideoPath = folder / "recording.mp4";
  At(1000000, [this] { EXPECT_TRUE(engine_.Pause()); });
  At(2000000, [this] { EXPECT_TRUE(engine_.Resume()); });
  const StoppedCapture result = Record(request, 3500000);
  ASSERT_TRUE(result.ok) << result.error;

  std::vector<std::pair<int64_t, int64_t>> marks;
  {
    // Closed before the folder goes: Windows cannot delete a file that is open.
    std::ifstream journal(folder / "cursor.journal");
    for (std::string line; std::getline(journal, line);) {
      std::istringstream fields(line);
      std::string kind;
      int64_t timeUs = 0, frames = 0;
      if (fields >> kind >> timeUs >> frames && kind == "M") {
        marks.emplace_back(timeUs, frames);
      }
    }
  }
  std::filesystem::remove_all(folder);
  // 3.5 s of real time: a mark at 0.5, 1.0 ... 3.0 s, and the stop's.
  ASSERT_GE(marks.size(), 7u);
  EXPECT_EQ(marks.back(), std::make_pair(result.durationUs, result.frameCount));
  for (size_t i = 0; i + 1 < marks.size(); ++i) {
    const auto [timeUs, frames] = marks[i];
    if (i > 0) {
      EXPECT_GE(timeUs, marks[i - 1].first);
    }
    // Never more frames than slots due by then, and no fewer than were due a paused turn
    // (30 ms) before: a resumed loop marks before it writes the slots due meanwhile.
    const int64_t due = timeUs * 60 / 1000000 + 1;
    const int64_t dueTurnBefore = (timeUs - 30000) * 60 / 1000000 + 1;
    EXPECT_LE(frames, due) << "mark " << i << " at " << timeUs;
    EXPECT_GE(frames, dueTurnBefore - 1) << "mark " << i << " at " << timeUs;
  }
}

TEST_F(PacingTest, APauseAddsNoFramesAndTheTimesGoOnWhereTheyStopped) {
  At(500000, [this] { EXPECT_TRUE(engine_.Pause()); });
  At(2500000, [this] { EXPECT_TRUE(engine_.Resume()); });
  const StoppedCapture result = Record(MonitorRequest(), 3500000);
  ASSERT_TRUE(result.ok) << result.error;

  // 1.5 s of session time: slots 0 to 89; slot 90 would be due at the stop.
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 89)));
  for (const int64_t wallUs : writer_.wallTimesUs) {
    EXPECT_TRUE(wallUs <= 500000 || wallUs >= 2500000) << "written while paused at " << wallUs;
  }
  EXPECT_EQ(result.durationUs, 1500000);
  // While paused the loop only sleeps, 30 ms at a time.
  const size_t grabs = preferred_.grabbedRects.size();
  EXPECT_EQ(grabs, writer_.frames.size());
}

TEST_F(PacingTest, AStopWhilePausedEndsTheLoopAfterTheCurrentSleep) {
  At(100000, [this] { EXPECT_TRUE(engine_.Pause()); });
  const StoppedCapture result = Record(MonitorRequest(), 1000000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 5)));
  EXPECT_EQ(result.durationUs, 100000);
  EXPECT_EQ(sleeps_, sleeps_at_stop_) << "slept again after the stop request";
}

struct FollowCase {
  const char* name;
  Rect startWindow;
  std::optional<Rect> movedWindow;  // nothing: the window becomes unusable (minimised)
  std::optional<Rect> bounds;       // the preferred source's monitor; nothing: none found
  Rect firstRect;                   // the area recorded before the move
  Rect expectedRect;                // the area recorded after the move
};

void PrintTo(const FollowCase& c, std::ostream* out) {
  *out << c.name;
}

class WindowFollowTest : public PacingTest, public ::testing::WithParamInterface<FollowCase> {};

// The recorded area keeps its size and moves with the window, clamped into the bounds of
// the source's monitor: right and bottom limits first, so an area that does not fit stays
// at the far limit.
TEST_P(WindowFollowTest, TheAreaFollowsTheWindowWithinTheBounds) {
  const FollowCase c = GetParam();
  platform_.windows[kWindowId] = {c.startWindow, true, kMonitorId};
  preferred_.initBounds = c.bounds;
  // Without a monitor the preferred source fails, and the fallback reports no bounds.
  preferred_.initSucceeds = c.bounds.has_value();
  At(100000, [&] {
    if (c.movedWindow) {
      platform_.windows[kWindowId].rect = *c.movedWindow;
    } else {
      platform_.windows[kWindowId].usable = false;
    }
  });
  const StoppedCapture result = Record(WindowRequest(), 200000);
  ASSERT_TRUE(result.ok) << result.error;

  const std::vector<Rect>& rects = c.bounds ? preferred_.grabbedRects : fallback_.grabbedRects;
  ASSERT_FALSE(rects.empty());
  EXPECT_EQ(rects.front(), c.firstRect);
  EXPECT_EQ(rects.back(), c.expectedRect);
  EXPECT_EQ(engine_.CaptureRect(), c.expectedRect);
}

INSTANTIATE_TEST_SUITE_P(Moves, WindowFollowTest,
                         ::testing::Values(FollowCase{"DraggedRight",
                                                      {100, 100, 420, 340},
                                                      Rect{200, 100, 520, 340},
                                                      kMonitor,
                                                      {100, 100, 420, 340},
                                                      {200, 100, 520, 340}},
                                           FollowCase{"PastTheRightEdge",
                                                      {100, 100, 420, 340},
                                                      Rect{1800, 100, 2120, 340},
                                                      kMonitor,
                                                      {100, 100, 420, 340},
                                                      {1600, 100, 1920, 340}},
                                           FollowCase{"PastTheBottomEdge",
                                                      {100, 100, 420, 340},
                                                      Rect{300, 1000, 620, 1240},
                                                      kMonitor,
                                                      {100, 100, 420, 340},
                                                      {300, 840, 620, 1080}},
                                           FollowCase{"PastTheTopLeftCorner",
                                                      {100, 100, 420, 340},
                                                      Rect{-50, -30, 270, 210},
                                                      kMonitor,
                                                      {100, 100, 420, 340},
                                                      {0, 0, 320, 240}},
                                           FollowCase{"Minimised",
                                                      {100, 100, 420, 340},
                                                      std::nullopt,
                                                      kMonitor,
                                                      {100, 100, 420, 340},
                                                      {100, 100, 420, 340}},
                                           // Without a monitor from the preferred source the bounds
                                           // are the start rectangle: the area cannot move.
                                           FollowCase{"NoBounds",
                                                      {100, 100, 420, 340},
                                                      Rect{200, 150, 520, 390},
                                                      std::nullopt,
                                                      {100, 100, 420, 340},
                                                      {100, 100, 420, 340}},
                                           // A monitor narrower than the area: the right limit (300
                                           // - 320) wins over the left one, from the first slot on.
                                           FollowCase{"BoundsNarrowerThanTheArea",
                                                      {0, 100, 320, 340},
                                                      Rect{-10, 100, 310, 340},
                                                      Rect{0, 0, 300, 1080},
                                                      {-20, 100, 300, 340},
                                                      {-20, 100, 300, 340}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacingTest, AMonitorTargetNeverMoves) {
  platform_.windows[kMonitorId] = {{500, 500, 900, 900}, true, kMonitorId};
  CaptureRequest request = MonitorRequest();
  request.targetId = kMonitorId;
  const StoppedCapture result = Record(request, 100000);
  ASSERT_TRUE(result.ok) << result.error;
  for (const Rect& rect : preferred_.grabbedRects) {
    EXPECT_EQ(rect, kMonitor);
  }
}

// ---- Sound ---------------------------------------------------------------------------

// What a fake sound source is to do and what it saw.
struct SoundLog {
  AudioSourceState startState = AudioSourceState::kCapturing;
  std::string deviceId;
  std::string detail;
  float peak = 0.25F;
  // Stop hands over this last block first (as a device gives up what it still holds), when
  // not 0: 10 ms of this value.
  float heardAtStop = 0.0F;

  bool started = false;
  AudioSourceRequest request;
  int64_t timelineStartNs = 0;
  int stops = 0;
};

// A source whose sound comes when the test says, stamped as a real source stamps it: a run
// heard now was captured over the time just before now.
class FakeSoundSource final : public AudioSource {
 public:
  FakeSoundSource(SoundLog& log, std::function<int64_t()> nowNs)
      : log_(log), now_ns_(std::move(nowNs)) {}

  AudioSourceState Start(const AudioSourceRequest& request, const SessionTimeline& timeline,
                         AudioBlockSink sink) override {
    log_.started = true;
    log_.request = request;
    log_.timelineStartNs = timeline.StartNs();
    stamper_ = std::make_unique<AudioStamper>(timeline);
    sink_ = std::move(sink);
    state_ = log_.startState;
    return state_;
  }
  void Stop() override {
    ++log_.stops;
    if (state_ == AudioSourceState::kCapturing) {
      if (log_.heardAtStop != 0.0F) {
        Hear(log_.heardAtStop, 480);
      }
      state_ = AudioSourceState::kIdle;
    }
    sink_ = nullptr;
  }
  AudioSourceState State() const override { return state_; }
  std::string Detail() const override { return IsAudioFault(state_) ? log_.detail : std::string(); }
  std::string DeviceId() const override { return log_.deviceId; }
  float TakePeak() override { return std::exchange(log_.peak, 0.0F); }

  // `frames` frames of `value`, the last of them captured now.
  void Hear(float value, int64_t frames) {
    if (state_ != AudioSourceState::kCapturing || !sink_) {
      return;
    }
    const std::vector<float> samples(static_cast<size_t>(frames) * kAudioChannels, value);
    const int64_t firstNs = now_ns_() - frames * 1000000000 / kAudioSampleRate;
    for (AudioBlock& block : stamper_->Stamp(firstNs, samples)) {
      sink_(std::move(block));
    }
  }
  void Fail(AudioSourceState state) { state_ = state; }

 private:
  SoundLog& log_;
  std::function<int64_t()> now_ns_;
  std::unique_ptr<AudioStamper> stamper_;
  AudioBlockSink sink_;
  std::atomic<AudioSourceState> state_{AudioSourceState::kIdle};
};

class SoundTest : public PacingTest {
 protected:
  SoundTest() {
    microphone_log_.deviceId = "usb-mic";
    system_log_.deviceId = "speakers.monitor";
    system_log_.peak = 0.5F;
    make_audio_source_ = [this](AudioSourceKind kind) -> std::unique_ptr<AudioSource> {
      const bool microphone = kind == AudioSourceKind::kMicrophone;
      auto source = std::make_unique<FakeSoundSource>(microphone ? microphone_log_ : system_log_,
                                                      [this] { return NowNs(); });
      (microphone ? microphone_ : system_) = source.get();
      return source;
    };
  }

  // The fake counter runs at 10 MHz: 100 ns a tick.
  int64_t NowNs() const { return platform_.counter.load() * 100; }

  static CaptureRequest SoundRequest(bool microphone, bool system) {
    CaptureRequest request = MonitorRequest();
    request.audio.microphone = microphone;
    request.audio.microphoneId = microphone ? "usb-mic" : "";
    request.audio.systemAudio = system;
    return request;
  }

  std::vector<WriterLog::Sound> SoundOf(int32_t track) const {
    std::vector<WriterLog::Sound> sound;
    std::copy_if(writer_.sound.begin(), writer_.sound.end(), std::back_inserter(sound),
                 [track](const WriterLog::Sound& block) { return block.track == track; });
    return sound;
  }

  SoundLog microphone_log_;
  SoundLog system_log_;
  FakeSoundSource* microphone_ = nullptr;
  FakeSoundSource* system_ = nullptr;
};

TEST_F(SoundTest, EachSourceRecordsOnItsOwnTrackAtTheTimeItHeardTheSound) {
  const int64_t startNs = NowNs();
  At(200000, [this] {
    microphone_->Hear(0.1F, 480);
    system_->Hear(0.2F, 480);
  });
  At(600000, [this] { microphone_->Hear(0.3F, 480); });
  microphone_log_.heardAtStop = 0.4F;
  const StoppedCapture result = Record(SoundRequest(true, true), 1000000);
  ASSERT_TRUE(result.ok) << result.error;

  EXPECT_EQ(microphone_log_.timelineStartNs, startNs) << "session time 0 is the start";
  EXPECT_EQ(system_log_.timelineStartNs, startNs);
  EXPECT_EQ(microphone_log_.request.kind, AudioSourceKind::kMicrophone);
  EXPECT_EQ(microphone_log_.request.deviceId, "usb-mic");
  EXPECT_EQ(system_log_.request.kind, AudioSourceKind::kSystem);
  EXPECT_EQ(system_log_.request.deviceId, "");

  EXPECT_EQ(writer_.audioTracksAsked, 2);
  // 10 ms each, heard 10 ms before the moment they came; the last one came with the stop and
  // still went into the file.
  EXPECT_THAT(SoundOf(0),
              ElementsAreArray(std::vector<WriterLog::Sound>{
                  {0, 190000, 480, 0.1F}, {0, 590000, 480, 0.3F}, {0, 990000, 480, 0.4F}}));
  EXPECT_THAT(SoundOf(1), ElementsAreArray(std::vector<WriterLog::Sound>{{1, 190000, 480, 0.2F}}));

  EXPECT_THAT(status_before_stop_.audio,
              ElementsAreArray(std::vector<AudioSourceStatus>{{"microphone", "capturing", 0.25},
                                                              {"system", "capturing", 0.5}}));
  EXPECT_THAT(result.audioTracks, ElementsAreArray(std::vector<RecordedAudioTrack>{
                                      {"microphone", 1, "usb-mic", "idle", ""},
                                      {"system", 2, "speakers.monitor", "idle", ""}}));
  EXPECT_EQ(microphone_log_.stops, 1);
  EXPECT_EQ(system_log_.stops, 1);
}

TEST_F(SoundTest, SoundHeardWhilePausedIsLeftOutAndLaterSoundFollowsThePause) {
  At(500000, [this] { EXPECT_TRUE(engine_.Pause()); });
  At(1500000, [this] { microphone_->Hear(0.5F, 480); });
  At(2500000, [this] { EXPECT_TRUE(engine_.Resume()); });
  At(3000000, [this] { microphone_->Hear(0.6F, 480); });
  const StoppedCapture result = Record(SoundRequest(true, false), 3500000);
  ASSERT_TRUE(result.ok) << result.error;
  // Wall 3.0 s is session 1.0 s: the two paused seconds are left out, as for the video.
  EXPECT_THAT(SoundOf(0), ElementsAreArray(std::vector<WriterLog::Sound>{{0, 990000, 480, 0.6F}}));
}

struct SoundStartCase {
  const char* name;
  bool microphone;
  AudioSourceState microphoneStart;
  bool system;
  AudioSourceState systemStart;
  int32_t tracksAsked;  // -1: the writer is not asked
  std::vector<RecordedAudioTrack> tracks;
};

void PrintTo(const SoundStartCase& c, std::ostream* out) {
  *out << c.name;
}

class SoundStartTest : public SoundTest, public ::testing::WithParamInterface<SoundStartCase> {};

// A source that cannot capture at the start has no track; the others are numbered after the
// video in the order microphone, system. Sound never fails the video.
TEST_P(SoundStartTest, TracksAreTheSourcesThatCapture) {
  const SoundStartCase& c = GetParam();
  microphone_log_.startState = c.microphoneStart;
  microphone_log_.detail = "no such source";
  system_log_.startState = c.systemStart;
  system_log_.detail = "connection refused";
  At(300000, [this] {
    if (microphone_ != nullptr) {
      microphone_->Hear(0.1F, 480);
    }
    if (system_ != nullptr) {
      system_->Hear(0.2F, 480);
    }
  });
  const StoppedCapture result = Record(SoundRequest(c.microphone, c.system), 500000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 29)));
  EXPECT_EQ(writer_.audioTracksAsked, c.tracksAsked);
  EXPECT_THAT(result.audioTracks, ElementsAreArray(c.tracks));
  for (const RecordedAudioTrack& track : c.tracks) {
    const float value = track.kind == "microphone" ? 0.1F : 0.2F;
    const std::vector<WriterLog::Sound> written = SoundOf(track.stream - 1);
    if (track.stream < 0) {
      continue;
    }
    EXPECT_THAT(written, ElementsAreArray(
                             std::vector<WriterLog::Sound>{{track.stream - 1, 290000, 480, value}}))
        << track.kind;
  }
  EXPECT_EQ(writer_.sound.size(), static_cast<size_t>(std::max(c.tracksAsked, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SoundStartTest,
    ::testing::Values(SoundStartCase{"Both",
                                     true,
                                     AudioSourceState::kCapturing,
                                     true,
                                     AudioSourceState::kCapturing,
                                     2,
                                     {{"microphone", 1, "usb-mic", "idle", ""},
                                      {"system", 2, "speakers.monitor", "idle", ""}}},
                      SoundStartCase{"MicrophoneMissing",
                                     true,
                                     AudioSourceState::kNoDevice,
                                     true,
                                     AudioSourceState::kCapturing,
                                     1,
                                     {{"microphone", -1, "usb-mic", "noDevice", "no such source"},
                                      {"system", 1, "speakers.monitor", "idle", ""}}},
                      SoundStartCase{"SystemAlone",
                                     false,
                                     AudioSourceState::kCapturing,
                                     true,
                                     AudioSourceState::kCapturing,
                                     1,
                                     {{"system", 1, "speakers.monitor", "idle", ""}}},
                      SoundStartCase{"MicrophoneAlone",
                                     true,
                                     AudioSourceState::kCapturing,
                                     false,
                                     AudioSourceState::kCapturing,
                                     1,
                                     {{"microphone", 1, "usb-mic", "idle", ""}}},
                      SoundStartCase{
                          "NoServer",
                          true,
                          AudioSourceState::kServerUnavailable,
                          true,
                          AudioSourceState::kServerUnavailable,
                          -1,
                          {{"microphone", -1, "usb-mic", "serverUnavailable", "no such source"},
                           {"system", -1, "speakers.monitor", "serverUnavailable",
                            "connection refused"}}},
                      SoundStartCase{"NoSoundAsked",
                                     false,
                                     AudioSourceState::kCapturing,
                                     false,
                                     AudioSourceState::kCapturing,
                                     -1,
                                     {}}),
    [](const ::testing::TestParamInfo<SoundStartCase>& info) { return info.param.name; });

TEST_F(SoundTest, AMicrophoneUnpluggedMidwayKeepsItsTrackAndTheRestRecordsOn) {
  microphone_log_.detail = "source removed";
  At(200000, [this] { microphone_->Hear(0.1F, 480); });
  At(400000, [this] { microphone_->Fail(AudioSourceState::kDeviceGone); });
  At(600000, [this] {
    microphone_->Hear(0.3F, 480);  // nothing comes from a device that is gone
    system_->Hear(0.2F, 480);
  });
  const StoppedCapture result = Record(SoundRequest(true, true), 1000000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 59)));
  EXPECT_THAT(status_before_stop_.audio,
              ElementsAreArray(std::vector<AudioSourceStatus>{{"microphone", "deviceGone", 0.25},
                                                              {"system", "capturing", 0.5}}));
  EXPECT_THAT(SoundOf(0), ElementsAreArray(std::vector<WriterLog::Sound>{{0, 190000, 480, 0.1F}}));
  EXPECT_THAT(SoundOf(1), ElementsAreArray(std::vector<WriterLog::Sound>{{1, 590000, 480, 0.2F}}));
  EXPECT_THAT(result.audioTracks, ElementsAreArray(std::vector<RecordedAudioTrack>{
                                      {"microphone", 1, "usb-mic", "deviceGone", "source removed"},
                                      {"system", 2, "speakers.monitor", "idle", ""}}));
}

TEST_F(SoundTest, AWriterWithoutSoundRecordsTheVideoAlone) {
  writer_.takesSound = false;
  At(200000, [this] { microphone_->Hear(0.1F, 480); });
  const StoppedCapture result = Record(SoundRequest(true, false), 500000);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_THAT(FrameTimes(), ElementsAreArray(Slots(0, 29)));
  EXPECT_EQ(writer_.audioTracksAsked, 1);
  EXPECT_TRUE(writer_.sound.empty());
  EXPECT_THAT(
      result.audioTracks,
      ElementsAreArray(std::vector<RecordedAudioTrack>{{"microphone", -1, "usb-mic", "idle", ""}}));
  EXPECT_THAT(platform_.LogLines(),
              Contains("Video writer fake writes no sound; the video is recorded alone"));
}

// A capture loop held up for seconds (a grab that hangs) finds only the newest few seconds
// of each source's sound waiting: the queue dropped the oldest.
TEST_F(SoundTest, AQueueTheLoopDoesNotDrainKeepsOnlyTheNewestSound) {
  preferred_.grabCostUs = [](int call) { return call == 0 ? int64_t{6500000} : int64_t{0}; };
  for (int second = 1; second <= 6; ++second) {
    At(second * int64_t{1000000},
       [this, second] { microphone_->Hear(static_cast<float>(second) / 10.0F, kAudioSampleRate); });
  }
  const StoppedCapture result = Record(SoundRequest(true, false), 7000000);
  ASSERT_TRUE(result.ok) << result.error;
  int64_t writtenFrames = 0;
  for (const WriterLog::Sound& block : SoundOf(0)) {
    writtenFrames += block.frames;
  }
  EXPECT_LE(writtenFrames * 1000000 / kAudioSampleRate, CaptureEngine::kAudioQueueLimitUs);
  EXPECT_GE(writtenFrames * 1000000 / kAudioSampleRate,
            CaptureEngine::kAudioQueueLimitUs - 1000000);
  ASSERT_FALSE(SoundOf(0).empty());
  EXPECT_FLOAT_EQ(SoundOf(0).back().first, 0.6F) << "the newest sound stays";
  EXPECT_GT(SoundOf(0).front().first, 0.15F) << "the oldest sound went";
  EXPECT_THAT(platform_.LogLines(),
              Contains("Sound of microphone waited too long to be written; the oldest is dropped"));
}

}  // namespace
}  // namespace veltrano::capture
