// What sound costs a recording and how well it keeps to the picture, with the real engine
// on the X server in $DISPLAY and a private PulseAudio server the bench starts (null
// devices; noise plays into both outputs while it records). Prints one figure per line as
// `name: value unit`; run_sound_bench.sh runs both parts on a display of their own.
//
//   capture_sound_bench cpu <seconds>    the recorder's processor time per recorded minute,
//                                        video alone and with both sources, and their ratio
//   capture_sound_bench sync <seconds>   one recording of that length with a window flashing
//                                        while a chirp plays at 0, 5 and 10 minutes (those
//                                        that fit): the sound's offset from the picture
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"
#include "host/capture/monotonic_clock.h"
#include "tests/host/capture/linux/flash_beep.h"

namespace {

using namespace veltrano::capture;
namespace fs = std::filesystem;

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

int64_t SessionStartNs(const CaptureEngine& engine) {
  const int64_t before = MonotonicClockNow();
  const int64_t elapsedUs = engine.ElapsedActiveUs();
  const int64_t after = MonotonicClockNow();
  return before / 2 + after / 2 - elapsedUs * 1000;
}

// Noise at a quarter of full scale into `sink` until `stop`, as a call or a video would play.
void PlayNoise(const std::string& server, const std::string& sink, const std::atomic<bool>& stop) {
  const pa_sample_spec spec = {PA_SAMPLE_FLOAT32NE, kAudioSampleRate, kAudioChannels};
  int code = 0;
  pa_simple* player = pa_simple_new(server.c_str(), "veltrano-bench", PA_STREAM_PLAYBACK,
                                    sink.c_str(), "noise", &spec, nullptr, nullptr, &code);
  if (player == nullptr) {
    return;
  }
  std::minstd_rand random(7);
  std::uniform_real_distribution<float> level(-0.25F, 0.25F);
  std::vector<float> block(kAudioSampleRate / 50 * kAudioChannels);
  while (!stop.load()) {
    for (float& sample : block) {
      sample = level(random);
    }
    if (pa_simple_write(player, block.data(), block.size() * sizeof(float), &code) != 0) {
      break;
    }
  }
  pa_simple_free(player);
}

Window BlackWindow(Display* display, int size) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), 100, 100, static_cast<unsigned>(size),
                    static_cast<unsigned>(size), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return window;
}

