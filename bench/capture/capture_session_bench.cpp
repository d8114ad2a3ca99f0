// A whole recording through the capture engine on the X server in $DISPLAY, against
// ffmpeg's own screen grabber recording the same content. Prints one figure per line as
// `name: value unit`:
//   - capture.*: slots due and frames written, how late each slot's work began behind its
//     slot (and when its image was in hand, and when the writer had taken it), processor
//     time of the whole process per written frame, peak resident memory;
//   - ffmpeg.*: processor time per frame of `ffmpeg -f x11grab ... -c:v libx264` with the
//     writer's preset, and the ratio of the two; ffmpeg_matched.* the same with the
//     writer's other x264 settings too (tune, threads) and no pointer drawn.
// The content is a full-screen window animated at 60 frames a second by a child process
// (this program with --animate), so that neither recorder pays for it.
//
//   capture_session_bench [seconds, default 10]
//   capture_session_bench --animate <seconds>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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

#include "host/capture/capture_engine.h"
#include "host/capture/capture_thread.h"
#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veltrano::capture;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

// ---- The animating client -------------------------------------------------------------

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A grey desktop on which, every 1/60 s, a band of coloured stripes 1920 x 240 scrolls
// sideways and a 480 x 360 striped box travels across: about a third of the screen changes
// in every frame, as with a demonstration of a moving user interface.
int Animate(double seconds) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "animate: no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x707070;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);
  const int64_t start = MonotonicNs();
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  for (int64_t frame = 0;; ++frame) {
    const int64_t due = start + frame * 1000000000 / kFps;
    if (due >= end) {
      break;
    }
    const timespec wake{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    const int shift = static_cast<int>(frame * 12 % 96);
    for (int x = -96; x < kWidth; x += 48) {
      XSetForeground(display, gc, ((x + 96) / 48 % 2 != 0) ? 0x2060C0 : 0xE0A020);
      XFillRectangle(display, window, gc, x + shift, 400, 48, 240);
    }
    const int boxX = static_cast<int>(frame * 7 % (kWidth - 480));
    XSetForeground(display, gc, 0x707070);
    XFillRectangle(display, window, gc, 0, 700, kWidth, 360);
    for (int y = 0; y < 360; y += 20) {
      XSetForeground(display, gc,
                     static_cast<unsigned long>((frame * 0x010305 + y * 0x0A0000) & 0xFFFFFF));
      XFillRectangle(display, window, gc, boxX, 700 + y, 480, 20);
    }
    XFlush(display);
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}

// ---- Child processes ------------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return -1;
  }
  return child;
}

// Waits for the child; its processor seconds, or a negative value when it failed.
double WaitCpuSeconds(pid_t child) {
  int status = 0;
  rusage usage{};
  if (child <= 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1.0;
  }
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return text;
  }
  char chunk[512];
  size_t count = 0;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    text.append(chunk, count);
  }
  pclose(pipe);
  return text;
}

int64_t PacketCount(const fs::path& file) {
  const std::string text = Output(
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
      "-of csv=p=0 '" +
      file.string() + "'");
  return text.empty() ? 0 : std::atoll(text.c_str());
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

// Records `seconds` through the engine; processor milliseconds per written frame, or a
// negative value when the recording failed.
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
  const double perFrameMs = cpu * 1000.0 / static_cast<double>(result.frameCount);
  const int64_t slotsDue = (result.durationUs * kFps + 999999) / 1000000;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("capture.backend: %s\n", result.backend.c_str());
  std::printf("capture.slots_due: %lld slots\n", static_cast<long long>(slotsDue));
  std::printf("capture.frames_written: %lld frames\n", static_cast<long long>(result.frameCount));
  std::printf("capture.frames_in_file: %lld frames\n", static_cast<long long>(PacketCount(file)));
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
  std::printf("capture.cpu_per_frame: %.2f ms\n", perFrameMs);
  std::printf("capture.peak_rss: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
  return perFrameMs;
}

// Records `seconds` with ffmpeg's x11grab and the writer's preset, at the writer's bit rate;
// processor milliseconds per frame in the file, or a negative value when it failed.
double RecordWithFfmpeg(double seconds, const fs::path& file, const char* name,
                        const std::vector<std::string>& inputOptions,
                        const std::vector<std::string>& outputOptions) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin",    "-loglevel", "error",
                                   "-y",     "-f",          "x11grab",   "-framerate",
                                   "60",     "-video_size", "1920x1080"};
  argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
  argv.insert(argv.end(), {"-i", std::getenv("DISPLAY"), "-t", std::to_string(seconds), "-c:v",
                           "libx264", "-preset", X264Settings{}.preset, "-b:v", "14M"});
  argv.insert(argv.end(), outputOptions.begin(), outputOptions.end());
  argv.push_back(file.string());
  const double cpu = WaitCpuSeconds(Spawn(argv));
  const int64_t frames = PacketCount(file);
  if (cpu < 0 || frames <= 0) {
    std::fprintf(stderr, "%s: the recording failed\n", name);
    return -1.0;
  }
  const double perFrameMs = cpu * 1000.0 / static_cast<double>(frames);
  std::printf("%s.frames: %lld frames\n", name, static_cast<long long>(frames));
  std::printf("%s.cpu_per_frame: %.2f ms\n", name, perFrameMs);
  std::fflush(stdout);
  return perFrameMs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--animate") {
    return Animate(std::atof(argv[2]));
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

  const double ourMs = RecordWithEngine(seconds, folder / "engine.mp4");
  // The command as one would type it, and the same with the writer's other x264 settings
  // and without the pointer, which the engine never draws.
  const double ffmpegMs = RecordWithFfmpeg(seconds, folder / "ffmpeg.mp4", "ffmpeg", {}, {});
  const X264Settings settings;
  const double matchedMs = RecordWithFfmpeg(
      seconds, folder / "ffmpeg_matched.mp4", "ffmpeg_matched", {"-draw_mouse", "0"},
      {"-tune", settings.tune, "-threads", std::to_string(settings.threads)});
  if (ourMs > 0 && ffmpegMs > 0) {
    std::printf("capture.cpu_ratio_vs_ffmpeg: %.2f x\n", ourMs / ffmpegMs);
  }
  if (ourMs > 0 && matchedMs > 0) {
    std::printf("capture.cpu_ratio_vs_ffmpeg_matched: %.2f x\n", ourMs / matchedMs);
  }

  kill(animator, SIGTERM);
  waitpid(animator, nullptr, 0);
  fs::remove_all(folder);
  return ourMs > 0 && ffmpegMs > 0 ? 0 : 1;
}
