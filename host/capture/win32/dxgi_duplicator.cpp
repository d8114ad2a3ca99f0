#include "host/capture/win32/dxgi_duplicator.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace veltrano::capture::win32 {
namespace {

// How long a grab waits for the desktop to change: well inside one frame interval at
// 60 fps, so a still screen still yields a frame for every slot.
constexpr UINT kAcquireTimeoutMs = 12;

constexpr char kSetUpFailed[] = "DXGI 桌面复制初始化失败";

// The user's text with the failing step and its result code, which tells a support reader
// why (E_ACCESSDENIED on a secure desktop, DXGI_ERROR_UNSUPPORTED without a driver, ...).
bool Fail(const char* step, HRESULT result, std::string& error) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
  error = std::string(kSetUpFailed) + " (" + step + " " + code + ")";
  return false;
}

int64_t MonitorId(HMONITOR monitor) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(monitor));
}

}  // namespace

bool IsOutputForMonitor(int64_t monitorId, int64_t outputMonitor, uint32_t adapterIndex,
                        uint32_t outputIndex) {
  if (monitorId == 0) {
    return adapterIndex == 0 && outputIndex == 0;
  }
  return outputMonitor == monitorId;
}

void CopyFromOutputImage(const uint8_t* image, uint32_t rowPitch, uint32_t outputWidth,
                         uint32_t outputHeight, const Rect& outputBounds, const Rect& rect,
                         int width, int height, std::vector<uint8_t>& buffer) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  buffer.resize(rowBytes * static_cast<size_t>(height));
  // The image can be smaller than the output's desktop rectangle (a mode that differs from
  // it), so what is readable is the image's own size placed at the output's origin.
  const Rect readable{outputBounds.left, outputBounds.top,
                      static_cast<int32_t>(int64_t{outputBounds.left} + outputWidth),
                      static_cast<int32_t>(int64_t{outputBounds.top} + outputHeight)};
  const FrameCrop crop = CropToReadable(rect, width, height, readable);
  if (crop.Empty()) {
    return;
  }
  const size_t imageLeft = static_cast<size_t>(crop.sourceLeft - outputBounds.left);
  const size_t imageTop = static_cast<size_t>(crop.sourceTop - outputBounds.top);
  const size_t copyBytes = static_cast<size_t>(crop.width) * 4;
  for (int32_t row = 0; row < crop.height; ++row) {
    const uint8_t* from = image + (imageTop + static_cast<size_t>(row)) * rowPitch + imageLeft * 4;
    uint8_t* to = buffer.data() + static_cast<size_t>(crop.frameTop + row) * rowBytes +
                  static_cast<size_t>(crop.frameLeft) * 4;
    std::memcpy(to, from, copyBytes);
  }
}

DxgiDuplicator::~DxgiDuplicator() {
  Release();
}

