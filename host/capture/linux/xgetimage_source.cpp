#include "host/capture/linux/xgetimage_source.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

#include "host/capture/linux/bgrx_image.h"
#include "host/capture/linux/x_error_trap.h"

namespace veltrano::capture::x11 {

namespace {
constexpr char kOpenFailed[] = "无法连接 X 服务器 (XOpenDisplay)";
constexpr char kPixelFormat[] = "X 服务器的像素格式不是 32 位 BGRX，无法抓帧";
constexpr int32_t kBandBytes = 1 << 20;
}  // namespace

XGetImageFrameSource::XGetImageFrameSource(std::string displayName)
    : display_name_(std::move(displayName)) {}

XGetImageFrameSource::~XGetImageFrameSource() {
  Release();
}

bool XGetImageFrameSource::Init(int64_t /*monitorId*/, Rect& /*bounds*/, int /*width*/,
                                int /*height*/, std::string& error) {
  Release();
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display_ == nullptr) {
    error = kOpenFailed;
    return false;
  }
  trap_ = std::make_unique<XErrorTrap>(display_);
  root_ = DefaultRootWindow(display_);
  if (!ScreenIsBgrx(display_)) {
    error = kPixelFormat;
    Release();
    return false;
  }
  return true;
}

int XGetImageFrameSource::Grab(const Rect& rect, int width, int height,
                               std::vector<uint8_t>& buffer) {
  if (display_ == nullptr || width <= 0 || height <= 0) {
    return -1;
  }
  // The screen's size now: it may have changed since Init, and a read reaching past the
  // root window fails as a whole.
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned int rootWidth = 0;
  unsigned int rootHeight = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(display_, root_, &root, &x, &y, &rootWidth, &rootHeight, &border, &depth)) {
    trap_->TakeError();
    return -1;
  }
  const FrameCrop crop =
      CropToReadable(rect, width, height,
                     Rect{0, 0, static_cast<int32_t>(rootWidth), static_cast<int32_t>(rootHeight)});
  buffer.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (crop.Empty()) {
    return 1;
  }
  // Read in bands of about a megabyte: one reply of several megabytes costs Xlib far more
  // than the same pixels in a few smaller replies (about 60 ms against 1.5 ms of processor
  // time for 1920 x 1080, see bench/capture/frame_source_bench).
  const int32_t bandRows = std::max<int32_t>(1, kBandBytes / (crop.width * 4));
  for (int32_t done = 0; done < crop.height; done += bandRows) {
    FrameCrop band = crop;
    band.sourceTop = crop.sourceTop + done;
    band.frameTop = crop.frameTop + done;
    band.height = std::min(bandRows, crop.height - done);
    XImage* image = XGetImage(display_, root_, band.sourceLeft, band.sourceTop,
                              static_cast<unsigned>(band.width), static_cast<unsigned>(band.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
      trap_->TakeError();
      return -1;
    }
    const bool usable = ImageIsBgrx(*image);
    if (usable) {
      CopyIntoFrame(*image, band, width, buffer);
    }
    XDestroyImage(image);
    if (!usable) {
      return -1;
    }
  }
  return 1;
}

void XGetImageFrameSource::Release() {
  if (display_ != nullptr) {
    trap_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  root_ = None;
}

}  // namespace veltrano::capture::x11
