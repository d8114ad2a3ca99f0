#include "host/capture/capture_platform.h"

#include <system_error>
#include <utility>

namespace veltrano::capture {

bool CapturePlatform::StartThread(std::function<void()> body, std::thread& thread) {
  // std::thread reports a refused thread by throwing; the engine reports failures as values.
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CapturePlatform::JoinThread(std::thread& thread) {
  if (thread.joinable()) {
    thread.join();
  }
}

}  // namespace veltrano::capture
