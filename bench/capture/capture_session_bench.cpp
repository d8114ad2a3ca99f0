// A whole recording through the capture engine on the X server in $DISPLAY, against
// ffmpeg's own screen grabber recording the same content. Prints one figure per line as
// `name: value unit`:
//   - capture.*: slots due and frames written, how late each slot's work began behind its
//     slot (and when its image was in hand, and when the writer had taken it), processor
//     seconds of the whole process per recorded second (the rewrite at the stop included),
//     peak resident memory;
//   - ffmpeg.*: processor seconds per recorded second of `ffmpeg -f x11grab ... -c:v
//     libx264` with the writer's preset and bit rate, as one would type it, and the ratio of
//     the two; ffmpeg_matched.* the same with every setting of the writer that changes the
//     work (tune, threads, key-frame interval, fragments a second) and no pointer drawn.
// Both recorders are charged per second of video, not per frame: a recorder that repeats
// or drops frames does not look cheaper for it. Each file must hold the frames due for its
// length (within 2 %), or the figures are refused: a recorder that fell behind did less
// work.
// The content is a full-screen window animated at 60 frames a second by a child process
// (this program with --animate), so that neither recorder pays for it.
//
//   capture_session_bench [seconds, default 10]
//   capture_session_bench --animate <seconds>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "bench/capture/bench_support.h"
#include "host/capture/capture_engine.h"
#include "host/capture/capture_thread.h"
#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"

namespace {

namespace fs = std::filesystem;
using namespace veltrano::capture;
using namespace veltrano::bench;

constexpr int kFps = 60;
// Share of the frames due that a file may lack and still count as a full recording.
constexpr double kMissingAllowed = 0.02;

// Whether `file` holds about the frames due for `seconds` of video; says so loudly if not.
bool HoldsFramesDue(const char* name, const fs::path& file, double seconds) {
  const int64_t frames = PacketCount(file);
  const double due = seconds * kFps;
  std::printf("%s.frames_in_file: %lld frames\n", name, static_cast<long long>(frames));
  std::printf("%s.frames_due: %.0f frames\n", name, due);
  if (static_cast<double>(frames) < due * (1.0 - kMissingAllowed) ||
      static_cast<double>(frames) > due * (1.0 + kMissingAllowed)) {
    std::fprintf(stderr,
                 "%s: the file holds %lld frames where %.0f are due; its processor time is not "
                 "comparable\n",
                 name, static_cast<long long>(frames), due);
    return false;
  }
  return true;
}

// ---- Measuring wrappers around the real parts -------------------------------------------

// Per written frame, microseconds behind its slot's time: when the loop began the slot (its
// grab began, or, for a slot that repeats the last image, its write began), when the image
// was in hand (the write began), and when the writer had taken the frame.
struct Lateness {
  std::vector<int64_t> slotStartUs;
  std::vector<int64_t> imageUs;
  std::vector<int64_t> writtenUs;
  int64_t grabStartUs = -1;  // session time of the grab since the last write, if any
  int64_t grabs = 0;
};

class TimedSource final : public FrameSource {
 public:
  TimedSource(std::unique_ptr<FrameSource> inner, CaptureEngine*& engine, Lateness& lateness)
      : inner_(std::move(inner)), engine_(engine), lateness_(lateness) {}
  std::string_view BackendName() const override { return inner_->BackendName(); }
  bool Init(int64_t monitorId, Rect& bounds, int width, int height, std::string& error) override {
    return inner_->Init(monitorId, bounds, width, height, error);
  }
  int Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) override {
    // The first grab of a slot is when the slot began (a broken source hands over to the
    // fallback within the same slot).
    if (lateness_.grabStartUs < 0) {
      lateness_.grabStartUs = engine_->ElapsedActiveUs();
    }
    ++lateness_.grabs;
    return inner_->Grab(rect, width, height, buffer);
  }
  void Release() override { inner_->Release(); }

 private:
  std::unique_ptr<FrameSource> inner_;
  CaptureEngine*& engine_;
  Lateness& lateness_;
};

