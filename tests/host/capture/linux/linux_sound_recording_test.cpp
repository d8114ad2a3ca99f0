// Whole recordings with sound: the engine with the Linux platform and routines against the X
// server in $DISPLAY and a PulseAudio server of the test's own ($PULSE_SERVER points the
// engine's sources at it), XShm grabbing, the FFmpeg writer. Sound is played into the
// server's outputs at instants the server names, and found again in the file by
// cross-correlation; a window flashes at the instant a chirp plays, and the two are compared
// in the file.
// Before Xlib, whose macros (None, Bool, Status) would break GoogleTest's templates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"
#include "host/capture/monotonic_clock.h"
#include "tests/host/capture/linux/flash_beep.h"
#include "x11_test_display.h"

namespace veltrano::capture {
namespace {

namespace fs = std::filesystem;
using testing::ChirpTimeUs;
using testing::DecodePictureLuma;
using testing::DecodeSound;
using testing::FlashAndBeep;
using testing::FlipTimeUs;
using testing::PulseTestServer;
using testing::ReadStreams;
using x11::testing::TestDisplay;

// Sound and picture agree within this.
constexpr int64_t kSyncToleranceUs = 20000;

// The monotonic instant of the session's time 0, read against the session clock.
int64_t SessionStartNs(const CaptureEngine& engine) {
  const int64_t before = MonotonicClockNow();
  const int64_t elapsedUs = engine.ElapsedActiveUs();
  const int64_t after = MonotonicClockNow();
  return before / 2 + after / 2 - elapsedUs * 1000;
}

class SoundRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display_.get() == nullptr) {
      GTEST_FAIL() << "no X display (DISPLAY is not set)";
    }
    ASSERT_TRUE(server_.Ready()) << server_.Log();
    setenv("PULSE_SERVER", server_.Address().c_str(), 1);
    folder_ = fs::temp_directory_path() /
              ("veltrano-sound-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (display_.get() != nullptr) {
      for (const Window window : windows_) {
        XDestroyWindow(display_.get(), window);
      }
      XSync(display_.get(), False);
    }
    unsetenv("PULSE_SERVER");
    if (!folder_.empty()) {
      fs::remove_all(folder_);
    }
  }

  // A black window the window manager leaves alone.
  Window BlackWindow(int x, int y, int width, int height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_.get(), DefaultScreen(display_.get()));
    const Window window =
        XCreateWindow(display_.get(), display_.Root(), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_.get(), window);
    display_.WaitViewable(window);
    windows_.push_back(window);
    return window;
  }

  CaptureRequest SoundRequest(Window window, bool microphone, const std::string& microphoneId,
                              bool system) {
    CaptureRequest request;
    request.targetType = CaptureTargetType::kWindow;
    request.targetId = static_cast<int64_t>(window);
    request.fps = 60;
    request.bitrateBps = 2000000;
    request.outputVideoPath = folder_ / "recording.mp4";
    request.audio.microphone = microphone;
    request.audio.microphoneId = microphoneId;
    request.audio.systemAudio = system;
    return request;
  }

  // Plays the chirp into `sink` and returns its session time in microseconds.
  int64_t PlayChirp(const std::string& sink, int64_t startNs) {
    std::string error;
    const int64_t onsetNs =
        testing::PlayToneAfterSilence(server_.Address(), sink, testing::StereoChirp(), error);
    EXPECT_GE(onsetNs, 0) << error;
    return (onsetNs - startNs) / 1000;
  }

  TestDisplay display_;
  PulseTestServer server_;
  fs::path folder_;
  std::vector<Window> windows_;
  LinuxCapturePlatform platform_;
  CaptureEngine engine_{platform_, MakeLinuxCaptureRoutines()};
};

struct ChirpCase {
  const char* name;
  const char* sink;   // where it is played
  int heardOnStream;  // the track it must be found in
  int silentStream;   // the track that must not have it
};

void PrintTo(const ChirpCase& c, std::ostream* out) {
  *out << c.name;
}

class ChirpTest : public SoundRecordingTest, public ::testing::WithParamInterface<ChirpCase> {};

