// The PulseAudio sources against a real server the test starts itself (pulse_test_server.h):
// a tone played into an output or fed to the virtual microphone comes back at the time it
// was played, on the session's stream time; the peak level of a known tone; the inputs it
// lists; and a server or device that is missing or goes away becomes a state, never a hang.
#include "host/capture/audio/pulse_audio_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/audio/session_timeline.h"
#include "host/capture/monotonic_clock.h"
#include "tests/host/capture/audio/pulse_test_server.h"

namespace veltrano::capture {
namespace {

using testing::PulseTestServer;

// Collects what a source delivers.
class BlockCollector {
 public:
  // The returned sink captures this collector by pointer, so the collector must outlive every
  // source it is handed to; each test stops its sources before its collectors go out of scope. The
  // mutex lets the test poll Count and the onset helpers while blocks are still being pushed.
  AudioBlockSink Sink() {
    return [this](AudioBlock&& block) {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
    };
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }
  // Stream time just after the last frame louder than `threshold`, or -1.
  int64_t EndUs(float threshold) const {
    std::lock_guard lock(mutex_);
    int64_t end = -1;
    for (const AudioBlock& block : blocks_) {
      for (size_t i = 0; i < block.samples.size(); ++i) {
        if (std::fabs(block.samples[i]) > threshold) {
          // Adding 1 moves from the start of the loud frame to the instant just after it. For
          // example, with stereo samples at 48 kHz, sample index 5 is frame 2, so the end is frame
          // 3, and 3 * 1000000 / 48000 gives 62 µs after startUs, truncated by integer division.
          const int64_t frame = static_cast<int64_t>(i) / kAudioChannels + 1;
          // Every loud sample overwrites `end`, so after both loops it holds the last loud frame
          // across all blocks, in the order they were delivered.
          end = block.startUs + frame * 1000000 / kAudioSampleRate;
        }
      }
    }
    return end;
  }
  // Stream time of the first frame louder than `threshold`, or -1.
  int64_t OnsetUs(float threshold) const {
    std::lock_guard lock(mutex_);
    for (const AudioBlock& block : blocks_) {
      for (size_t i = 0; i < block.samples.size(); ++i) {
        if (std::fabs(block.samples[i]) > threshold) {
          // There is no +1 here, unlike EndUs: the onset is the start of the first loud frame.
          // Both channels of a frame map to the same instant.
          const int64_t frame = static_cast<int64_t>(i) / kAudioChannels;
          return block.startUs + frame * 1000000 / kAudioSampleRate;
        }
      }
    }
    return -1;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AudioBlock> blocks_;
};

// The predicate is polled every 10 ms. It is checked before the deadline is, so a predicate that
// turns true just at the limit still counts. The wait can overrun the limit by up to one sleep.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class PulseAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT failing in SetUp skips the test body, so no case runs against a server that never
    // listed its three inputs. The server's log is attached to explain why.
    ASSERT_TRUE(server_.Ready()) << "the test's PulseAudio server did not start:\n"
                                 << server_.Log();
  }
  PulseTestServer server_;
};

struct ToneCase {
  std::string name;
  AudioSourceKind kind;
  std::string deviceId;  // what the request asks for
  std::string playInto;  // the output the tone is played into
  std::string expectedDevice;
};

TEST_F(PulseAudioSourceTest, AToneComesBackAtTheStreamTimeItWasPlayedWithItsPeakLevel) {
  const std::vector<ToneCase> cases = {
      {"system audio, default output", AudioSourceKind::kSystem, "", "out", "out.monitor"},
      {"microphone, default input", AudioSourceKind::kMicrophone, "", "mic_feed", "virtmic"},
      {"microphone, chosen", AudioSourceKind::kMicrophone, "virtmic", "mic_feed", "virtmic"},
      {"system audio, chosen monitor", AudioSourceKind::kSystem, "mic_feed.monitor", "mic_feed",
       "mic_feed.monitor"},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The session began a while ago and was paused for 300 ms since: the tone's stream time
    // leaves the pause out.
    const int64_t startNs = MonotonicClockNow() - 1000000000;
    SessionTimeline timeline(startNs);
    timeline.Pause(startNs + 200000000);
    timeline.Resume(startNs + 500000000);
    BlockCollector collector;
    PulseAudioSource source;
    AudioSourceRequest request;
    request.kind = c.kind;
    request.deviceId = c.deviceId;
    request.server = server_.Address();
    // The source's sink and the timeline stay valid until Stop, since the collector and the
    // timeline outlive the source within this iteration.
    ASSERT_EQ(source.Start(request, timeline, collector.Sink()), AudioSourceState::kCapturing)
        << source.Detail();
    EXPECT_EQ(source.DeviceId(), c.expectedDevice);

    std::string error;
    // This call blocks until the player has drained, so the tone has been played by the time it
    // returns. The 100 ms sleep then leaves time for the last captured blocks to be delivered.
    const int64_t onsetNs = testing::PlayToneAfterSilence(server_.Address(), c.playInto,
                                                          testing::Tone(300, 0.5f), error);
    ASSERT_GE(onsetNs, 0) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The peak is read while the source is still capturing. This read also resets the meter, which
    // the check at the end of the case relies on.
    const float peak = source.TakePeak();
    source.Stop();
    EXPECT_EQ(source.State(), AudioSourceState::kIdle);

    // Worked example: a tone whose onset is 1.6 s after startNs gives 1,600,000 − 300,000 =
    // 1,300,000 µs of stream time.
    const int64_t expectedUs = (onsetNs - startNs) / 1000 - 300000;
    // A 0.5 sine starting at phase 0 passes 0.1 once sin exceeds 0.2, about 32 µs (two frames) in.
    // The threshold therefore adds almost nothing to the 20 ms tolerance.
    const int64_t onsetUs = collector.OnsetUs(0.1f);
    ASSERT_GE(onsetUs, 0) << "the tone never arrived";
    EXPECT_NEAR(static_cast<double>(onsetUs), static_cast<double>(expectedUs), 20000.0);
    // The null devices run at 48 kHz with 16-bit samples, so nothing is resampled: the peak
    // is the tone's amplitude to within the 16-bit rounding.
    EXPECT_NEAR(peak, 0.5f, 0.005f);
    // Read and reset: nothing was played since.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_LT(source.TakePeak(), 0.01f);
  }
}

TEST_F(PulseAudioSourceTest, APauseWhileAToneIsCapturedCutsItsLengthOnTheStream) {
  struct PauseCase {
    std::string name;
    // A value of -1 means no pause is taken; otherwise the pause starts this many milliseconds
    // after the tone's onset.
    int64_t pauseFromMs;  // after the tone's onset; -1: no pause
    int64_t pauseMs;
    // This is the audible length on the stream, the tone's length minus the pause: 400 − 150 = 250
    // ms.
    int64_t expectedLengthMs;
  };
  const std::vector<PauseCase> cases = {
      {"no pause", -1, 0, 400},
      {"150 ms paused inside the tone", 100, 150, 250},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no earlier pause here, so the onset's stream time is simply the elapsed time since
    // startNs.
    const int64_t startNs = MonotonicClockNow();
    SessionTimeline timeline(startNs);
    BlockCollector collector;
    PulseAudioSource source;
    AudioSourceRequest request;
    request.kind = AudioSourceKind::kSystem;
    request.server = server_.Address();
    ASSERT_EQ(source.Start(request, timeline, collector.Sink()), AudioSourceState::kCapturing)
        << source.Detail();
    std::string error;
    // The pause is set ahead for instants the tone will be playing at: the timeline places
    // frames by when they were captured, whenever they arrive.
    const int64_t onsetNs = testing::PlayToneAfterSilence(
        server_.Address(), "out", testing::Tone(400, 0.5f), error, [&](int64_t onset) {
          if (c.pauseFromMs >= 0) {
            // The callback runs before the tone is written, so both instants lie in the future.
            // The timeline must already accept a pause set ahead of time for frames that have not
            // been captured yet.
            timeline.Pause(onset + c.pauseFromMs * 1000000);
            timeline.Resume(onset + (c.pauseFromMs + c.pauseMs) * 1000000);
          }
        });
    ASSERT_GE(onsetNs, 0) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.Stop();
    const int64_t onsetUs = collector.OnsetUs(0.1f);
    // EndUs marks the end of the last loud frame, so endUs − onsetUs is the loud stretch after the
    // pause has been cut out. Quiet zero crossings at either edge stay well within 20 ms.
    const int64_t endUs = collector.EndUs(0.1f);
    ASSERT_GE(onsetUs, 0) << "the tone never arrived";
    EXPECT_NEAR(static_cast<double>(onsetUs), static_cast<double>((onsetNs - startNs) / 1000),
                20000.0);
    EXPECT_NEAR(static_cast<double>(endUs - onsetUs),
                static_cast<double>(c.expectedLengthMs * 1000), 20000.0);
  }
}

TEST_F(PulseAudioSourceTest, ListsEveryInputWithTheDefaultsMarked) {
  // The server's setup made out the default sink and virtmic the default source. Its monitor is
  // therefore the default among monitors, and virtmic is the default input.
  const AudioInputList list = ListPulseAudioInputs(server_.Address());
  ASSERT_TRUE(list.serverAvailable) << list.error;
  struct Expected {
    std::string id;
    bool isMonitor;
    bool isDefault;
  };
  const std::vector<Expected> expected = {
      {"out.monitor", true, true},
      {"mic_feed.monitor", true, false},
      {"virtmic", false, true},
  };
  // Checking the size first means that finding each expected id also rules out any extra or
  // duplicate entry. The order of the list is not checked.
  ASSERT_EQ(list.inputs.size(), expected.size());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const auto found = std::find_if(list.inputs.begin(), list.inputs.end(),
                                    [&](const AudioInput& input) { return input.id == e.id; });
    ASSERT_NE(found, list.inputs.end());
    EXPECT_EQ(found->isMonitor, e.isMonitor);
    EXPECT_EQ(found->isDefault, e.isDefault);
    EXPECT_FALSE(found->description.empty());
  }
}

