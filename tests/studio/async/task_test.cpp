// The workflow's task type: values and errors travel up a chain of awaiting coroutines, work
// awaited off the loop comes back on the loop, and a chain whose wait never ends is freed
// with the callback that held it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelko/task_runner.h"
#include "studio/async/off_thread.h"
#include "studio/async/task.h"
#include "studio/async/worker_pool.h"
#include "tests/studio/shell/test_loop.h"

namespace veltrano::studio::async {
namespace {

// A wait the test ends by hand: resume() continues the waiting chain on the loop, drop()
// lets go of it unresumed, as a channel does whose other side closed.
class HandWait {
 public:
  // Never ready, so every co_await on a HandWait suspends and hands the waiting handle to
  // await_suspend.
  bool await_ready() const noexcept { return false; }
  // Wraps the suspended handle in a Resumption and puts it in the slot the test also holds, so the
  // test decides whether the chain is resumed or dropped.
  template <class P>
  void await_suspend(std::coroutine_handle<P> waiting) {
    *_held = std::make_shared<Resumption>(waiting);
  }
  // The value the waiter gets on resumption; inner multiplies it by 6, so a resumed chain ends
  // with "42".
  int await_resume() const { return 7; }

  explicit HandWait(std::shared_ptr<std::shared_ptr<Resumption>> held) : _held(std::move(held)) {}