// The microphone is the virtual one (the default input, fed by the output "mic_feed"); the
// system audio is what the default output "out" plays.
TEST_P(ChirpTest, ASoundPlayedIsInItsSourcesTrackAtTheSessionTimeItPlayed) {
  const ChirpCase& c = GetParam();
  const Window window = BlackWindow(100, 100, 256, 256);
  std::string error;
  ASSERT_TRUE(engine_.Start(SoundRequest(window, true, "", true), error)) << error;
  const int64_t startNs = SessionStartNs(engine_);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t chirpUs = PlayChirp(c.sink, startNs);
  const CaptureStatus status = engine_.GetStatus();
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;

  ASSERT_EQ(status.audio.size(), 2u);
  EXPECT_EQ(status.audio[0].kind, "microphone");
  EXPECT_EQ(status.audio[0].state, "capturing");
  EXPECT_EQ(status.audio[1].kind, "system");
  EXPECT_EQ(status.audio[1].state, "capturing");
  ASSERT_EQ(result.audioTracks.size(), 2u);
  EXPECT_EQ(result.audioTracks[0].stream, 1);
  EXPECT_EQ(result.audioTracks[0].state, "idle");
  EXPECT_EQ(result.audioTracks[0].deviceId, "virtmic");
  EXPECT_EQ(result.audioTracks[1].stream, 2);
  EXPECT_EQ(result.audioTracks[1].state, "idle");
  EXPECT_EQ(result.audioTracks[1].deviceId, "out.monitor");

  const fs::path file = result.videoPath;
  const std::vector<testing::StreamInfo> streams = ReadStreams(file);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[1].codec, "aac");
  EXPECT_EQ(streams[2].codec, "aac");

  const testing::DecodedSound heard = DecodeSound(file, c.heardOnStream);
  const auto found = ChirpTimeUs(heard.samples, chirpUs);
  ASSERT_TRUE(found.has_value()) << "played at " << chirpUs << " us";
  EXPECT_NEAR(static_cast<double>(*found), static_cast<double>(chirpUs),
              static_cast<double>(kSyncToleranceUs));
  EXPECT_FALSE(ChirpTimeUs(DecodeSound(file, c.silentStream).samples, chirpUs).has_value())
      << "the other source heard it too";
  // Each track runs as long as the video.
  for (const int stream : {1, 2}) {
    EXPECT_NEAR(static_cast<double>(DecodeSound(file, stream).EndUs()),
                static_cast<double>(result.durationUs), 50000.0)
        << "stream " << stream;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ChirpTest,
                         ::testing::Values(ChirpCase{"SystemAudio", "out", 2, 1},
                                           ChirpCase{"Microphone", "mic_feed", 1, 2}),
                         [](const ::testing::TestParamInfo<ChirpCase>& info) {
                           return info.param.name;
                         });

// A microphone chosen by name and unplugged while recording: the video and the system audio
// record on to the stop; the microphone's track keeps what it had, silent after.
TEST_F(SoundRecordingTest, AMicrophoneUnpluggedMidwayLeavesTheVideoAndTheSystemAudioRecording) {
  const Window window = BlackWindow(100, 100, 256, 256);
  std::string error;
  ASSERT_TRUE(engine_.Start(SoundRequest(window, true, "virtmic", true), error)) << error;
  const int64_t startNs = SessionStartNs(engine_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(server_.Pactl("unload-module module-remap-source"));
  ASSERT_TRUE(x11::testing::WaitUntil(
      [&] { return engine_.GetStatus().audio.at(0).state == "deviceGone"; }));
  const int64_t chirpUs = PlayChirp("out", startNs);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.lastError.empty()) << result.lastError;

  ASSERT_EQ(result.audioTracks.size(), 2u);
  EXPECT_EQ(result.audioTracks[0].kind, "microphone");
  EXPECT_EQ(result.audioTracks[0].stream, 1);
  EXPECT_EQ(result.audioTracks[0].state, "deviceGone");
  EXPECT_FALSE(result.audioTracks[0].detail.empty());
  EXPECT_EQ(result.audioTracks[1].kind, "system");
  EXPECT_EQ(result.audioTracks[1].stream, 2);
  EXPECT_EQ(result.audioTracks[1].state, "idle");

  const fs::path file = result.videoPath;
  const std::vector<testing::ShownPicture> pictures = DecodePictureLuma(file, 16);
  ASSERT_FALSE(pictures.empty());
  EXPECT_GE(pictures.back().timeUs, result.durationUs - 100000) << "the video plays to the stop";
  const testing::DecodedSound system = DecodeSound(file, 2);
  const auto found = ChirpTimeUs(system.samples, chirpUs);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(static_cast<double>(*found), static_cast<double>(chirpUs),
              static_cast<double>(kSyncToleranceUs));
  EXPECT_NEAR(static_cast<double>(DecodeSound(file, 1).EndUs()),
              static_cast<double>(result.durationUs), 50000.0)
      << "the microphone's track runs to the end in silence";
}