TEST_F(PulseAudioSourceTest, AChosenInputThatDoesNotExistIsNoDevice) {
  SessionTimeline timeline(MonotonicClockNow());
  BlockCollector collector;
  PulseAudioSource source;
  AudioSourceRequest request;
  // The kind is left at its default. The requested id must appear in Detail so the failure names
  // what was missing.
  request.deviceId = "no_such_input";
  request.server = server_.Address();
  EXPECT_EQ(source.Start(request, timeline, collector.Sink()), AudioSourceState::kNoDevice);
  EXPECT_NE(source.Detail().find("no_such_input"), std::string::npos) << source.Detail();
  source.Stop();
  // Stop leaves a failed state in place instead of returning to kIdle.
  EXPECT_EQ(source.State(), AudioSourceState::kNoDevice);
}

TEST_F(PulseAudioSourceTest, AChosenInputRemovedWhileCapturingIsDeviceGone) {
  SessionTimeline timeline(MonotonicClockNow());
  BlockCollector collector;
  PulseAudioSource source;
  AudioSourceRequest request;
  request.deviceId = "virtmic";
  request.server = server_.Address();
  ASSERT_EQ(source.Start(request, timeline, collector.Sink()), AudioSourceState::kCapturing)
      << source.Detail();
  // More than five blocks proves capture is flowing before the device is pulled.
  ASSERT_TRUE(WaitUntil([&] { return collector.Count() > 5; }, std::chrono::seconds(5)));
  // Unloading the remap module removes virtmic, the input this source asked for by name.
  ASSERT_TRUE(server_.Pactl("unload-module module-remap-source"));
  ASSERT_TRUE(WaitUntil([&] { return source.State() != AudioSourceState::kCapturing; },
                        std::chrono::seconds(5)));
  EXPECT_EQ(source.State(), AudioSourceState::kDeviceGone) << source.Detail();
  const size_t delivered = collector.Count();
  // The count taken after the state change must stay fixed. A source that reports kDeviceGone must
  // also stop calling the sink.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(collector.Count(), delivered) << "blocks kept coming from a removed device";
  source.Stop();
  EXPECT_EQ(source.State(), AudioSourceState::kDeviceGone);
}

