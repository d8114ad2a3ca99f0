/*
 * Decides whether the X server hands out pixels in the frame's own byte order and, if so, copies
 * image rows straight into the frame. ScreenIsBgrx judges the default screen once, from its visual
 * and its pixmap format; ImageIsBgrx checks each image read back; CopyIntoFrame then moves whole
 * rows with memcpy. CopyIntoFrame relies on an image that passed ImageIsBgrx and on a frame large
 * enough for the crop.
 */
#include "host/capture/linux/bgrx_image.h"

#include <X11/Xutil.h>

#include <cstring>

namespace veltrano::capture::x11 {

namespace {
constexpr unsigned long kRedMask = 0xff0000;
constexpr unsigned long kGreenMask = 0x00ff00;
constexpr unsigned long kBlueMask = 0x0000ff;
}  // namespace

bool ScreenIsBgrx(Display* display) {
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual == nullptr || visual->c_class != TrueColor || visual->red_mask != kRedMask ||
      visual->green_mask != kGreenMask || visual->blue_mask != kBlueMask ||
      ImageByteOrder(display) != LSBFirst) {
    return false;
  }
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool thirtyTwoBits = false;
  // A 24-bit depth can still be stored as 32 bits per pixel, so the pixmap format for this depth
  // decides. If several entries list the depth, the last one wins.
  for (int i = 0; formats != nullptr && i < count; ++i) {
    if (formats[i].depth == depth) {
      thirtyTwoBits = formats[i].bits_per_pixel == 32;
    }
  }
  if (formats != nullptr) {
    XFree(formats);
  }
  return thirtyTwoBits;
}

bool ImageIsBgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == kRedMask &&
         image.green_mask == kGreenMask && image.blue_mask == kBlueMask &&
         image.bytes_per_line >= image.width * 4;
}

void CopyIntoFrame(const XImage& image, const FrameCrop& crop, int32_t frameWidth,
                   std::vector<uint8_t>& frame) {
  const size_t rowBytes = static_cast<size_t>(crop.width) * 4;
  for (int32_t row = 0; row < crop.height; ++row) {
    // Example: frameTop 10, row 2, frameLeft 100, frameWidth 1920 gives (12 * 1920 + 100) * 4 =
    // 92560 bytes into the frame.
    const size_t target =
        (static_cast<size_t>(crop.frameTop + row) * frameWidth + crop.frameLeft) * 4;
    std::memcpy(&frame[target], image.data + static_cast<size_t>(row) * image.bytes_per_line,
                rowBytes);
  }
}

}  // namespace veltrano::capture::x11