// The window flashes white at the instant a chirp plays into the system audio, at the start
// and again minutes later: in the file the flash and the chirp lie within 20 ms of each
// other both times, so the sound neither starts off nor drifts away from the picture.
TEST_F(SoundRecordingTest, AFlashAndABeepAtOneInstantStayTogetherForMinutes) {
  constexpr int64_t kSecondFlashAtUs = 150000000;
  const Window window = BlackWindow(100, 100, 256, 256);
  std::string error;
  ASSERT_TRUE(engine_.Start(SoundRequest(window, false, "", true), error)) << error;
  const int64_t startNs = SessionStartNs(engine_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t firstNs =
      FlashAndBeep(display_.get(), window, true, server_.Address(), "out", error);
  ASSERT_GE(firstNs, 0) << error;
  testing::SleepUntilMonotonic(startNs + kSecondFlashAtUs * 1000);
  const int64_t secondNs =
      FlashAndBeep(display_.get(), window, false, server_.Address(), "out", error);
  ASSERT_GE(secondNs, 0) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;

  const fs::path file = result.videoPath;
  const std::vector<testing::ShownPicture> pictures = DecodePictureLuma(file, 16);
  const testing::DecodedSound sound = DecodeSound(file, 1);
  ASSERT_TRUE(sound.ok);
  int flash = 0;
  for (const int64_t instantNs : {firstNs, secondNs}) {
    const int64_t playedUs = (instantNs - startNs) / 1000;
    const auto flipUs = FlipTimeUs(pictures, flash == 0, playedUs - 500000, playedUs + 500000);
    const auto chirpUs = ChirpTimeUs(sound.samples, playedUs);
    ASSERT_TRUE(flipUs.has_value()) << "flash " << flash;
    ASSERT_TRUE(chirpUs.has_value()) << "flash " << flash;
    EXPECT_NEAR(static_cast<double>(*chirpUs - *flipUs), 0.0, static_cast<double>(kSyncToleranceUs))
        << "flash " << flash << " at " << playedUs << " us: picture at " << *flipUs
        << " us, sound at " << *chirpUs << " us";
    ++flash;
  }
}

// A recording process killed with SIGKILL leaves a file whose sound runs, beside the video,
// to its last fragment on disk, every sound at its time.
TEST_F(SoundRecordingTest, ARecorderKilledMidwayKeepsItsSoundToTheLastFragment) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execl(VELTRANO_CRASH_RECORDER, VELTRANO_CRASH_RECORDER, "sound", folder_.c_str(), nullptr);
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string said;
  char chunk[64];
  ssize_t count = 0;
  while (said.find('\n') == std::string::npos &&
         (count = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
    said.append(chunk, static_cast<size_t>(count));
  }
  if (said.rfind("started ", 0) != 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipeEnds[0]);
    FAIL() << "the recorder said: " << said;
  }
  const int64_t startNs = std::stoll(said.substr(8));
  std::vector<int64_t> chirpsUs;
  for (int chirp = 0; chirp < 3; ++chirp) {
    chirpsUs.push_back(PlayChirp("out", startNs));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(pipeEnds[0]);

  const fs::path file = folder_ / "recording.mp4";
  const std::vector<testing::StreamInfo> streams = ReadStreams(file);
  ASSERT_EQ(streams.size(), 3u);
  const std::vector<testing::ShownPicture> pictures = DecodePictureLuma(file, 16);
  ASSERT_FALSE(pictures.empty());
  const int64_t videoEndUs = pictures.back().timeUs;
  const testing::DecodedSound system = DecodeSound(file, 2);
  ASSERT_TRUE(system.ok);
  // The sound reaches the writer some tens of milliseconds after the picture, and the
  // encoder holds two frames of it (43 ms): that much of the last fragment's end may be
  // in the next, lost one.
  EXPECT_GE(system.EndUs(), videoEndUs - 200000);
  int found = 0;
  for (const int64_t chirpUs : chirpsUs) {
    if (chirpUs + 200000 > system.EndUs()) {
      continue;
    }
    const auto at = ChirpTimeUs(system.samples, chirpUs);
    ASSERT_TRUE(at.has_value()) << "chirp played at " << chirpUs << " us";
    EXPECT_NEAR(static_cast<double>(*at), static_cast<double>(chirpUs),
                static_cast<double>(kSyncToleranceUs));
    ++found;
  }
  EXPECT_GE(found, 2) << "the file kept too little: sound to " << system.EndUs() << " us";
}

}  // namespace
}  // namespace veltrano::capture
