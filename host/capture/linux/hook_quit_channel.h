// How the engine ends an X11 mouse-hook thread: the thread waits on an eventfd next to its
// X connection, and the engine writes to it. The engine knows the channel only by a number
// that is never used twice in the process, so a late or repeated quit (the engine asks again
// until the thread has ended) can never reach a descriptor that was closed and reused for
// another file in the meantime.
#pragma once

#include <cstdint>

namespace veltrano::capture::x11 {

class HookQuitChannel {
 public:
  // Creates the eventfd and makes it reachable through Id(). Check Valid().
  HookQuitChannel();
  // Makes the channel unreachable first, then closes the eventfd.
  ~HookQuitChannel();

  HookQuitChannel(const HookQuitChannel&) = delete;
  HookQuitChannel& operator=(const HookQuitChannel&) = delete;

  bool Valid() const { return descriptor_ >= 0; }
  // Never 0, so it can be published as the hook thread's id.
  uint64_t Id() const { return id_; }
  // Readable once a quit was signalled; it stays readable.
  int Descriptor() const { return descriptor_; }

  // Signals the channel with this id; nothing when it does not exist (any more). Any thread.
  static void Signal(uint64_t id);

 private:
  int descriptor_ = -1;
  uint64_t id_ = 0;
};

}  // namespace veltrano::capture::x11