 private:
  // Shared with the test: the inner pointer stays empty until a wait starts, then holds the
  // Resumption.
  std::shared_ptr<std::shared_ptr<Resumption>> _held;
};

// Counts its destruction, to see which frames were freed.
struct Witness {
  // The test's log must outlive every frame holding a Witness.
  std::vector<std::string>* log;
  std::string name;
  // Runs when the frame holding it is destroyed, after co_return or when the chain is dropped, so
  // the log order shows which frame went first.
  ~Witness() { log->push_back(name + " freed"); }
};

Task<int> inner(std::shared_ptr<std::shared_ptr<Resumption>> held, std::vector<std::string>* log) {
  Witness witness{log, "inner"};
  // The chain parks here; nothing below runs unless the test calls resume().
  const int waited = co_await HandWait(held);
  log->push_back("inner resumed");
  co_return waited * 6;
}

Task<std::string> outer(std::shared_ptr<std::shared_ptr<Resumption>> held,
                        std::vector<std::string>* log) {
  Witness witness{log, "outer"};
  // The inner task starts only when awaited here, as ATaskNeverAwaitedNeverRuns checks.
  const int value = co_await inner(held, log);
  log->push_back("outer resumed");
  co_return std::to_string(value);
}

TEST(AsyncTask, AValueTravelsUpTheChainWhenTheWaitEnds) {
  auto held = std::make_shared<std::shared_ptr<Resumption>>();
  std::vector<std::string> log;
  // Starting the outer task runs both bodies up to the HandWait, where the chain stops.
  auto outcome = testing::watch(outer(held, &log));
  ASSERT_TRUE(*held) << "the chain should be waiting";
  EXPECT_FALSE(outcome->finished);
  EXPECT_TRUE(log.empty());

  // Moved out so the slot is empty and this local holds the Resumption.
  std::shared_ptr<Resumption> resumption = std::move(*held);
  // Resumes inline: inner finishes and its frame is freed before outer continues, which the log
  // order checks.
  resumption->resume();
  EXPECT_TRUE(outcome->finished);
  EXPECT_EQ(outcome->value, std::optional<std::string>("42"));
  EXPECT_EQ(log, (std::vector<std::string>{"inner resumed", "inner freed", "outer resumed",
                                           "outer freed"}));
  // Letting go of a wait that was already resumed must not destroy the freed frames a second time.
  resumption.reset();
  EXPECT_EQ(log.size(), 4u) << "a resumed wait must not free anything again";
}

TEST(AsyncTask, AWaitDroppedUnresumedFreesEveryFrameOfTheChainAndNothingRunsOn) {
  auto held = std::make_shared<std::shared_ptr<Resumption>>();
  std::vector<std::string> log;
  auto outcome = testing::watch(outer(held, &log));
  ASSERT_TRUE(*held);
  // Dropping the Resumption unresumed destroys inner's frame and then outer's, innermost first,
  // and no body code runs on.
  held->reset();
  EXPECT_EQ(log, (std::vector<std::string>{"inner freed", "outer freed"}));
  EXPECT_FALSE(outcome->finished) << "a freed chain never reports an end";
}

Task<int> failing(bool fail) {
  // Thrown inside the coroutine body; the tests expect it stored in the task and rethrown at the
  // co_await in catching, or left in the outcome.
  if (fail) throw std::runtime_error("disk gone");
  co_return 1;
}

Task<int> catching(bool fail) {
  try {
    // With fail false this gives 1 + 1 = 2; with fail true the co_await rethrows and control goes
    // to the catch.
    co_return co_await failing(fail) + 1;
  } catch (const std::runtime_error& error) {
    // -1 shows the message arrived intact; -2 would mean some other runtime_error arrived.
    co_return std::string(error.what()) == "disk gone" ? -1 : -2;
  }
}

TEST(AsyncTask, AnErrorReachesTheAwaitingCoroutineAndTheOutcome) {
  EXPECT_EQ(testing::watch(catching(true))->value, std::optional<int>(-1));
  EXPECT_EQ(testing::watch(catching(false))->value, std::optional<int>(2));
  // With no awaiting coroutine, the failure finishes the outcome with an error and no value.
  auto outcome = testing::watch(failing(true));
  EXPECT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->value);
  EXPECT_TRUE(outcome->errorAs<std::runtime_error>());
}

TEST(AsyncTask, ATaskNeverAwaitedNeverRuns) {
  std::vector<std::string> log;
  {
    auto held = std::make_shared<std::shared_ptr<Resumption>>();
    // Only created, never awaited: no wait is held, and destroying it logs nothing because the
    // Witness was never built.
    Task<std::string> unused = outer(held, &log);
    EXPECT_TRUE(unused.valid());
    EXPECT_FALSE(*held);
  }
  EXPECT_TRUE(log.empty()) << "a lazy task's body ran";
}

Task<std::string> offTheLoop(pelko::TaskRunner& runner, std::function<int()> work,
                             std::thread::id* resumedOn) {
  // The job runs on a worker and the coroutine resumes through the runner, so resumedOn records
  // the loop thread.
  WorkOutcome<int> outcome = co_await offThread<int>(runner, std::move(work));
  *resumedOn = std::this_thread::get_id();
  // A throwing job arrives as an error string rather than an exception, giving "error: no space
  // left" below.
  if (!outcome.value) co_return "error: " + outcome.error;
  co_return std::to_string(*outcome.value);
}

TEST(AsyncTask, WorkOffTheLoopRunsOnAWorkerAndResumesOnTheRunner) {
  pelko::QueuedTaskRunner runner;
  std::atomic<bool> onWorker{false};
  const std::thread::id loopThread = std::this_thread::get_id();
  std::thread::id resumedOn;
  auto value = testing::watch(offTheLoop(
      runner,
      [&] {
        onWorker = std::this_thread::get_id() != loopThread;
        return 5;
      },
      &resumedOn));
  EXPECT_FALSE(value->finished) << "blocking work must not run inside the call";
  // Runs the runner's queue on this thread until the posted resumption has run.
  ASSERT_TRUE(testing::runUntil(runner, [&] { return value->finished; }));
  EXPECT_EQ(value->value, std::optional<std::string>("5"));
  EXPECT_TRUE(onWorker.load());
  EXPECT_EQ(resumedOn, loopThread);

  auto failed = testing::watch(offTheLoop(
      runner, []() -> int { throw std::runtime_error("no space left"); }, &resumedOn));
  ASSERT_TRUE(testing::runUntil(runner, [&] { return failed->finished; }));
  EXPECT_EQ(failed->value, std::optional<std::string>("error: no space left"));
}

TEST(AsyncTask, WorkWhoseRunnerDropsTheAnswerFreesTheWaitingChain) {
  std::vector<std::string> log;
  auto waiting = [](pelko::TaskRunner& runner, std::vector<std::string>* log) -> Task<> {
    Witness witness{log, "waiting"};
    co_await offThread<int>(runner, [] { return 1; });
    log->push_back("ran on");
  };
  {
    pelko::QueuedTaskRunner runner;
    auto outcome = testing::watch(waiting(runner, &log));
    // Lets the worker finish and post the answer to the runner, whose queue is never run.
    WorkerPool::shared().waitUntilIdle();
    EXPECT_EQ(runner.PendingCount(), 1u) << "the answer should be waiting on the loop";
    EXPECT_TRUE(log.empty());
  }
  // Destroying the runner with the answer unrun freed the waiting frame, so "ran on" never
  // appears.
  EXPECT_EQ(log, (std::vector<std::string>{"waiting freed"}));
}

TEST(WorkerPool, RunsJobsTogetherSoABlockedOneHoldsUpNoOther) {
  WorkerPool pool;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool secondRan = false;
  // Occupies one worker until the main thread sets released.
  pool.post([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
  });
  pool.post([&] {
    std::lock_guard lock(mutex);
    secondRan = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // Ends only if the second job runs while the first still blocks, so a pool running jobs one at
    // a time would hang here.
    changed.wait(lock, [&] { return secondRan; });
    released = true;
  }
  changed.notify_all();
  pool.waitUntilIdle();
  EXPECT_TRUE(secondRan);
}

TEST(WorkerPool, ReleasingWaitsForTheWorkEndsEveryThreadAndLaterWorkStillRuns) {
  WorkerPool pool;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool finished = false;
  pool.post([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
    finished = true;
  });
  std::atomic<bool> released = false;
  std::thread releaser([&] {
    pool.releaseThreads();
    released = true;
  });
  // (Only ever wrongly passes on a slow machine: the release cannot end before the job.)
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The job still waits for open, so releaseThreads must not have returned yet.
  EXPECT_FALSE(released);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  releaser.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(finished) << "released before the work under way was done";
  }
  EXPECT_EQ(pool.threadCount(), 0u);

  std::atomic<bool> laterRan = false;
  // Posting after a release starts a thread again; one job here gives one thread.
  pool.post([&] { laterRan = true; });
  pool.waitUntilIdle();
  EXPECT_TRUE(laterRan);
  EXPECT_EQ(pool.threadCount(), 1u);
}

}  // namespace
}  // namespace veltrano::studio::async
