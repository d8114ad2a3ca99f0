// How fast the MP4 writer turns 1920 x 1080 frames into H.264, per x264 preset, tune and
// thread setting: what the capture thread pays per frame, and what the whole process pays
// in processor time. Prints one figure per line as `name: value unit`.
//
//   capture_encoder_bench [frames]            (default 240, four seconds at 60 fps)
//   capture_encoder_bench --writer [frames]   the writer's own settings only
//
// It builds for Windows too (without the libswscale comparison, which the Windows FFmpeg
// leaves out): run_writer_cpu_ratio.sh sets the writer's processor time per frame under
// Wine against Linux's on the same machine.
//
// Two kinds of synthetic screen: "desktop" (a window dragged across a still desktop while
// a line of text is typed) and "scroll" (the whole screen scrolls a page of text, the
// hardest thing a screen recording usually sees).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#ifndef _WIN32
#include <libswscale/swscale.h>
#endif
}

namespace {

using veltrano::capture::FfmpegMp4Writer;
using veltrano::capture::X264Settings;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr uint32_t kBitrate = 14000000;

double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double WallMs() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Text-like detail: short dark strokes on a light line, from a cheap hash.
uint8_t Glyph(int x, int y) {
  const uint32_t cell = static_cast<uint32_t>((x / 6) * 73856093u ^ (y / 14) * 19349663u);
  const int inX = x % 6;
  const int inY = y % 14;
  if (inY < 2 || inY > 11 || inX == 5) {
    return 245;
  }
  return ((cell >> (inX + inY)) & 1u) != 0 ? 30 : 245;
}

void Fill(std::vector<uint8_t>& frame, int left, int top, int right, int bottom, uint8_t b,
          uint8_t g, uint8_t r) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kWidth);
  bottom = std::min(bottom, kHeight);
  for (int y = top; y < bottom; ++y) {
    uint8_t* row = &frame[(static_cast<size_t>(y) * kWidth + left) * 4];
    for (int x = left; x < right; ++x, row += 4) {
      row[0] = b;
      row[1] = g;
      row[2] = r;
      row[3] = 0;
    }
  }
}

// Draws frame n of a kind into `frame`.
void DrawFrame(const std::string& kind, int n, std::vector<uint8_t>& frame) {
  if (kind == "scroll") {
    const int offset = n * 4;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = &frame[static_cast<size_t>(y) * kWidth * 4];
      for (int x = 0; x < kWidth; ++x, row += 4) {
        const uint8_t value = Glyph(x, y + offset);
        row[0] = value;
        row[1] = value;
        row[2] = static_cast<uint8_t>(value - (value > 100 ? 10 : 0));
        row[3] = 0;
      }
    }
    return;
  }
  // Desktop: gradient wallpaper, a panel, a window moving 6 px a frame with a text page,
  // and one more character typed every other frame.
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = &frame[static_cast<size_t>(y) * kWidth * 4];
    for (int x = 0; x < kWidth; ++x, row += 4) {
      row[0] = static_cast<uint8_t>(120 + y / 9);
      row[1] = static_cast<uint8_t>(60 + x / 16);
      row[2] = 40;
      row[3] = 0;
    }
  }
  Fill(frame, 0, kHeight - 40, kWidth, kHeight, 50, 50, 50);
  const int windowLeft = 100 + (n * 6) % 800;
  const int windowTop = 120 + (n * 2) % 200;
  Fill(frame, windowLeft, windowTop, windowLeft + 900, windowTop + 30, 180, 120, 60);
  for (int y = windowTop + 30; y < windowTop + 650 && y < kHeight; ++y) {
    uint8_t* row = &frame[(static_cast<size_t>(y) * kWidth + windowLeft) * 4];
    for (int x = 0; x < 900 && windowLeft + x < kWidth; ++x, row += 4) {
      const int line = (y - windowTop - 30) / 14;
      const bool typed = line < 40 || (line == 40 && x / 6 < n / 2);
      const uint8_t value = typed ? Glyph(x, y - windowTop) : 245;
      row[0] = value;
      row[1] = value;
      row[2] = value;
      row[3] = 0;
    }
  }
}

struct Figures {
  bool ok = false;
  double wallPerFrameMs = 0;
  double cpuPerFrameMs = 0;
  double writeCallMedianMs = 0;
  double writeCallP99Ms = 0;
};

Figures Encode(const X264Settings& settings, const std::string& kind, int frames,
               const std::filesystem::path& path) {
  Figures figures;
  // Drawing is not what is measured: the frames are drawn before the clock starts.
  std::vector<std::vector<uint8_t>> pool(8, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4));
  for (size_t i = 0; i < pool.size(); ++i) {
    DrawFrame(kind, static_cast<int>(i) * 7, pool[i]);
  }
  FfmpegMp4Writer writer(settings);
  std::string error;
  if (!writer.Open(path, kWidth, kHeight, kFps, kBitrate, error)) {
    std::fprintf(stderr, "open failed: %s\n", error.c_str());
    return figures;
  }
  std::vector<double> callMs;
  const double wallStart = WallMs();
  const double cpuStart = ProcessCpuMs();
  bool written = true;
  for (int n = 0; n < frames; ++n) {
    const double callStart = WallMs();
    written = writer.WriteFrame(pool[static_cast<size_t>(n) % pool.size()],
                                int64_t{n} * 1000000 / kFps, 1000000 / kFps) &&
              written;
    callMs.push_back(WallMs() - callStart);
  }
  written = writer.Close() && written;
  const double wall = WallMs() - wallStart;
  const double cpu = ProcessCpuMs() - cpuStart;
  std::sort(callMs.begin(), callMs.end());
  figures.ok = written;
  figures.wallPerFrameMs = wall / frames;
  figures.cpuPerFrameMs = cpu / frames;
  figures.writeCallMedianMs = callMs[callMs.size() / 2];
  figures.writeCallP99Ms = callMs[callMs.size() * 99 / 100];
  return figures;
}

