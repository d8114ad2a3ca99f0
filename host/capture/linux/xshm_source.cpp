#include "host/capture/linux/xshm_source.h"

#include <X11/Xutil.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/capture/linux/bgrx_image.h"
#include "host/capture/linux/x11_monitors.h"
#include "host/capture/linux/x_error_trap.h"

namespace veltrano::capture::x11 {

namespace {

constexpr char kOpenFailed[] = "无法连接 X 服务器 (XOpenDisplay)";
constexpr char kNoMonitor[] = "找不到要录制的显示器 (XRandR)";
constexpr char kPixelFormat[] = "X 服务器的像素格式不是 32 位 BGRX，无法抓帧";
constexpr char kNoShm[] = "X 服务器不支持 MIT-SHM 共享内存扩展";
constexpr char kNoDamage[] = "X 服务器不支持 XDamage 或 XFixes 扩展";
constexpr char kShmFailed[] = "无法创建共享内存段 (shmget)";
constexpr char kAttachFailed[] = "XShmAttach 失败（X 服务器无法访问共享内存）";
constexpr char kDamageFailed[] = "XDamageCreate 失败";

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) {
    r.right = r.left;
  }
  if (r.bottom < r.top) {
    r.bottom = r.top;
  }
  return r;
}

bool Overlaps(const XRectangle& changed, const Rect& area) {
  return changed.x < area.right && area.left < changed.x + changed.width &&
         changed.y < area.bottom && area.top < changed.y + changed.height;
}

}  // namespace

bool XShmFrameSource::Fail(const char* text, std::string& error) {
  error = text;
  Release();
  return false;
}

XShmFrameSource::XShmFrameSource(std::string displayName) : display_name_(std::move(displayName)) {
  segment_.shmid = -1;
  segment_.shmaddr = nullptr;
}

XShmFrameSource::~XShmFrameSource() {
  Release();
}

bool XShmFrameSource::Init(int64_t monitorId, Rect& bounds, int /*width*/, int /*height*/,
                           std::string& error) {
  Release();
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display_ == nullptr) {
    return Fail(kOpenFailed, error);
  }
  trap_ = std::make_unique<XErrorTrap>(display_);
  const int screen = DefaultScreen(display_);
  root_ = RootWindow(display_, screen);
  visual_ = DefaultVisual(display_, screen);
  depth_ = DefaultDepth(display_, screen);

  std::optional<MonitorInfo> monitor =
      monitorId != 0 ? FindMonitor(display_, monitorId) : PrimaryMonitor(display_);
  if (!monitor) {
    return Fail(kNoMonitor, error);
  }
  bounds = monitor->rect;
  output_ = Intersect(monitor->rect,
                      Rect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)});

  if (!ScreenIsBgrx(display_)) {
    return Fail(kPixelFormat, error);
  }
  if (!XShmQueryExtension(display_)) {
    return Fail(kNoShm, error);
  }
  int errorBase = 0;
  int fixesEventBase = 0;
  int fixesMajor = 0;
  int fixesMinor = 0;
  if (!XDamageQueryExtension(display_, &damage_event_base_, &errorBase) ||
      !XFixesQueryExtension(display_, &fixesEventBase, &errorBase) ||
      !XFixesQueryVersion(display_, &fixesMajor, &fixesMinor) || fixesMajor < 2) {
    return Fail(kNoDamage, error);
  }

  // One segment big enough for the whole monitor; each read uses as much of it as it needs.
  const size_t bytes = std::max<size_t>(
      static_cast<size_t>(output_.Width()) * static_cast<size_t>(output_.Height()) * 4, 4);
  segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    return Fail(kShmFailed, error);
  }
  void* address = shmat(segment_.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    return Fail(kShmFailed, error);
  }
  segment_.shmaddr = static_cast<char*>(address);
  segment_.readOnly = False;
  // A server on another machine accepts the request and fails it later, so the answer is
  // awaited before the segment counts as shared.
  if (!XShmAttach(display_, &segment_) || trap_->Sync() != Success) {
    return Fail(kAttachFailed, error);
  }
  segment_attached_ = true;
  // Marked for removal now that both sides hold it: the system frees it when both let go,
  // even if this process ends without Release.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  segment_.shmid = -1;

  damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
  changed_ = XFixesCreateRegion(display_, nullptr, 0);
  if (damage_ == None || changed_ == None || trap_->Sync() != Success) {
    return Fail(kDamageFailed, error);
  }
  read_once_ = false;
  return true;
}

