// The fallback frame source on Windows: a GDI copy of the captured rectangle from the
// screen's device context into a 32-bit top-down DIB section. Works on every monitor (the
// screen DC spans the whole virtual screen, negative coordinates included) and where
// desktop duplication is unavailable, at the cost of one copy per frame, changed or not.
#pragma once

#include <windows.h>

#include "host/capture/frame_source.h"

namespace veltrano::capture::win32 {

class GdiGrabber final : public FrameSource {
 public:
  GdiGrabber() = default;
  ~GdiGrabber() override;

  GdiGrabber(const GdiGrabber&) = delete;
  GdiGrabber& operator=(const GdiGrabber&) = delete;

  std::string_view BackendName() const override { return "gdi"; }
  // Makes the screen DC, a memory DC and a width x height DIB section. The whole virtual
  // screen is readable, so `bounds` and the monitor are not used. A failed set-up keeps
  // what it made until Release; the grabber is then not ready.
  bool Init(int64_t monitorId, Rect& bounds, int width, int height, std::string& error) override;
  // Copies width x height pixels from (rect.left, rect.top) of the screen; 1 on success,
  // -1 when not ready or when the copy fails. Never reports "no change".
  int Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) override;
  void Release() override;

 private:
  bool Ready() const { return screen_dc_ != nullptr && memory_dc_ != nullptr && bits_ != nullptr; }

  int width_ = 0;
  int height_ = 0;
  HDC screen_dc_ = nullptr;
  HDC memory_dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_bitmap_ = nullptr;
  void* bits_ = nullptr;
};

}  // namespace veltrano::capture::win32
