// A Windows recording process to be killed while it records: records the primary monitor at
// 30 fps with the real engine and the host's own routines (Media Foundation, or FFmpeg
// where Media Foundation cannot write), says "started" on its standard output once the
// session clock runs (the video's time line counts from there, whenever the first frame
// comes), and records until it is terminated.
//
//   crash_recorder <folder>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/capture/capture_engine.h"
#include "host/capture/win32/win32_capture_platform.h"
#include "host/capture/win32/win32_capture_routines.h"

int wmain(int argc, wchar_t** argv) {
  using namespace veltrano::capture;
  if (argc != 2) {
    std::fprintf(stderr, "usage: crash_recorder <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  win32::Win32CapturePlatform platform;
  CaptureEngine engine(platform, win32::MakeWin32CaptureRoutines());
  CaptureRequest request;
  request.fps = 30;
  request.bitrateBps = 4000000;
  request.outputVideoPath = folder / "recording.mp4";
  std::string error;
  if (!engine.Start(request, error)) {
    std::fprintf(stderr, "start failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  while (true) {
    Sleep(100);
    const CaptureStatus status = engine.GetStatus();
    if (!status.lastError.empty()) {
      std::fprintf(stderr, "error: %s\n", status.lastError.c_str());
      return 1;
    }
  }
}
