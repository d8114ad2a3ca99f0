// The preferred frame source on Windows: DXGI desktop duplication with a Direct3D 11
// device. Each new desktop image of one output (monitor) is copied on the GPU into a
// CPU-readable texture, and the captured rectangle is cut out of it. It waits for a change
// of the screen, so a still screen costs no copy; the mouse pointer is never drawn in.
//
// Desktop duplication needs a session with a real display driver: it is missing over some
// remote sessions, on some hybrid-graphics laptops for the other adapter's outputs, and
// under Wine. The set-up then fails and the capture thread falls back to the GDI copy.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/capture/frame_source.h"
#include "host/capture/win32/com_ref.h"

namespace veltrano::capture::win32 {

// Whether the output at `outputIndex` of the adapter at `adapterIndex`, showing the monitor
// `outputMonitor`, is the one to duplicate for `monitorId`: the output of that monitor on
// whichever adapter it is, or with no monitor (0) the first output of the first adapter.
bool IsOutputForMonitor(int64_t monitorId, int64_t outputMonitor, uint32_t adapterIndex,
                        uint32_t outputIndex);

// Copies the frame-sized rectangle at (rect.left, rect.top) out of an output's desktop
// image into `buffer` (resized to width * height * 4 bytes). `image` holds outputWidth x
// outputHeight BGRA pixels, `rowPitch` bytes from row to row, and shows the desktop from
// (outputBounds.left, outputBounds.top). Pixels of `rect` outside the image are not written
// and keep what the buffer held (zero in a new buffer).
void CopyFromOutputImage(const uint8_t* image, uint32_t rowPitch, uint32_t outputWidth,
                         uint32_t outputHeight, const Rect& outputBounds, const Rect& rect,
                         int width, int height, std::vector<uint8_t>& buffer);

class DxgiDuplicator final : public FrameSource {
 public:
  DxgiDuplicator() = default;
  ~DxgiDuplicator() override;

  DxgiDuplicator(const DxgiDuplicator&) = delete;
  DxgiDuplicator& operator=(const DxgiDuplicator&) = delete;

  std::string_view BackendName() const override { return "dxgi"; }
  // Finds the output of `monitorId` (an HMONITOR; 0: the first output of the first
  // adapter), sets `bounds` to its desktop rectangle, and makes the device on its adapter,
  // the duplication and the staging texture. The error names the step that failed.
  bool Init(int64_t monitorId, Rect& bounds, int width, int height, std::string& error) override;
  // Waits up to 12 ms for a new desktop image: 0 when none came, 1 when it was copied into
  // the buffer, -1 when the duplication failed (access lost to a mode change, a secure
  // desktop or another full-screen owner) or was never set up.
  int Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) override;
  // Releases the staging texture, the duplication, the context and the device, in that
  // order.
  void Release() override;

 private:
  ComRef<ID3D11Device> device_;
  ComRef<ID3D11DeviceContext> context_;
  ComRef<IDXGIOutputDuplication> duplication_;
  ComRef<ID3D11Texture2D> staging_;
  // The desktop image's size, from the duplication's mode, and where on the desktop it lies.
  uint32_t output_width_ = 0;
  uint32_t output_height_ = 0;
  Rect output_bounds_;
};

}  // namespace veltrano::capture::win32
