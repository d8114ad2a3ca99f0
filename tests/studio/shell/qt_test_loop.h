// Running Qt's event loop and QCoro tasks inside GoogleTest cases.
#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace veltrano::studio::testing {

// The one application object of the test process, made on first use and kept to the end.
inline QCoreApplication& testApplication() {
  static int argc = 1;
  static char name[] = "studio_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the loop until `done` holds or `limit` passes; returns whether `done` held.
inline bool runLoopUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start(1);
  loop.exec();
  return done();
}

template <class T>
struct TaskOutcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool finished = false;
  std::optional<Value> value;
  std::exception_ptr error;

  // The raised error as `E`, or nothing when the task succeeded or raised something else.
  template <class E>
  std::optional<E> errorAs() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  }
};

namespace detail {
template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      outcome->value.emplace();
    } else {
      outcome->value.emplace(co_await task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->finished = true;
}
}  // namespace detail

// Starts watching a running task; the outcome fills in when the loop delivers its end.
template <class T>
std::shared_ptr<TaskOutcome<T>> watch(QCoro::Task<T> task) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  detail::collect(std::move(task), outcome);
  return outcome;
}

// Runs the loop until the task ends (or the limit passes; then `finished` is false).
template <class T>
TaskOutcome<T> awaitTask(QCoro::Task<T> task,
                         std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto outcome = watch(std::move(task));
  runLoopUntil([&] { return outcome->finished; }, limit);
  return *outcome;
}

}  // namespace veltrano::studio::testing
