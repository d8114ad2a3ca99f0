// The capture engine's worker routines on Windows: the capture thread reads frames with DXGI
// desktop duplication (falling back to the GDI screen copy) and writes the MP4 file with
// the Media Foundation sink writer, inside COM's multithreaded apartment; the mouse-hook
// thread runs the low-level mouse hook.
//
//   Win32CapturePlatform platform;
//   CaptureEngine engine(platform, MakeWin32CaptureRoutines());
#pragma once

#include "host/capture/capture_engine.h"
#include "host/capture/capture_thread.h"

namespace veltrano::capture::win32 {

// The capture thread's parts on Windows: the sources, the writer and the texts.
CaptureThreadParts MakeWin32CaptureThreadParts();

// Both routines: the capture thread runs CaptureThreadMain with `parts` between
// CoInitializeEx (multithreaded) and CoUninitialize, so the frame sources and the writer
// are made, used and released inside the thread's COM apartment.
CaptureRoutines MakeWin32CaptureRoutines(CaptureThreadParts parts);
// The same with MakeWin32CaptureThreadParts().
CaptureRoutines MakeWin32CaptureRoutines();

}  // namespace veltrano::capture::win32