class TimedWriter final : public VideoWriter {
 public:
  TimedWriter(std::unique_ptr<VideoWriter> inner, CaptureEngine*& engine, Lateness& lateness)
      : inner_(std::move(inner)), engine_(engine), lateness_(lateness) {}
  std::string_view Name() const override { return inner_->Name(); }
  bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps,
            uint32_t bitrateBps, std::string& error) override {
    return inner_->Open(path, width, height, fps, bitrateBps, error);
  }
  bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                  int64_t sampleDurationUs) override {
    return Timed(frame, sampleTimeUs, sampleDurationUs, false);
  }
  bool RepeatFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                   int64_t sampleDurationUs) override {
    return Timed(frame, sampleTimeUs, sampleDurationUs, true);
  }
  bool Close() override { return inner_->Close(); }

 private:
  bool Timed(std::span<const uint8_t> frame, int64_t sampleTimeUs, int64_t sampleDurationUs,
             bool repeat) {
    const int64_t imageUs = engine_->ElapsedActiveUs();
    const int64_t slotStartUs = lateness_.grabStartUs >= 0 ? lateness_.grabStartUs : imageUs;
    lateness_.grabStartUs = -1;
    const bool written = repeat ? inner_->RepeatFrame(frame, sampleTimeUs, sampleDurationUs)
                                : inner_->WriteFrame(frame, sampleTimeUs, sampleDurationUs);
    if (written) {
      lateness_.slotStartUs.push_back(slotStartUs - sampleTimeUs);
      lateness_.imageUs.push_back(imageUs - sampleTimeUs);
      lateness_.writtenUs.push_back(engine_->ElapsedActiveUs() - sampleTimeUs);
    }
    return written;
  }

  std::unique_ptr<VideoWriter> inner_;
  CaptureEngine*& engine_;
  Lateness& lateness_;
};

double Percentile(std::vector<int64_t> values, double fraction) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return static_cast<double>(values[index]);
}

void PrintLateness(const char* name, const std::vector<int64_t>& values) {
  std::printf("capture.%s_p50: %.2f ms\n", name, Percentile(values, 0.50) / 1000.0);
  std::printf("capture.%s_p99: %.2f ms\n", name, Percentile(values, 0.99) / 1000.0);
  std::printf("capture.%s_max: %.2f ms\n", name, Percentile(values, 1.0) / 1000.0);
  const auto late =
      std::count_if(values.begin(), values.end(), [](int64_t lateUs) { return lateUs >= 2000; });
  std::printf("capture.%s_over_2ms: %lld slots\n", name, static_cast<long long>(late));
}

// ---- The two recordings -----------------------------------------------------------------

