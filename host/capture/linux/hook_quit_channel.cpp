#include "host/capture/linux/hook_quit_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace veltrano::capture::x11 {

namespace {

// Live channels by id. A signal writes under the lock, and a channel leaves the table under
// the lock before its descriptor is closed, so no write can reach a closed descriptor.
struct Channels {
  std::mutex mutex;
  std::map<uint64_t, int> descriptors;
  uint64_t nextId = 1;
};

Channels& Table() {
  static Channels channels;
  return channels;
}

}  // namespace

HookQuitChannel::HookQuitChannel() {
  descriptor_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (descriptor_ < 0) {
    return;
  }
  Channels& channels = Table();
  std::lock_guard lock(channels.mutex);
  id_ = channels.nextId++;
  channels.descriptors.emplace(id_, descriptor_);
}

HookQuitChannel::~HookQuitChannel() {
  if (descriptor_ < 0) {
    return;
  }
  {
    Channels& channels = Table();
    std::lock_guard lock(channels.mutex);
    channels.descriptors.erase(id_);
  }
  close(descriptor_);
}

void HookQuitChannel::Signal(uint64_t id) {
  Channels& channels = Table();
  std::lock_guard lock(channels.mutex);
  const auto found = channels.descriptors.find(id);
  if (found != channels.descriptors.end()) {
    // Adds one to the counter; a full counter (never reached here) still reads as signalled.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(found->second, &one, sizeof one);
  }
}

}  // namespace veltrano::capture::x11
