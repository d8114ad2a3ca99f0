// The fallback frame source on X11: a plain XGetImage of the captured rectangle of the
// root window. Works on any X server with a 32-bit BGRX screen, on every monitor, and
// needs no extension; it copies every frame, changed or not.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "host/capture/frame_source.h"

namespace veltrano::capture::x11 {

class XErrorTrap;

class XGetImageFrameSource final : public FrameSource {
 public:
  // `displayName`: the X display to open in Init; empty for $DISPLAY.
  explicit XGetImageFrameSource(std::string displayName = {});
  ~XGetImageFrameSource() override;

  XGetImageFrameSource(const XGetImageFrameSource&) = delete;
  XGetImageFrameSource& operator=(const XGetImageFrameSource&) = delete;

  std::string_view BackendName() const override { return "x11"; }
  // Opens its own display connection. The whole screen is readable, so `bounds` and the
  // monitor are not used.
  bool Init(int64_t monitorId, Rect& bounds, int width, int height, std::string& error) override;
  // Reads the part of `rect` that lies on the screen as it is now; never reports 0.
  int Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) override;
  void Release() override;

 private:
  std::string display_name_;
  Display* display_ = nullptr;
  std::unique_ptr<XErrorTrap> trap_;
  Window root_ = None;
};

}  // namespace veltrano::capture::x11
