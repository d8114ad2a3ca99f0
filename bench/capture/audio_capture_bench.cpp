// What capturing sound costs the recorder: the microphone and the system audio captured
// together for a while from the PulseAudio server in $PULSE_SERVER (or the user's own), the
// process's processor time per recorded minute. Prints one figure per line as
// `name: value unit`; run_audio_bench.sh starts a private server with sound playing.
//
//   capture_audio_bench [seconds]   (default 20)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/capture/audio/pulse_audio_source.h"
#include "host/capture/audio/session_timeline.h"
#include "host/capture/monotonic_clock.h"

namespace {

using namespace veltrano::capture;

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: capture_audio_bench [seconds]\n");
    return 2;
  }
  SessionTimeline timeline(MonotonicClockNow());
  std::atomic<int64_t> frames[2] = {0, 0};
  std::atomic<float> sink[2] = {0.0f, 0.0f};  // keeps the blocks' samples in use
  PulseAudioSource sources[2];
  const AudioSourceKind kinds[2] = {AudioSourceKind::kMicrophone, AudioSourceKind::kSystem};
  const double cpuStart = ProcessCpuMs();
  for (int i = 0; i < 2; ++i) {
    AudioSourceRequest request;
    request.kind = kinds[i];
    const AudioSourceState state = sources[i].Start(request, timeline, [&, i](AudioBlock&& block) {
      frames[i] += block.FrameCount();
      sink[i] = block.samples.empty() ? 0.0f : block.samples.back();
    });
    if (state != AudioSourceState::kCapturing) {
      std::fprintf(stderr, "%s: %s (%s)\n", std::string(AudioSourceKindName(kinds[i])).c_str(),
                   std::string(AudioSourceStateName(state)).c_str(), sources[i].Detail().c_str());
      return 1;
    }
  }
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (PulseAudioSource& source : sources) {
    source.Stop();
  }
  const double cpuMs = ProcessCpuMs() - cpuStart;
  const double wallS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf("audio.capture.both.cpu_per_minute: %.1f ms\n", cpuMs / wallS * 60.0);
  std::printf("audio.capture.both.cpu_share: %.3f %%\n", cpuMs / (wallS * 1000.0) * 100.0);
  for (int i = 0; i < 2; ++i) {
    std::printf("audio.capture.%s.frames_per_second: %.0f\n",
                std::string(AudioSourceKindName(kinds[i])).c_str(),
                static_cast<double>(frames[i].load()) / wallS);
  }
  return 0;
}
