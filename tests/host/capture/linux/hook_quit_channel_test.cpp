// The quit channel of the X11 mouse-hook thread: a signal reaches the live channel it names
// and nothing else, also after that channel is gone and its descriptor number is reused.
#include "host/capture/linux/hook_quit_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

namespace veltrano::capture::x11 {
namespace {

bool Readable(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(HookQuitChannelTest, ASignalWakesTheChannelItNamesOnly) {
  HookQuitChannel first;
  HookQuitChannel second;
  ASSERT_TRUE(first.Valid());
  ASSERT_TRUE(second.Valid());
  EXPECT_NE(first.Id(), 0u);
  EXPECT_NE(first.Id(), second.Id());
  EXPECT_FALSE(Readable(first.Descriptor()));

  HookQuitChannel::Signal(first.Id());
  EXPECT_TRUE(Readable(first.Descriptor()));
  EXPECT_FALSE(Readable(second.Descriptor()));
  // Asking again is harmless and the channel stays signalled.
  HookQuitChannel::Signal(first.Id());
  EXPECT_TRUE(Readable(first.Descriptor()));
}

TEST(HookQuitChannelTest, ALateSignalNeverReachesADescriptorReusedAfterTheChannel) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto channel = std::make_unique<HookQuitChannel>();
  ASSERT_TRUE(channel->Valid());
  const uint64_t id = channel->Id();
  const int number = channel->Descriptor();
  channel.reset();

  // The lowest free number is the one the channel had: the pipe's write end now has it too.
  const int reused = dup(ends[1]);
  ASSERT_EQ(reused, number);
  HookQuitChannel::Signal(id);
  EXPECT_FALSE(Readable(ends[0])) << "the late signal was written into the pipe";
  close(reused);
  close(ends[0]);
  close(ends[1]);
}

TEST(HookQuitChannelTest, IdsAreNeverUsedTwice) {
  uint64_t last = 0;
  for (int i = 0; i < 5; ++i) {
    HookQuitChannel channel;
    ASSERT_TRUE(channel.Valid());
    EXPECT_GT(channel.Id(), last);
    last = channel.Id();
  }
}

}  // namespace
}  // namespace veltrano::capture::x11