// Records `seconds` through the engine; processor seconds per recorded second, or a negative
// value when the recording failed or its file lacks frames.
double RecordWithEngine(double seconds, const fs::path& file) {
  CaptureEngine* engine = nullptr;
  Lateness lateness;
  CaptureThreadParts parts = MakeLinuxCaptureThreadParts();
  const auto makePreferred = parts.makePreferredSource;
  const auto makeFallback = parts.makeFallbackSource;
  const auto makeWriter = parts.makeWriter;
  parts.makePreferredSource = [&]() -> std::unique_ptr<FrameSource> {
    return std::make_unique<TimedSource>(makePreferred(), engine, lateness);
  };
  parts.makeFallbackSource = [&]() -> std::unique_ptr<FrameSource> {
    return std::make_unique<TimedSource>(makeFallback(), engine, lateness);
  };
  parts.makeWriter = [&]() -> std::unique_ptr<VideoWriter> {
    return std::make_unique<TimedWriter>(makeWriter(), engine, lateness);
  };
  CaptureRoutines routines = MakeLinuxCaptureRoutines();
  routines.captureThread = [&parts](CaptureEngine& e) { CaptureThreadMain(e, parts); };

  LinuxCapturePlatform platform;
  CaptureEngine recorder(platform, routines);
  engine = &recorder;
  CaptureRequest request;
  request.fps = kFps;
  request.bitrateBps = 14000000;
  request.outputVideoPath = file;
  const double cpuStart = ProcessCpuSeconds();
  std::string error;
  if (!recorder.Start(request, error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return -1.0;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const StoppedCapture result = recorder.Stop();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  if (!result.ok || result.frameCount <= 0) {
    std::fprintf(stderr, "stop: %s\n", result.error.c_str());
    return -1.0;
  }
  const double recordedSeconds = static_cast<double>(result.durationUs) / 1e6;
  const int64_t slotsDue = (result.durationUs * kFps + 999999) / 1000000;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("capture.backend: %s\n", result.backend.c_str());
  std::printf("capture.slots_due: %lld slots\n", static_cast<long long>(slotsDue));
  std::printf("capture.frames_written: %lld frames\n", static_cast<long long>(result.frameCount));
  std::printf("capture.slots_lost: %lld slots\n",
              static_cast<long long>(slotsDue - result.frameCount));
  // Slots that read the screen; the others repeated the last image to catch up.
  std::printf("capture.screen_reads: %lld reads\n", static_cast<long long>(lateness.grabs));
  PrintLateness("lateness", lateness.slotStartUs);
  // The session clock runs from the start request on, while the capture thread is still
  // setting up (opening the display and the encoder, the first read of the screen): the
  // first slots are late by that much and are caught up within the first second. The same
  // figure without them shows the pacing of a running recording.
  const size_t firstSecond = std::min<size_t>(lateness.slotStartUs.size(), kFps);
  PrintLateness(
      "lateness_after_first_second",
      std::vector<int64_t>(lateness.slotStartUs.begin() + firstSecond, lateness.slotStartUs.end()));
  PrintLateness("image_lateness", lateness.imageUs);
  PrintLateness("written_lateness", lateness.writtenUs);
  std::printf("capture.peak_rss: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  const bool full = HoldsFramesDue("capture", file, recordedSeconds);
  const double perSecond = cpu / recordedSeconds;
  std::printf("capture.cpu_seconds_per_second: %.3f s\n", perSecond);
  std::fflush(stdout);
  return full ? perSecond : -1.0;
}

// Records `seconds` with ffmpeg's x11grab and the writer's preset, at the writer's bit rate;
// processor seconds per recorded second, or a negative value when it failed or its file
// lacks frames.
double RecordWithFfmpeg(double seconds, const fs::path& file, const char* name,
                        const std::vector<std::string>& inputOptions,
                        const std::vector<std::string>& outputOptions) {
  std::vector<std::string> argv = {"ffmpeg",     "-nostdin",   "-loglevel",
                                   "error",      "-y",         "-f",
                                   "x11grab",    "-framerate", std::to_string(kFps),
                                   "-video_size", std::to_string(kScreenWidth) + "x" +
                                                      std::to_string(kScreenHeight)};
  argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
  argv.insert(argv.end(), {"-i", std::getenv("DISPLAY"), "-t", std::to_string(seconds), "-c:v",
                           "libx264", "-preset", X264Settings{}.preset, "-b:v", "14M"});
  argv.insert(argv.end(), outputOptions.begin(), outputOptions.end());
  argv.push_back(file.string());
  const double cpu = WaitCpuSeconds(Spawn(argv));
  if (cpu < 0) {
    std::fprintf(stderr, "%s: the recording failed\n", name);
    return -1.0;
  }
  const bool full = HoldsFramesDue(name, file, seconds);
  const double perSecond = cpu / seconds;
  std::printf("%s.cpu_seconds_per_second: %.3f s\n", name, perSecond);
  std::fflush(stdout);
  return full ? perSecond : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--animate") {
    return AnimateBusyScreen(std::atof(argv[2]));
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display (DISPLAY is not set)\n");
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  av_log_set_level(AV_LOG_ERROR);

  const fs::path folder =
      fs::temp_directory_path() / ("veltrano-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // The animation outlasts the three recordings and the pauses between them.
  const pid_t animator = Spawn(
      {fs::read_symlink("/proc/self/exe").string(), "--animate", std::to_string(seconds * 3 + 10)});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const double ours = RecordWithEngine(seconds, folder / "engine.mp4");
  // The command as one would type it, and the same with the writer's settings: those of
  // x264 and the fragments it writes while recording; without the pointer, which the
  // engine never draws.
  const double ffmpeg = RecordWithFfmpeg(seconds, folder / "ffmpeg.mp4", "ffmpeg", {}, {});
  const X264Settings settings;
  std::vector<std::string> matchedOptions = {
      "-threads", std::to_string(settings.threads), "-g", std::to_string(settings.keyFrameInterval),
      "-frag_duration", "1000000", "-movflags", "empty_moov+default_base_moof"};
  if (!settings.tune.empty()) {
    matchedOptions.insert(matchedOptions.end(), {"-tune", settings.tune});
  }
  const double matched = RecordWithFfmpeg(seconds, folder / "ffmpeg_matched.mp4",
                                          "ffmpeg_matched", {"-draw_mouse", "0"}, matchedOptions);
  if (ours > 0 && ffmpeg > 0) {
    std::printf("capture.cpu_ratio_vs_ffmpeg: %.2f x\n", ours / ffmpeg);
  }
  if (ours > 0 && matched > 0) {
    std::printf("capture.cpu_ratio_vs_ffmpeg_matched: %.2f x\n", ours / matched);
  }

  kill(animator, SIGTERM);
  waitpid(animator, nullptr, 0);
  fs::remove_all(folder);
  // Any recording without its figures fails the run, so that no ratio goes missing unseen.
  return ours > 0 && ffmpeg > 0 && matched > 0 ? 0 : 1;
}
