/*
 * Captures the screen with GDI. Init makes the screen DC, a memory DC and a top-down 32-bit DIB
 * section selected into it; Grab blits the rectangle into that bitmap and copies its bits out;
 * Release undoes these in reverse order. Grab works only at Init's size.
 */
#include "host/capture/win32/gdi_grabber.h"

#include <cstring>

namespace veltrano::capture::win32 {
namespace {

constexpr char kSetUpFailed[] = "GDI 屏幕复制初始化失败 (CreateDIBSection)";

}  // namespace

GdiGrabber::~GdiGrabber() {
  Release();
}

bool GdiGrabber::Init(int64_t /*monitorId*/, Rect& /*bounds*/, int width, int height,
                      std::string& error) {
  Release();
  width_ = width;
  height_ = height;
  // The error is set before the checks so that every early false return carries it; success clears
  // it.
  error = kSetUpFailed;
  if (width <= 0 || height <= 0) {
    return false;
  }
  screen_dc_ = GetDC(nullptr);
  if (screen_dc_ == nullptr) {
    return false;
  }
  memory_dc_ = CreateCompatibleDC(screen_dc_);
  if (memory_dc_ == nullptr) {
    return false;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom, as the writer takes them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  bitmap_ = CreateDIBSection(screen_dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
  if (bitmap_ == nullptr || bits_ == nullptr) {
    // Ready tests bits_, so clearing it marks the grabber unready while the bitmap waits for
    // Release.
    bits_ = nullptr;
    return false;
  }
  previous_bitmap_ = SelectObject(memory_dc_, bitmap_);
  error.clear();
  return true;
}

int GdiGrabber::Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) {
  // Another size would overrun or misread the DIB, so it counts as a failure.
  if (!Ready() || width != width_ || height != height_) {
    return -1;
  }
  if (!BitBlt(memory_dc_, 0, 0, width_, height_, screen_dc_, rect.left, rect.top, SRCCOPY)) {
    return -1;
  }
  // The DIB's rows are exactly width * 4 bytes apart, which is the frame layout.
  const size_t bytes = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
  buffer.resize(bytes);
  std::memcpy(buffer.data(), bits_, bytes);
  return 1;
}

void GdiGrabber::Release() {
  // The original bitmap goes back into the DC before the DIB is deleted, since a bitmap still
  // selected into a DC cannot be deleted.
  if (memory_dc_ != nullptr && previous_bitmap_ != nullptr) {
    SelectObject(memory_dc_, previous_bitmap_);
    previous_bitmap_ = nullptr;
  }
  if (bitmap_ != nullptr) {
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }
  if (memory_dc_ != nullptr) {
    DeleteDC(memory_dc_);
    memory_dc_ = nullptr;
  }
  if (screen_dc_ != nullptr) {
    ReleaseDC(nullptr, screen_dc_);
    screen_dc_ = nullptr;
  }
  bits_ = nullptr;
}

}  // namespace veltrano::capture::win32