int XShmFrameSource::Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) {
  if (display_ == nullptr || damage_ == None || !segment_attached_ || width <= 0 || height <= 0) {
    return -1;
  }
  const FrameCrop crop = CropToReadable(rect, width, height, output_);
  const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  const bool readNow = !read_once_ || rect != last_rect_ || buffer.size() != frameBytes;
  const Rect area{crop.sourceLeft, crop.sourceTop, crop.sourceLeft + crop.width,
                  crop.sourceTop + crop.height};
  if (readNow) {
    ForgetChanges();
  } else if (!WaitForChange(area)) {
    return 0;
  }

  buffer.resize(frameBytes);
  if (!crop.Empty()) {
    if (image_ == nullptr || image_->width != crop.width || image_->height != crop.height) {
      if (image_ != nullptr) {
        XDestroyImage(image_);  // frees the header only; the pixels are the segment's
      }
      image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                               segment_.shmaddr, &segment_, static_cast<unsigned>(crop.width),
                               static_cast<unsigned>(crop.height));
    }
    if (image_ == nullptr || !ImageIsBgrx(*image_) ||
        !XShmGetImage(display_, root_, image_, crop.sourceLeft, crop.sourceTop, AllPlanes)) {
      trap_->TakeError();
      return -1;
    }
    CopyIntoFrame(*image_, crop, width, buffer);
  }
  read_once_ = true;
  last_rect_ = rect;
  return 1;
}

void XShmFrameSource::ForgetChanges() {
  XDamageSubtract(display_, damage_, None, None);
}

bool XShmFrameSource::WaitForChange(const Rect& area) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kChangeWaitMs);
  while (true) {
    bool notified = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == damage_event_base_ + XDamageNotify) {
        notified = true;
      }
    }
    if (notified) {
      // Takes all change so far; any later change sends a new notice.
      XDamageSubtract(display_, damage_, None, changed_);
      int count = 0;
      XRectangle* rectangles = XFixesFetchRegion(display_, changed_, &count);
      bool inside = false;
      for (int i = 0; rectangles != nullptr && i < count && !inside; ++i) {
        inside = Overlaps(rectangles[i], area);
      }
      if (rectangles != nullptr) {
        XFree(rectangles);
      }
      if (inside) {
        return true;
      }
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return false;
    }
    // The region fetch above waits for its reply, and whatever the server sent before or
    // with that reply (a new notice among it) is read off the socket into Xlib's queue. The
    // socket then looks quiet although a notice is waiting, so the queue is looked at first.
    if (XEventsQueued(display_, QueuedAlready) > 0) {
      continue;
    }
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    const timespec wait{0, static_cast<long>(remaining.count()) * 1000};
    ppoll(&connection, 1, &wait, nullptr);
  }
}

void XShmFrameSource::Release() {
  if (display_ != nullptr) {
    if (image_ != nullptr) {
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (changed_ != None) {
      XFixesDestroyRegion(display_, changed_);
      changed_ = None;
    }
    if (damage_ != None) {
      XDamageDestroy(display_, damage_);
      damage_ = None;
    }
    if (segment_attached_) {
      XShmDetach(display_, &segment_);
      segment_attached_ = false;
    }
    trap_.reset();  // waits for the server to finish with all of the above
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  if (segment_.shmaddr != nullptr) {
    shmdt(segment_.shmaddr);
    segment_.shmaddr = nullptr;
  }
  if (segment_.shmid >= 0) {
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    segment_.shmid = -1;
  }
  root_ = None;
  visual_ = nullptr;
  read_once_ = false;
}

}  // namespace veltrano::capture::x11