TEST_F(PulseAudioSourceTest, TheDefaultsFollowTheUsersSwitchAndOutliveTheirDevice) {
  SessionTimeline timeline(MonotonicClockNow());
  BlockCollector microphoneBlocks;
  BlockCollector systemBlocks;
  PulseAudioSource microphone;
  PulseAudioSource system;
  AudioSourceRequest request;
  request.server = server_.Address();
  request.kind = AudioSourceKind::kMicrophone;
  ASSERT_EQ(microphone.Start(request, timeline, microphoneBlocks.Sink()),
            AudioSourceState::kCapturing);
  request.kind = AudioSourceKind::kSystem;
  ASSERT_EQ(system.Start(request, timeline, systemBlocks.Sink()), AudioSourceState::kCapturing);
  EXPECT_EQ(microphone.DeviceId(), "virtmic");
  EXPECT_EQ(system.DeviceId(), "out.monitor");

  // Neither request names a device, so each source follows the server's default. Switching the
  // default sink should move the system source to the new sink's monitor.
  ASSERT_TRUE(server_.Pactl("set-default-sink mic_feed"));
  EXPECT_TRUE(
      WaitUntil([&] { return system.DeviceId() == "mic_feed.monitor"; }, std::chrono::seconds(5)))
      << system.DeviceId();
  // The default input goes away: the server moves the stream to what remains.
  ASSERT_TRUE(server_.Pactl("unload-module module-remap-source"));
  EXPECT_TRUE(
      WaitUntil([&] { return microphone.DeviceId() != "virtmic"; }, std::chrono::seconds(5)));
  // Unlike a chosen input (kDeviceGone above), losing a default input keeps the source in
  // kCapturing, and the block count below shows delivery goes on.
  EXPECT_EQ(microphone.State(), AudioSourceState::kCapturing) << microphone.Detail();
  EXPECT_EQ(system.State(), AudioSourceState::kCapturing) << system.Detail();
  const size_t before = microphoneBlocks.Count();
  EXPECT_TRUE(
      WaitUntil([&] { return microphoneBlocks.Count() > before + 5; }, std::chrono::seconds(5)));
  microphone.Stop();
  system.Stop();
  EXPECT_EQ(microphone.State(), AudioSourceState::kIdle);
}

