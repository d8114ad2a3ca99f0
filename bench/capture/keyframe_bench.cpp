// File size of a recording against its key-frame interval, and against ffmpeg's own
// recording of the same screen at equal quality. Records a still screen of dense text or a
// busy animated screen (one a run, shown by a child process) on the X server in $DISPLAY
// through the capture engine, once for each key-frame interval, and with
// `ffmpeg -f x11grab` using the writer's preset, tune and bit rate with ffmpeg's own
// key-frame interval (250 frames) and no fragments, as one would record by hand.
//
// Prints one figure per line, each the median of the repeats whose file held the frames
// due (a take that fell behind, as on a busy shared machine, is left out and said on the
// standard error; the run fails when a setting has no full take):
//   keyframes.<screen>.<recorder>.bytes_per_min: size of the finished file per minute of
//     video (frames in the file / fps), in MB
//   keyframes.<screen>.<recorder>.y_ssim: mean SSIM of the luma of every frame against a
//     lossless grab of the still screen (text only: a moving screen has no frame-exact
//     reference, as the two recorders sample it at different moments)
//   keyframes.<screen>.<recorder>.size_ratio_vs_ffmpeg: bytes per minute against ffmpeg's
// where <recorder> is "engine_key<N>" (key frames at most N frames apart, fragments every
// second) or "ffmpeg".
//
// A busy screen recorded live is only as busy as a loaded machine lets its animation be,
// and no two recorders see the same frames of it. So the busy screen is also measured fed:
// the animation's frames are drawn here, frame for frame the same for both, handed to the
// writer directly and piped raw into ffmpeg (same preset, tune, bit rate; ffmpeg's own
// key-frame interval, no fragments), and both files are compared with those frames, which
// are the lossless reference. Nothing there depends on timing, so one take is enough:
//   keyframes.busy_fed.<recorder>.bytes_per_min / y_ssim / size_ratio_vs_ffmpeg
//
//   keyframe_bench <text|busy> <seconds> <fps> <key-frame intervals in frames, e.g. 30,150,250>
//                  <repeats>
//   keyframe_bench --fed <seconds> <fps> <key-frame intervals in frames>
//   keyframe_bench --show <text|busy> <seconds>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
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

constexpr uint32_t kBitrate = 14000000;

struct Result {
  double bytesPerMin = -1;
  double ySsim = -1;
};

// Size of the file per minute of the video it holds; negative when it holds too few of the
// frames due (a recording that fell behind is not a fair size).
double BytesPerMinute(const fs::path& file, int fps, double seconds) {
  const int64_t frames = PacketCount(file);
  const double due = seconds * fps;
  if (frames < due * 0.9) {
    std::fprintf(stderr, "%s: %lld frames of %.0f due\n", file.filename().c_str(),
                 static_cast<long long>(frames), due);
    return -1;
  }
  return static_cast<double>(fs::file_size(file)) * 60.0 * fps / static_cast<double>(frames);
}

// Mean luma SSIM of every frame of `file` against the still picture `reference`, both
// converted to 4:2:0 with the BT.601 matrix in limited range (what the writer declares).
double LumaSsim(const fs::path& file, const fs::path& reference) {
  const std::string text = Output(
      "ffmpeg -nostdin -v info -i '" + file.string() + "' -loop 1 -i '" + reference.string() +
      "' -lavfi '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim=shortest=1' -f null - "
      "2>&1");
  const size_t at = text.rfind("SSIM Y:");
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 7);
}