bool DxgiDuplicator::Init(int64_t monitorId, Rect& bounds, int /*width*/, int /*height*/,
                          std::string& error) {
  Release();
  ComRef<IDXGIFactory1> factory;
  HRESULT result = CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.PutVoid());
  if (FAILED(result)) {
    return Fail("CreateDXGIFactory1", result, error);
  }

  // Every adapter's outputs, in the system's order, until the monitor's output is found.
  ComRef<IDXGIAdapter1> adapter;
  ComRef<IDXGIOutput> output;
  for (UINT adapterIndex = 0; !output; ++adapterIndex) {
    ComRef<IDXGIAdapter1> candidateAdapter;
    if (FAILED(factory->EnumAdapters1(adapterIndex, candidateAdapter.Put()))) {
      break;  // DXGI_ERROR_NOT_FOUND after the last adapter
    }
    for (UINT outputIndex = 0;; ++outputIndex) {
      ComRef<IDXGIOutput> candidateOutput;
      if (FAILED(candidateAdapter->EnumOutputs(outputIndex, candidateOutput.Put()))) {
        break;
      }
      DXGI_OUTPUT_DESC description{};
      if (SUCCEEDED(candidateOutput->GetDesc(&description)) &&
          IsOutputForMonitor(monitorId, MonitorId(description.Monitor), adapterIndex,
                             outputIndex)) {
        const RECT& desktop = description.DesktopCoordinates;
        bounds = Rect{desktop.left, desktop.top, desktop.right, desktop.bottom};
        output_bounds_ = bounds;
        adapter = std::move(candidateAdapter);
        output = std::move(candidateOutput);
        break;
      }
    }
  }
  if (!output) {
    error = std::string(kSetUpFailed) + " (EnumOutputs: 找不到该显示器的输出)";
    return false;
  }

  // The device must live on the output's adapter, so the driver type is left to it.
  result = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                             D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                             device_.Put(), nullptr, context_.Put());
  if (FAILED(result)) {
    return Fail("D3D11CreateDevice", result, error);
  }
  ComRef<IDXGIOutput1> output1;
  result = output.As(output1);
  if (FAILED(result)) {
    return Fail("IDXGIOutput1", result, error);
  }
  result = output1->DuplicateOutput(device_.Get(), duplication_.Put());
  if (FAILED(result)) {
    return Fail("DuplicateOutput", result, error);
  }

  DXGI_OUTDUPL_DESC duplicationDescription{};
  duplication_->GetDesc(&duplicationDescription);
  output_width_ = duplicationDescription.ModeDesc.Width;
  output_height_ = duplicationDescription.ModeDesc.Height;

  // A copy target the CPU can read, the size of the whole output.
  D3D11_TEXTURE2D_DESC textureDescription{};
  textureDescription.Width = output_width_;
  textureDescription.Height = output_height_;
  textureDescription.MipLevels = 1;
  textureDescription.ArraySize = 1;
  textureDescription.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  textureDescription.SampleDesc.Count = 1;
  textureDescription.SampleDesc.Quality = 0;
  textureDescription.Usage = D3D11_USAGE_STAGING;
  textureDescription.BindFlags = 0;
  textureDescription.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  textureDescription.MiscFlags = 0;
  result = device_->CreateTexture2D(&textureDescription, nullptr, staging_.Put());
  if (FAILED(result)) {
    return Fail("CreateTexture2D", result, error);
  }
  error.clear();
  return true;
}

int DxgiDuplicator::Grab(const Rect& rect, int width, int height, std::vector<uint8_t>& buffer) {
  if (!duplication_ || !staging_) {
    return -1;
  }
  DXGI_OUTDUPL_FRAME_INFO frameInfo{};
  ComRef<IDXGIResource> resource;
  const HRESULT acquired =
      duplication_->AcquireNextFrame(kAcquireTimeoutMs, &frameInfo, resource.Put());
  if (acquired == DXGI_ERROR_WAIT_TIMEOUT) {
    return 0;
  }
  if (FAILED(acquired)) {
    return -1;
  }
  {
    ComRef<ID3D11Texture2D> desktop;
    if (FAILED(resource.As(desktop))) {
      resource.Reset();
      duplication_->ReleaseFrame();
      return -1;
    }
    // The whole output is copied: the dirty and move rectangles are not worth their
    // bookkeeping for one rectangle cut out of it.
    context_->CopyResource(staging_.Get(), desktop.Get());
  }
  // The desktop image goes back to the system at once; the copy is ours.
  resource.Reset();
  duplication_->ReleaseFrame();

  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    return -1;
  }
  CopyFromOutputImage(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch, output_width_,
                      output_height_, output_bounds_, rect, width, height, buffer);
  context_->Unmap(staging_.Get(), 0);
  return 1;
}

void DxgiDuplicator::Release() {
  staging_.Reset();
  duplication_.Reset();
  context_.Reset();
  device_.Reset();
  output_width_ = 0;
  output_height_ = 0;
}

}  // namespace veltrano::capture::win32
