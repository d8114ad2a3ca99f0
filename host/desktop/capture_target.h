// One monitor or top-level window that can be recorded, as the target list reports it.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano::desktop {

struct CaptureTarget {
  std::string type;  // "monitor" or "window"
  int64_t id = 0;    // monitor or window id as a number
  std::string title;
  int32_t width = 0;
  int32_t height = 0;
  int32_t left = 0;
  int32_t top = 0;
};

}  // namespace veltrano::desktop
