// What one read of a full-HD rectangle costs with each X11 frame source, on the X server
// in $DISPLAY. Prints one figure per line as `name: value unit`; prints nothing but a note
// on stderr when there is no display.
//
//   capture_frame_source_bench [reads]   (default 120)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/capture/linux/xgetimage_source.h"
#include "host/capture/linux/xshm_source.h"

namespace {

using veltrano::capture::FrameSource;
using veltrano::capture::Rect;

double WallMs() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Measure(FrameSource& source, int reads) {
  Rect bounds{0, 0, 1920, 1080};
  std::string error;
  if (!source.Init(0, bounds, 1904, 1064, error)) {
    std::fprintf(stderr, "%s: %s\n", std::string(source.BackendName()).c_str(), error.c_str());
    return;
  }
  // Two rectangles in turn, so that a source that waits for change reads at once.
  const Rect rects[2] = {Rect{0, 0, 1904, 1064}, Rect{16, 16, 1920, 1080}};
  std::vector<uint8_t> frame;
  std::vector<double> wall;
  const double cpuStart = ThreadCpuMs();
  for (int i = 0; i < reads; ++i) {
    const double start = WallMs();
    if (source.Grab(rects[i % 2], 1904, 1064, frame) != 1) {
      std::fprintf(stderr, "%s: read failed\n", std::string(source.BackendName()).c_str());
      return;
    }
    wall.push_back(WallMs() - start);
  }
  const double cpu = ThreadCpuMs() - cpuStart;
  std::sort(wall.begin(), wall.end());
  const std::string name = "grab." + std::string(source.BackendName()) + ".1904x1064";
  std::printf("%s.wall_median: %.2f ms\n", name.c_str(), wall[wall.size() / 2]);
  std::printf("%s.wall_p99: %.2f ms\n", name.c_str(), wall[wall.size() * 99 / 100]);
  std::printf("%s.cpu_per_read: %.2f ms\n", name.c_str(), cpu / reads);
  std::fflush(stdout);

  // A still screen: the shared-memory source waits for change and reports none.
  const double stillStart = WallMs();
  int unchanged = 0;
  for (int i = 0; i < 10; ++i) {
    unchanged += source.Grab(rects[1], 1904, 1064, frame) == 0 ? 1 : 0;
  }
  if (unchanged == 10) {
    std::printf("%s.still_screen_wait: %.2f ms\n", name.c_str(), (WallMs() - stillStart) / 10);
  }
  source.Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display (DISPLAY is not set)\n");
    return 0;
  }
  const int reads = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
  veltrano::capture::x11::XShmFrameSource shm;
  Measure(shm, reads);
  veltrano::capture::x11::XGetImageFrameSource plain;
  Measure(plain, reads);
  return 0;
}