TEST_F(PulseAudioSourceTest, AServerKilledWhileCapturingIsServerGoneAndStopReturns) {
  const std::vector<AudioSourceKind> kinds = {AudioSourceKind::kMicrophone,
                                              AudioSourceKind::kSystem};
  SessionTimeline timeline(MonotonicClockNow());
  BlockCollector microphoneBlocks;
  BlockCollector systemBlocks;
  PulseAudioSource microphone;
  PulseAudioSource system;
  AudioSourceRequest request;
  request.server = server_.Address();
  request.kind = AudioSourceKind::kMicrophone;
  ASSERT_EQ(microphone.Start(request, timeline, microphoneBlocks.Sink()),
            AudioSourceState::kCapturing);
  request.kind = AudioSourceKind::kSystem;
  ASSERT_EQ(system.Start(request, timeline, systemBlocks.Sink()), AudioSourceState::kCapturing);
  ASSERT_TRUE(WaitUntil([&] { return microphoneBlocks.Count() > 5 && systemBlocks.Count() > 5; },
                        std::chrono::seconds(5)));
  // SIGKILL plus waitpid ends the server without any orderly disconnect, as a crash would.
  server_.Kill();
  for (PulseAudioSource* source : {&microphone, &system}) {
    // The lambda captures the loop's `source` pointer by reference. It is evaluated only within
    // this iteration, so it always sees the current source.
    ASSERT_TRUE(WaitUntil([&] { return source->State() != AudioSourceState::kCapturing; },
                          std::chrono::seconds(5)));
    EXPECT_EQ(source->State(), AudioSourceState::kServerGone) << source->Detail();
    EXPECT_FALSE(source->Detail().empty());
    // Stop must return even though the server is gone, and it keeps kServerGone.
    source->Stop();
    EXPECT_EQ(source->State(), AudioSourceState::kServerGone);
  }
}

TEST(PulseAudioNoServerTest, NoServerIsAStateAndAnEmptyListWithTheReason) {
  // The socket path lies in a directory that does not exist, so connecting fails at once instead
  // of waiting on a server.
  const std::string nowhere = "unix:/nonexistent-veltrano-dir/native";
  SessionTimeline timeline(MonotonicClockNow());
  BlockCollector collector;
  // One collector serves both kinds, so the zero count at the end covers both failed starts.
  for (const AudioSourceKind kind : {AudioSourceKind::kMicrophone, AudioSourceKind::kSystem}) {
    SCOPED_TRACE(std::string(AudioSourceKindName(kind)));
    PulseAudioSource source;
    AudioSourceRequest request;
    request.kind = kind;
    request.server = nowhere;
    EXPECT_EQ(source.Start(request, timeline, collector.Sink()),
              AudioSourceState::kServerUnavailable);
    EXPECT_FALSE(source.Detail().empty());
    // Stopping twice, or a source never started, is harmless.
    source.Stop();
    // Calling Stop a second time must not change the failed state.
    source.Stop();
    EXPECT_EQ(source.State(), AudioSourceState::kServerUnavailable);
  }
  PulseAudioSource neverStarted;
  neverStarted.Stop();
  // Stop on a source that was never started leaves it in kIdle, unlike the failed ones above.
  EXPECT_EQ(neverStarted.State(), AudioSourceState::kIdle);
  EXPECT_EQ(collector.Count(), 0u);

  // Listing reports the same unreachable server through serverAvailable and error, with an empty
  // list instead of an exception.
  const AudioInputList list = ListPulseAudioInputs(nowhere);
  EXPECT_FALSE(list.serverAvailable);
  EXPECT_TRUE(list.inputs.empty());
  EXPECT_FALSE(list.error.empty());
}

}  // namespace
}  // namespace veltrano::capture
