// How much video a recording loses when its process is killed: records the primary monitor
// of $DISPLAY at 30 fps with the real engine in a child process, kills it with SIGKILL after
// a random 2 to 6 s, and compares the time the child recorded with the end of the last
// frame ffprobe decodes from the file (frames that decode, not packets that are listed: a
// packet cut by the kill is listed and shows nothing). Prints the worst of five as capture.crash_loss.
// Usage: capture_crash_bench [runs, default 5]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"

namespace {

namespace fs = std::filesystem;
using namespace veltrano::capture;

// The child: records into `folder` until killed; writes one byte to `ready` once it runs.
[[noreturn]] void Record(const fs::path& folder, int ready) {
  LinuxCapturePlatform platform;
  CaptureEngine engine(platform, MakeLinuxCaptureRoutines());
  CaptureRequest request;
  request.fps = 30;
  request.bitrateBps = 4000000;
  request.outputVideoPath = folder / "recording.mp4";
  std::string error;
  if (!engine.Start(request, error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    _exit(1);
  }
  const char byte = 1;
  if (write(ready, &byte, 1) != 1) {
    _exit(1);
  }
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

double PlayableEndSeconds(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,pkt_duration_time "
      "-of csv=p=0 '" +
      file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  double end = -1;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double shown = 0;
    double lasts = 0;
    if (std::sscanf(line, "%lf,%lf", &shown, &lasts) == 2) {
      end = std::max(end, shown + lasts);
    }
  }
  pclose(pipe);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display (DISPLAY is not set)\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path root =
      fs::temp_directory_path() / ("veltrano-crash-bench-" + std::to_string(getpid()));
  std::mt19937 random(std::random_device{}());
  double worstMs = 0;
  for (int run = 0; run < runs; ++run) {
    const fs::path folder = root / ("run-" + std::to_string(run));
    fs::create_directories(folder);
    int ready[2];
    if (pipe(ready) != 0) {
      return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      Record(folder, ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    const auto start = std::chrono::steady_clock::now();
    if (started) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(2000, 6000)(random)));
    }
    const auto killed = std::chrono::steady_clock::now();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!started) {
      std::fprintf(stderr, "run %d: the recording did not start\n", run);
      return 1;
    }
    const double recordedMs = std::chrono::duration<double, std::milli>(killed - start).count();
    const double playableMs = PlayableEndSeconds(folder / "recording.mp4") * 1000.0;
    const double lossMs = recordedMs - std::max(playableMs, 0.0);
    std::fprintf(stderr, "run %d: recorded %.0f ms, plays %.0f ms\n", run, recordedMs, playableMs);
    worstMs = std::max(worstMs, lossMs);
  }
  fs::remove_all(root);
  std::printf("capture.crash_loss: %.0f ms\n", worstMs);
  return 0;
}
