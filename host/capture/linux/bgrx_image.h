// The one pixel layout both X11 frame sources read: 32 bits per pixel, red in bits 16-23,
// green in 8-15, blue in 0-7, least significant byte first, which in memory is B, G, R, X,
// the frame layout itself. Rows are copied as they are; nothing is converted.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "host/capture/frame_source.h"

namespace veltrano::capture::x11 {

// Whether the default screen's root window stores its pixels in that layout (a 24- or
// 32-bit true-colour screen on a little-endian server).
bool ScreenIsBgrx(Display* display);

// Whether an image read from the server is in that layout.
bool ImageIsBgrx(const XImage& image);

// Copies `image` (crop.width x crop.height, read at crop.sourceLeft, crop.sourceTop) into
// the frame at crop.frameLeft, crop.frameTop. `frame` holds frameWidth-pixel rows.
void CopyIntoFrame(const XImage& image, const FrameCrop& crop, int32_t frameWidth,
                   std::vector<uint8_t>& frame);

}  // namespace veltrano::capture::x11
