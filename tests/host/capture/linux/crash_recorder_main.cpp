// A recording process to be killed: records the primary monitor of $DISPLAY at 30 fps into
// <folder>/recording.mp4 with the real engine, prints "started" once the session runs, and
// then records until it is killed. Used by the crash test and the capture benchmark.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"

int main(int argc, char** argv) {
  using namespace veltrano::capture;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <session folder>\n", argv[0]);
    return 2;
  }
  LinuxCapturePlatform platform;
  CaptureEngine engine(platform, MakeLinuxCaptureRoutines());
  CaptureRequest request;
  request.fps = 30;
  request.bitrateBps = 4000000;
  request.outputVideoPath = std::filesystem::path(argv[1]) / "recording.mp4";
  std::string error;
  if (!engine.Start(request, error)) {
    std::fprintf(stderr, "start failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!engine.GetStatus().lastError.empty()) {
      std::fprintf(stderr, "error: %s\n", engine.GetStatus().lastError.c_str());
      return 1;
    }
  }
}