Result RecordWithEngine(const fs::path& file, int fps, double seconds, int keyInterval,
                        const fs::path& reference) {
  CaptureThreadParts parts = MakeLinuxCaptureThreadParts();
  parts.makeWriter = [keyInterval]() -> std::unique_ptr<VideoWriter> {
    X264Settings settings;
    settings.keyFrameInterval = keyInterval;
    return std::make_unique<FfmpegMp4Writer>(settings);
  };
  CaptureRoutines routines = MakeLinuxCaptureRoutines();
  routines.captureThread = [&parts](CaptureEngine& engine) { CaptureThreadMain(engine, parts); };
  LinuxCapturePlatform platform;
  CaptureEngine recorder(platform, routines);
  CaptureRequest request;
  request.fps = fps;
  request.bitrateBps = kBitrate;
  request.outputVideoPath = file;
  std::string error;
  if (!recorder.Start(request, error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return {};
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const StoppedCapture stopped = recorder.Stop();
  if (!stopped.ok) {
    std::fprintf(stderr, "stop: %s\n", stopped.error.c_str());
    return {};
  }
  Result result;
  result.bytesPerMin = BytesPerMinute(file, fps, seconds);
  if (!reference.empty()) {
    result.ySsim = LumaSsim(file, reference);
  }
  return result;
}

Result RecordWithFfmpeg(const fs::path& file, int fps, double seconds, const fs::path& reference) {
  const X264Settings settings;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                                   "x11grab", "-framerate", std::to_string(fps), "-video_size",
                                   std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight),
                                   "-draw_mouse", "0", "-i", std::getenv("DISPLAY"), "-t",
                                   std::to_string(seconds), "-c:v", "libx264", "-preset",
                                   settings.preset, "-b:v", std::to_string(kBitrate)};
  if (!settings.tune.empty()) {
    argv.insert(argv.end(), {"-tune", settings.tune});
  }
  argv.push_back(file.string());
  if (WaitCpuSeconds(Spawn(argv)) < 0) {
    std::fprintf(stderr, "ffmpeg: the recording failed\n");
    return {};
  }
  Result result;
  result.bytesPerMin = BytesPerMinute(file, fps, seconds);
  if (!reference.empty()) {
    result.ySsim = LumaSsim(file, reference);
  }
  return result;
}

// ---- The busy screen fed frame by frame ------------------------------------------------

void FillRect(std::vector<uint8_t>& bgrx, int left, int top, int width, int height,
              uint32_t rgb) {
  const int x0 = std::max(0, left);
  const int x1 = std::min(kScreenWidth, left + width);
  for (int y = std::max(0, top); y < std::min(kScreenHeight, top + height); ++y) {
    uint8_t* pixel = &bgrx[(static_cast<size_t>(y) * kScreenWidth + x0) * 4];
    for (int x = x0; x < x1; ++x, pixel += 4) {
      pixel[0] = static_cast<uint8_t>(rgb);
      pixel[1] = static_cast<uint8_t>(rgb >> 8);
      pixel[2] = static_cast<uint8_t>(rgb >> 16);
      pixel[3] = 0;
    }
  }
}

// Frame `frame` of AnimateBusyScreen's 60 fps animation, as its window shows it.
void DrawBusyFrame(int64_t frame, std::vector<uint8_t>& bgrx) {
  bgrx.assign(static_cast<size_t>(kScreenWidth) * kScreenHeight * 4, 0);
  FillRect(bgrx, 0, 0, kScreenWidth, kScreenHeight, 0x707070);
  const int shift = static_cast<int>(frame * 12 % 96);
  for (int x = -96; x < kScreenWidth; x += 48) {
    FillRect(bgrx, x + shift, 400, 48, 240, ((x + 96) / 48 % 2 != 0) ? 0x2060C0 : 0xE0A020);
  }
  const int boxX = static_cast<int>(frame * 7 % (kScreenWidth - 480));
  for (int y = 0; y < 360; y += 20) {
    FillRect(bgrx, boxX, 700 + y, 480, 20,
             static_cast<uint32_t>((frame * 0x010305 + y * 0x0A0000) & 0xFFFFFF));
  }
}

// Runs `command` with the busy frames of `seconds` at `fps` on its standard input; false
// when it could not be run or failed.
bool PipeBusyFrames(const std::string& command, double seconds, int fps) {
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) {
    return false;
  }
  std::vector<uint8_t> frame;
  bool written = true;
  const int64_t frames = static_cast<int64_t>(seconds * fps);
  for (int64_t n = 0; n < frames && written; ++n) {
    DrawBusyFrame(n * 60 / fps, frame);
    written = std::fwrite(frame.data(), 1, frame.size(), pipe) == frame.size();
  }
  return pclose(pipe) == 0 && written;
}

std::string RawInput(int fps) {
  return "-f rawvideo -pix_fmt bgr0 -video_size " + std::to_string(kScreenWidth) + "x" +
         std::to_string(kScreenHeight) + " -framerate " + std::to_string(fps) + " -i -";
}