#ifndef _WIN32
// libswscale's colour conversion alone, per scaler: what the writer paid before libyuv.
double ConvertMsPerFrame(int flags, int frames) {
  std::vector<uint8_t> source(size_t{kWidth} * kHeight * 4);
  DrawFrame("desktop", 3, source);
  SwsContext* converter = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight,
                                         AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = kWidth;
  picture->height = kHeight;
  av_frame_get_buffer(picture, 0);
  const uint8_t* planes[1] = {source.data()};
  const int strides[1] = {kWidth * 4};
  const double start = WallMs();
  for (int n = 0; n < frames; ++n) {
    sws_scale(converter, planes, strides, 0, kHeight, picture->data, picture->linesize);
  }
  const double perFrame = (WallMs() - start) / frames;
  av_frame_free(&picture);
  sws_freeContext(converter);
  return perFrame;
}
#endif

// The conversion the writer does (libyuv), for comparison with libswscale's above.
double WriterConvertMsPerFrame(int frames) {
  std::vector<uint8_t> source(size_t{kWidth} * kHeight * 4);
  DrawFrame("desktop", 3, source);
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = kWidth;
  picture->height = kHeight;
  av_frame_get_buffer(picture, 0);
  const double start = WallMs();
  for (int n = 0; n < frames; ++n) {
    veltrano::capture::ConvertFrame(source.data(), kWidth, kHeight, *picture);
  }
  const double perFrame = (WallMs() - start) / frames;
  av_frame_free(&picture);
  return perFrame;
}

}  // namespace

// The writer as it records (its default settings), on both kinds of screen.
int WriterOnly(int frames, const std::filesystem::path& path) {
  std::printf("convert.bgrx_to_yuv420p.writer: %.2f ms\n", WriterConvertMsPerFrame(frames / 4));
  for (const char* kind : {"desktop", "scroll"}) {
    const Figures figures = Encode(X264Settings{}, kind, frames, path);
    if (!figures.ok) {
      std::fprintf(stderr, "the writer failed on the %s screen\n", kind);
      return 1;
    }
    std::printf("writer.%s.cpu_per_frame: %.2f ms\n", kind, figures.cpuPerFrameMs);
    std::printf("writer.%s.wall_per_frame: %.2f ms\n", kind, figures.wallPerFrameMs);
    std::fflush(stdout);
  }
  std::filesystem::remove(path);
  return 0;
}

int main(int argc, char** argv) {
  const bool writerOnly = argc > 1 && std::string(argv[1]) == "--writer";
  const int first = writerOnly ? 2 : 1;
  const int frames = argc > first ? std::max(30, std::atoi(argv[first])) : 240;
  av_log_set_level(AV_LOG_ERROR);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("veltrano-encoder-bench-" + std::to_string(getpid()) + ".mp4");
  if (writerOnly) {
    return WriterOnly(frames, path);
  }

#ifndef _WIN32
  std::printf("convert.bgrx_to_yuv420p.bilinear: %.2f ms\n",
              ConvertMsPerFrame(SWS_BILINEAR, frames / 4));
  std::printf("convert.bgrx_to_yuv420p.fast_bilinear: %.2f ms\n",
              ConvertMsPerFrame(SWS_FAST_BILINEAR, frames / 4));
  std::printf("convert.bgrx_to_yuv420p.point: %.2f ms\n", ConvertMsPerFrame(SWS_POINT, frames / 4));
#endif
  std::printf("convert.bgrx_to_yuv420p.writer: %.2f ms\n", WriterConvertMsPerFrame(frames / 4));
  std::fflush(stdout);

  struct Choice {
    const char* preset;
    const char* tune;
    int threads;
    bool sliced;
  };
  const Choice choices[] = {
      {"ultrafast", "", 1, false},
      {"ultrafast", "", 2, false},
      {"ultrafast", "", 3, false},
      {"ultrafast", "zerolatency", 2, false},
      {"ultrafast", "zerolatency", 2, true},
      {"ultrafast", "stillimage", 2, false},
      {"superfast", "", 2, false},
      {"superfast", "zerolatency", 2, true},
      {"veryfast", "", 2, false},
  };
  for (const char* kind : {"desktop", "scroll"}) {
    for (const Choice& choice : choices) {
      X264Settings settings;
      settings.preset = choice.preset;
      settings.tune = choice.tune;
      settings.threads = choice.threads;
      settings.slicedThreads = choice.sliced;
      const Figures figures = Encode(settings, kind, frames, path);
      const std::string name = std::string("encode.") + kind + "." + choice.preset + "." +
                               (choice.tune[0] != '\0' ? choice.tune : "none") + ".threads" +
                               std::to_string(choice.threads) +
                               (choice.sliced ? "_sliced" : "_frame");
      if (!figures.ok) {
        std::printf("%s.failed: 1 count\n", name.c_str());
        continue;
      }
      std::printf("%s.wall_per_frame: %.2f ms\n", name.c_str(), figures.wallPerFrameMs);
      std::printf("%s.cpu_per_frame: %.2f ms\n", name.c_str(), figures.cpuPerFrameMs);
      std::printf("%s.write_call_median: %.2f ms\n", name.c_str(), figures.writeCallMedianMs);
      std::printf("%s.write_call_p99: %.2f ms\n", name.c_str(), figures.writeCallP99Ms);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove(path);
  return 0;
}
