// One counted reference to a COM object, released exactly once: when the holder is reset,
// refilled or destroyed. The frame source and the writer hold their DXGI, Direct3D and
// Media Foundation objects in these, so every way out of a set-up releases what it made.
#pragma once

#include <windows.h>

#include <utility>

namespace veltrano::capture::win32 {

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }

  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases the object held and returns the slot for a creating call to fill.
  T** Put() {
    Reset();
    return &pointer_;
  }
  // The same slot typed for calls that create by interface id.
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  void Reset() {
    if (pointer_ != nullptr) {
      pointer_->Release();
      pointer_ = nullptr;
    }
  }

  // Asks the object for another of its interfaces.
  template <typename U>
  HRESULT As(ComRef<U>& other) const {
    return pointer_->QueryInterface(__uuidof(U), other.PutVoid());
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace veltrano::capture::win32