Result MeasureFed(const fs::path& file, double seconds, int fps) {
  Result result;
  const int64_t frames = static_cast<int64_t>(seconds * fps);
  if (PacketCount(file) != frames) {
    std::fprintf(stderr, "%s: not every frame is in the file\n", file.filename().c_str());
    return result;
  }
  result.bytesPerMin = static_cast<double>(fs::file_size(file)) * 60.0 / seconds;
  const fs::path log = file.string() + ".ssim.log";
  if (PipeBusyFrames("ffmpeg -nostdin -v info -i '" + file.string() + "' " + RawInput(fps) +
                         " -lavfi '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim' "
                         "-f null - >'" + log.string() + "' 2>&1",
                     seconds, fps)) {
    const std::string text = Output("cat '" + log.string() + "'");
    const size_t at = text.rfind("SSIM Y:");
    result.ySsim = at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 7);
  }
  return result;
}

int RunFed(double seconds, int fps, const std::vector<int>& intervals, const fs::path& folder) {
  std::vector<std::pair<std::string, Result>> results;
  for (int key : intervals) {
    const fs::path file = folder / ("fed_key" + std::to_string(key) + ".mp4");
    X264Settings settings;
    settings.keyFrameInterval = key;
    FfmpegMp4Writer writer(settings);
    std::string error;
    bool written = writer.Open(file, kScreenWidth, kScreenHeight, fps, kBitrate, error);
    std::vector<uint8_t> frame;
    const int64_t frames = static_cast<int64_t>(seconds * fps);
    for (int64_t n = 0; n < frames && written; ++n) {
      DrawBusyFrame(n * 60 / fps, frame);
      written = writer.WriteFrame(frame, n * 1000000 / fps, 1000000 / fps);
    }
    written = writer.Close() && written;
    results.emplace_back("engine_key" + std::to_string(key),
                         written ? MeasureFed(file, seconds, fps) : Result{});
  }
  const X264Settings settings;
  const fs::path file = folder / "fed_ffmpeg.mp4";
  const bool encoded = PipeBusyFrames(
      "ffmpeg -nostdin -loglevel error -y " + RawInput(fps) + " -c:v libx264 -preset " +
          settings.preset + (settings.tune.empty() ? "" : " -tune " + settings.tune) +
          " -b:v " + std::to_string(kBitrate) + " -pix_fmt yuv420p '" + file.string() + "'",
      seconds, fps);
  results.emplace_back("ffmpeg", encoded ? MeasureFed(file, seconds, fps) : Result{});
  const double ffmpegBytes = results.back().second.bytesPerMin;
  bool failed = false;
  for (const auto& [name, result] : results) {
    if (result.bytesPerMin < 0 || result.ySsim < 0) {
      std::fprintf(stderr, "busy_fed %s: no figures\n", name.c_str());
      failed = true;
      continue;
    }
    std::printf("keyframes.busy_fed.%s.bytes_per_min: %.2f MB\n", name.c_str(),
                result.bytesPerMin / 1e6);
    std::printf("keyframes.busy_fed.%s.y_ssim: %.5f\n", name.c_str(), result.ySsim);
    if (name != "ffmpeg" && ffmpegBytes > 0) {
      std::printf("keyframes.busy_fed.%s.size_ratio_vs_ffmpeg: %.2f x\n", name.c_str(),
                  result.bytesPerMin / ffmpegBytes);
    }
  }
  return failed ? 1 : 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--show") {
    const double seconds = std::atof(argv[3]);
    return std::string(argv[2]) == "text" ? ShowDenseText(seconds) : AnimateBusyScreen(seconds);
  }
  if (argc == 5 && std::string(argv[1]) == "--fed") {
    std::vector<int> keys;
    std::stringstream keyList(argv[4]);
    for (std::string item; std::getline(keyList, item, ',');) {
      keys.push_back(std::atoi(item.c_str()));
    }
    av_log_set_level(AV_LOG_ERROR);
    const fs::path folder =
        fs::temp_directory_path() / ("veltrano-keyframe-fed-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int status = RunFed(std::atof(argv[2]), std::atoi(argv[3]), keys, folder);
    fs::remove_all(folder);
    return status;
  }
  if (argc != 6 || std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "usage (with $DISPLAY set): keyframe_bench <text|busy> <seconds> <fps> "
                 "<key-frame intervals in frames,...> <repeats>\n");
    return 2;
  }
  const std::string screen = argv[1];
  const double seconds = std::atof(argv[2]);
  const int fps = std::atoi(argv[3]);
  std::vector<int> intervals;
  std::stringstream list(argv[4]);
  for (std::string item; std::getline(list, item, ',');) {
    intervals.push_back(std::atoi(item.c_str()));
  }
  const int repeats = std::max(1, std::atoi(argv[5]));
  av_log_set_level(AV_LOG_ERROR);

  const fs::path folder =
      fs::temp_directory_path() / ("veltrano-keyframe-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // The screen stands until this program ends it, however slow the takes are.
  const pid_t shower = Spawn({fs::read_symlink("/proc/self/exe").string(), "--show", screen,
                              std::to_string(7 * 24 * 3600)});
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The still screen's lossless picture, grabbed the way ffmpeg grabs it.
  fs::path reference;
  if (screen == "text") {
    reference = folder / "reference.png";
    const pid_t grab = Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab",
                              "-video_size",
                              std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight),
                              "-draw_mouse", "0", "-i", std::getenv("DISPLAY"), "-frames:v", "1",
                              reference.string()});
    if (WaitCpuSeconds(grab) < 0) {
      std::fprintf(stderr, "the reference picture could not be grabbed\n");
      return 1;
    }
  }

  // Interleaved: each round records once with every setting, so a busier moment of the
  // shared machine does not fall on one setting alone.
  std::map<std::string, std::vector<Result>> results;
  std::vector<std::string> names;
  for (int key : intervals) {
    names.push_back("engine_key" + std::to_string(key));
  }
  names.push_back("ffmpeg");
  for (int round = 0; round < repeats; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      const fs::path file = folder / (names[i] + ".mp4");
      const Result result = i < intervals.size()
                                ? RecordWithEngine(file, fps, seconds, intervals[i], reference)
                                : RecordWithFfmpeg(file, fps, seconds, reference);
      std::fprintf(stderr, "round %d %s: %.2f MB/min, Y-SSIM %.5f\n", round, names[i].c_str(),
                   result.bytesPerMin / 1e6, result.ySsim);
      // A take far from the reference did not see the screen it was meant to.
      if (result.bytesPerMin >= 0 && (reference.empty() || result.ySsim >= 0.9)) {
        results[names[i]].push_back(result);
      } else {
        std::fprintf(stderr, "round %d %s: left out\n", round, names[i].c_str());
      }
      fs::remove(file);
    }
  }
  kill(shower, SIGTERM);
  waitpid(shower, nullptr, 0);
  fs::remove_all(folder);
  bool failed = false;
  for (const std::string& name : names) {
    if (results[name].empty()) {
      std::fprintf(stderr, "%s: no full take; no figures for it\n", name.c_str());
      failed = true;
    }
  }
  if (failed) {
    return 1;
  }

  std::map<std::string, double> sizes;
  for (const std::string& name : names) {
    std::vector<double> bytes;
    std::vector<double> ssim;
    for (const Result& result : results[name]) {
      bytes.push_back(result.bytesPerMin);
      ssim.push_back(result.ySsim);
    }
    sizes[name] = Median(bytes);
    std::printf("keyframes.%s.%s.bytes_per_min: %.2f MB\n", screen.c_str(), name.c_str(),
                sizes[name] / 1e6);
    std::printf("keyframes.%s.%s.full_takes: %zu takes\n", screen.c_str(), name.c_str(),
                results[name].size());
    if (!reference.empty()) {
      std::printf("keyframes.%s.%s.y_ssim: %.5f\n", screen.c_str(), name.c_str(), Median(ssim));
    }
  }
  for (const std::string& name : names) {
    if (name != "ffmpeg") {
      std::printf("keyframes.%s.%s.size_ratio_vs_ffmpeg: %.2f x\n", screen.c_str(), name.c_str(),
                  sizes[name] / sizes["ffmpeg"]);
    }
  }
  return 0;
}
