// Where frames come from. The capture thread knows only this interface; each platform has
// a preferred source (desktop duplication on Windows, MIT-SHM with XDamage on X11) and a
// plain screen copy to fall back on (GDI, XGetImage).
//
// Every source writes the same frame layout, which is what the video writer takes:
// width x height pixels of 4 bytes in B, G, R, X order, rows from top to bottom, row
// stride width * 4 with no gap between rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/capture/capture_types.h"

namespace veltrano::capture {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // The name shown as the recording's backend: "dxgi", "gdi", "xshm" or "x11".
  virtual std::string_view BackendName() const = 0;

  // Sets the source up on the thread that will grab from it. `monitorId` is the monitor the
  // recording is on (HMONITOR on Windows, RandR output id on X11; 0 for the primary one).
  // A source tied to one monitor replaces `bounds` with that monitor's rectangle as soon as
  // it has found it, even if a later step fails; a source that reads the whole screen
  // leaves `bounds` alone. `width` and `height` are the session's frame size. On failure
  // returns false with `error` set to a user-facing text; the source is then not ready, and
  // Release (or the destructor) cleans up whatever was made.
  virtual bool Init(int64_t monitorId, Rect& bounds, int width, int height, std::string& error) = 0;

  // Copies the screen area `rect` (virtual-screen pixels) into `buffer`, resized to
  // width * height * 4 bytes: bytes it adds are zero, bytes already there keep their
  // values, so the parts of `rect` that the source cannot read (off the monitor, off the
  // screen) keep the previous frame's pixels.
  // 1: a new image is in the buffer; 0: nothing in `rect` changed within the source's wait
  // and the buffer is untouched; -1: the source is broken or not set up.
  virtual int Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) = 0;

  // Releases every system object; safe to call more than once and after a failed Init.
  // Call it on the thread that used the source.
  virtual void Release() = 0;
};

// Which part of a captured rectangle a source can read and where it lands in the frame.
struct FrameCrop {
  int32_t sourceLeft = 0;  // screen coordinates of the first pixel read
  int32_t sourceTop = 0;
  int32_t frameLeft = 0;  // where that pixel goes in the frame
  int32_t frameTop = 0;
  int32_t width = 0;  // 0 when nothing can be read
  int32_t height = 0;

  bool Empty() const { return width <= 0 || height <= 0; }
};

// The part of the frame-sized rectangle at (rect.left, rect.top) that lies inside
// `readable` (the monitor or screen the source reads from). Every pixel is read from its
// own place and written to its own place; the rest of the frame is not touched.
inline FrameCrop CropToReadable(const Rect& rect, int32_t width, int32_t height,
                                const Rect& readable) {
  FrameCrop crop;
  if (width <= 0 || height <= 0) {
    return crop;
  }
  // 64-bit sums: a rectangle near the edge of the coordinate range must not wrap around.
  const int64_t left = std::max<int64_t>(rect.left, readable.left);
  const int64_t top = std::max<int64_t>(rect.top, readable.top);
  const int64_t right = std::min<int64_t>(int64_t{rect.left} + width, readable.right);
  const int64_t bottom = std::min<int64_t>(int64_t{rect.top} + height, readable.bottom);
  if (right <= left || bottom <= top) {
    return crop;
  }
  crop.sourceLeft = static_cast<int32_t>(left);
  crop.sourceTop = static_cast<int32_t>(top);
  crop.frameLeft = static_cast<int32_t>(left - rect.left);
  crop.frameTop = static_cast<int32_t>(top - rect.top);
  crop.width = static_cast<int32_t>(right - left);
  crop.height = static_cast<int32_t>(bottom - top);
  return crop;
}

}  // namespace veltrano::capture
