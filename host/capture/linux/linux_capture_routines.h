// The capture engine's worker routines on Linux: the capture thread reads frames with
// MIT-SHM (falling back to XGetImage) and writes the MP4 file with FFmpeg; the mouse-hook
// thread listens to XInput2 raw events.
//
//   LinuxCapturePlatform platform;
//   CaptureEngine engine(platform, MakeLinuxCaptureRoutines());
#pragma once

#include <string>

#include "host/capture/capture_engine.h"
#include "host/capture/capture_thread.h"

namespace veltrano::capture {

// The capture thread's parts on Linux. `displayName`: the X display to record; empty for
// $DISPLAY (the same display the platform uses).
CaptureThreadParts MakeLinuxCaptureThreadParts(const std::string& displayName = {});

// Both routines, on the given display.
CaptureRoutines MakeLinuxCaptureRoutines(const std::string& displayName = {});

}  // namespace veltrano::capture
