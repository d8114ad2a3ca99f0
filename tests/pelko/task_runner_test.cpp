// The test runner's queue and manual clock: code with timers is tested through it, so its
// ordering and its idea of "due" must be exact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pelko/task_runner.h"

namespace pelko {
namespace {

using std::chrono::milliseconds;

TEST(QueuedTaskRunner, DelayedTasksWaitForTheClockAndRunEarliestFirst) {
  QueuedTaskRunner runner;
  std::vector<std::string> ran;
  runner.PostDelayedTask([&] { ran.push_back("c@300"); }, milliseconds(300));
  runner.PostDelayedTask([&] { ran.push_back("a@100"); }, milliseconds(100));
  runner.PostDelayedTask([&] { ran.push_back("b@100"); }, milliseconds(100));
  runner.PostTask([&] { ran.push_back("now"); });

  EXPECT_EQ(runner.RunUntilIdle(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
  EXPECT_EQ(runner.DelayedCount(), 3u);

  runner.AdvanceTime(milliseconds(99));
  EXPECT_EQ(runner.RunUntilIdle(), 0u) << "due at 100 ms, the clock says 99";

  runner.AdvanceTime(milliseconds(1));
  EXPECT_EQ(runner.PendingCount(), 2u) << "AdvanceTime queues, it does not run";
  runner.RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a@100", "b@100"}));

  runner.AdvanceTime(milliseconds(1000));
  runner.RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a@100", "b@100", "c@300"}));
  EXPECT_EQ(runner.DelayedCount(), 0u);
  EXPECT_EQ(runner.Now(), milliseconds(1100));
}

TEST(QueuedTaskRunner, ADelayIsCountedFromTheTimeOfPostingAndZeroMeansNow) {
  QueuedTaskRunner runner;
  std::vector<int> ran;
  runner.AdvanceTime(milliseconds(500));
  runner.PostDelayedTask([&] { ran.push_back(1); }, milliseconds(50));
  runner.PostDelayedTask([&] { ran.push_back(0); }, milliseconds(0));
  runner.PostDelayedTask([&] { ran.push_back(-1); }, milliseconds(-5));
  EXPECT_TRUE(ran.empty()) << "nothing runs inside a post";
  runner.RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{0, -1}));
  runner.AdvanceTime(milliseconds(49));
  runner.RunUntilIdle();
  EXPECT_EQ(ran.size(), 2u);
  runner.AdvanceTime(milliseconds(1));
  runner.RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{0, -1, 1}));
}

// A repeating timer re-posts itself from its task: each step of the clock brings one tick,
// never a burst of the ticks a long jump skipped over.
TEST(QueuedTaskRunner, ATaskPostedByADelayedTaskCountsFromTheNewTime) {
  QueuedTaskRunner runner;
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    runner.PostDelayedTask(tick, milliseconds(10));
  };
  runner.PostDelayedTask(tick, milliseconds(10));
  runner.AdvanceTime(milliseconds(100));
  runner.RunUntilIdle();
  EXPECT_EQ(ticks, 1);
  for (int step = 0; step < 3; ++step) {
    runner.AdvanceTime(milliseconds(10));
    runner.RunUntilIdle();
  }
  EXPECT_EQ(ticks, 4);
}

TEST(QueuedTaskRunner, WaitForPendingWakesWhenAnotherThreadPosts) {
  QueuedTaskRunner runner;
  EXPECT_FALSE(runner.WaitForPending(milliseconds(1))) << "nothing was posted";
  bool ran = false;
  std::thread poster([&] { runner.PostTask([&] { ran = true; }); });
  // The limit only guards against a hang; the post wakes the wait.
  EXPECT_TRUE(runner.WaitForPending(std::chrono::seconds(20)));
  poster.join();
  runner.RunPending();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pelko
