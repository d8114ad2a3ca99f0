/*
 * Tests QtTaskRunner against one process-wide QCoreApplication. Each test posts closures, then
 * spins a nested event loop with RunLoopUntil until the expected effect shows or a timeout ends
 * it. Tasks must run only from the loop, on the application's thread: immediate tasks in posting
 * order, delayed ones earliest deadline first. A runner's pending tasks must die with it. The last
 * test joins two runners through an in-process messenger pair, so that a call and its reply each
 * cross the loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "pelko/qt/qt_task_runner.h"

namespace pelko {
namespace {

// argc and argv are static because Qt keeps referring to them for the application's lifetime.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "pelko_qt_test";
  static char* argv[] = {name, nullptr};
  // Kept for the whole run: Qt allows one application object per process.
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the loop until `done` holds or five seconds pass, whichever comes first.
void RunLoopUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  // Polls every millisecond, since nothing signals the loop when `done` becomes true.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  // Bounds a test that never reaches `done`, so it fails on its assertions instead of hanging; the
  // caller must check the outcome itself.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  poll.start(1);
  loop.exec();
}

class QtTaskRunnerTest : public ::testing::Test {
 protected:
  // The application must exist before any runner or QEventLoop is made.
  void SetUp() override { App(); }
};

TEST_F(QtTaskRunnerTest, TasksRunLaterOnTheLoopInPostingOrder) {
  QtTaskRunner runner;
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) runner.PostTask([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty()) << "a task must never run inside PostTask";

  RunLoopUntil([&] { return ran.size() == 3; });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST_F(QtTaskRunnerTest, TasksPostedFromAnotherThreadRunOnTheRunnersThread) {
  QtTaskRunner runner;
  constexpr int kCount = 200;
  std::vector<int> order;
  std::vector<QThread*> threads;
  std::thread poster([&] {
    for (int i = 0; i < kCount; ++i) {
      runner.PostTask([&, i] {
        order.push_back(i);
        threads.push_back(QThread::currentThread());
      });
    }
  });
  // Joining first means all 200 posts come from the other thread before any task runs; only the
  // tasks write the vectors.
  poster.join();

  RunLoopUntil([&] { return order.size() == kCount; });
  ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(order[i], i);
    // Each task must run on the thread that owns the application, not on the poster's.
    EXPECT_EQ(threads[i], App().thread());
  }
}

TEST_F(QtTaskRunnerTest, TasksStillQueuedWhenTheRunnerGoesAwayNeverRun) {
  bool ran = false;
  auto runner = std::make_unique<QtTaskRunner>();
  runner->PostTask([&] { ran = true; });
  // Destroyed before the loop runs, so the task is still queued.
  runner.reset();

  bool later = false;
  QtTaskRunner other;
  other.PostTask([&] { later = true; });
  // The other task was queued later, so by the time it runs the loop has passed the destroyed
  // runner's task.
  RunLoopUntil([&] { return later; });
  ASSERT_TRUE(later);
  EXPECT_FALSE(ran);
}

TEST_F(QtTaskRunnerTest, DelayedTasksRunOnTheLoopEarliestFirstWhoeverPostsThem) {
  QtTaskRunner runner;
  std::vector<int> ran;
  std::vector<QThread*> threads;
  const auto record = [&](int task) {
    return [&, task] {
      ran.push_back(task);
      threads.push_back(QThread::currentThread());
    };
  };
  std::thread poster(
      [&] { runner.PostDelayedTask(record(3), std::chrono::milliseconds(400)); });
  poster.join();
  runner.PostDelayedTask(record(1), std::chrono::milliseconds(20));
  runner.PostDelayedTask(record(2), std::chrono::milliseconds(200));
  // Posting order is 3, 1, 2, 0 with delays of 400, 20, 200 and 0 ms, so the expected order
  // follows the delay: 0, 1, 2, 3.
  runner.PostDelayedTask(record(0), std::chrono::milliseconds(0));
  EXPECT_TRUE(ran.empty()) << "a delayed task must never run inside the post";

  RunLoopUntil([&] { return ran.size() == 4; });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  for (QThread* thread : threads) EXPECT_EQ(thread, App().thread());
}

TEST_F(QtTaskRunnerTest, DelayedTasksStillWaitingWhenTheRunnerGoesAwayNeverRun) {
  bool ran = false;
  auto runner = std::make_unique<QtTaskRunner>();
  runner->PostDelayedTask([&] { ran = true; }, std::chrono::milliseconds(20));
  // Once this has run the timer is armed, so it is the timer that goes with the runner.
  bool armed = false;
  runner->PostTask([&] { armed = true; });
  RunLoopUntil([&] { return armed; });
  runner.reset();

  bool later = false;
  QtTaskRunner other;
  // 60 ms is past the destroyed runner's 20 ms deadline, so its timer would have fired by now if
  // it survived.
  other.PostDelayedTask([&] { later = true; }, std::chrono::milliseconds(60));
  RunLoopUntil([&] { return later; });
  ASSERT_TRUE(later);
  EXPECT_FALSE(ran);
}

TEST_F(QtTaskRunnerTest, CallAndReplyTravelThroughTheLoop) {
  QtTaskRunner hostRunner;
  QtTaskRunner uiRunner;
  // Each end delivers through its own runner, so the call and the reply both wait for the loop.
  InProcessMessengerPair pair(hostRunner, uiRunner);
  MethodChannel host(pair.HostEnd(), "quorvel/capture");
  MethodChannel ui(pair.UiEnd(), "quorvel/capture");

  std::optional<std::string> received;
  host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    received = call.method;
    result->Success(EncodableValue(int32_t{7}));
  });
  std::optional<MethodReply> reply;
  ui.InvokeMethod("getStatus", EncodableValue(), [&](const MethodReply& r) { reply = r; });
  // The handler must not run inside InvokeMethod.
  EXPECT_FALSE(received.has_value());

  RunLoopUntil([&] { return reply.has_value(); });
  EXPECT_EQ(received, "getStatus");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(reply->value, EncodableValue(int32_t{7}));
}

}  // namespace
}  // namespace pelko