// Records the primary monitor at 30 fps for `seconds`; the processor time per minute.
double RecordCpuPerMinute(const fs::path& folder, bool sound, int seconds) {
  LinuxCapturePlatform platform;
  CaptureEngine engine(platform, MakeLinuxCaptureRoutines());
  CaptureRequest request;
  request.fps = 30;
  request.bitrateBps = 4000000;
  request.outputVideoPath = folder / (sound ? "sound.mp4" : "video.mp4");
  request.audio.microphone = sound;
  request.audio.systemAudio = sound;
  std::string error;
  const double cpuStart = ProcessCpuMs();
  if (!engine.Start(request, error)) {
    std::fprintf(stderr, "start failed: %s\n", error.c_str());
    return -1.0;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const StoppedCapture stopped = engine.Stop();
  const double cpuMs = ProcessCpuMs() - cpuStart;
  if (!stopped.ok) {
    std::fprintf(stderr, "stop failed: %s\n", stopped.error.c_str());
    return -1.0;
  }
  return cpuMs / (static_cast<double>(stopped.durationUs) / 60e6);
}

int Cpu(const fs::path& folder, const std::string& server, int seconds) {
  std::atomic<bool> stop{false};
  std::thread system([&] { PlayNoise(server, "out", stop); });
  std::thread microphone([&] { PlayNoise(server, "mic_feed", stop); });
  const double video = RecordCpuPerMinute(folder, false, seconds);
  const double both = RecordCpuPerMinute(folder, true, seconds);
  stop = true;
  system.join();
  microphone.join();
  if (video <= 0.0 || both <= 0.0) {
    return 1;
  }
  std::printf("sound.cpu_per_minute.video_alone: %.0f ms\n", video);
  std::printf("sound.cpu_per_minute.with_both_sources: %.0f ms\n", both);
  std::printf("sound.cpu_ratio.both_over_video: %.3f\n", both / video);
  return 0;
}

int Sync(const fs::path& folder, const std::string& server, int seconds) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const Window window = BlackWindow(display, 256);
  LinuxCapturePlatform platform;
  CaptureEngine engine(platform, MakeLinuxCaptureRoutines());
  CaptureRequest request;
  request.targetType = CaptureTargetType::kWindow;
  request.targetId = static_cast<int64_t>(window);
  request.fps = 60;
  request.bitrateBps = 2000000;
  request.outputVideoPath = folder / "sync.mp4";
  request.audio.microphone = true;
  request.audio.systemAudio = true;
  std::string error;
  if (!engine.Start(request, error)) {
    std::fprintf(stderr, "start failed: %s\n", error.c_str());
    return 1;
  }
  const int64_t startNs = SessionStartNs(engine);
  std::vector<int64_t> marksS;
  for (const int64_t minute : {0, 5, 10}) {
    if (minute * 60 + 2 <= seconds) {
      marksS.push_back(minute * 60);
    }
  }
  std::vector<int64_t> instantsNs;
  bool white = true;
  for (const int64_t markS : marksS) {
    // The first a second in, so the sources are surely capturing.
    testing::SleepUntilMonotonic(startNs + std::max<int64_t>(markS, 1) * 1000000000);
    const int64_t instantNs = testing::FlashAndBeep(display, window, white, server, "out", error);
    if (instantNs < 0) {
      std::fprintf(stderr, "could not play: %s\n", error.c_str());
      return 1;
    }
    instantsNs.push_back(instantNs);
    white = !white;
  }
  testing::SleepUntilMonotonic(startNs + int64_t{seconds} * 1000000000);
  const StoppedCapture stopped = engine.Stop();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  if (!stopped.ok) {
    std::fprintf(stderr, "stop failed: %s\n", stopped.error.c_str());
    return 1;
  }
  const std::vector<testing::ShownPicture> pictures =
      testing::DecodePictureLuma(stopped.videoPath, 16);
  const testing::DecodedSound sound = testing::DecodeSound(stopped.videoPath, 2);
  white = true;
  for (size_t index = 0; index < instantsNs.size(); ++index) {
    const int64_t playedUs = (instantsNs[index] - startNs) / 1000;
    const auto flipUs = testing::FlipTimeUs(pictures, white, playedUs - 500000, playedUs + 500000);
    const auto chirpUs = testing::ChirpTimeUs(sound.samples, playedUs);
    white = !white;
    if (!flipUs || !chirpUs) {
      std::printf("sound.av_offset.at_%llds: not found\n", static_cast<long long>(marksS[index]));
      continue;
    }
    // Both against the instant the sound server played the chirp (when the flip was made).
    std::printf(
        "sound.av_offset.at_%llds: %+.1f ms (played %.3f s; picture %+.1f ms, sound %+.1f ms "
        "from it)\n",
        static_cast<long long>(marksS[index]), static_cast<double>(*chirpUs - *flipUs) / 1000.0,
        static_cast<double>(playedUs) / 1e6, static_cast<double>(*flipUs - playedUs) / 1000.0,
        static_cast<double>(*chirpUs - playedUs) / 1000.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 0;
  if ((mode != "cpu" && mode != "sync") || seconds <= 0) {
    std::fprintf(stderr, "usage: capture_sound_bench cpu|sync <seconds>\n");
    return 2;
  }
  testing::PulseTestServer server;
  if (!server.Ready()) {
    std::fprintf(stderr, "no sound server: %s\n", server.Log().c_str());
    return 1;
  }
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  const fs::path folder =
      fs::temp_directory_path() / ("veltrano-sound-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const int result = mode == "cpu" ? Cpu(folder, server.Address(), seconds)
                                   : Sync(folder, server.Address(), seconds);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}
