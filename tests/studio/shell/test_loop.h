// Running the workflow's tasks inside GoogleTest cases, on a QueuedTaskRunner the test
// drives: queued work runs when the test says so, and time moves only when it says so.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "pelko/task_runner.h"
#include "studio/async/task.h"

namespace veltrano::studio::testing {

// Runs the runner's work until `done` holds; false if it never does. When nothing is queued
// it waits for a worker thread to post its result, and moves the clock on by `tick` (when
// given) so timers come due. `limit` only guards against a hang: nothing is timed by it.
inline bool runUntil(pelko::QueuedTaskRunner& runner, const std::function<bool()>& done,
                     std::chrono::milliseconds tick = std::chrono::milliseconds(0),
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (runner.RunPending() > 0) continue;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    if (tick > std::chrono::milliseconds(0)) {
      runner.AdvanceTime(tick);
      if (runner.PendingCount() > 0) continue;
    }
    runner.WaitForPending(std::chrono::milliseconds(5));
  }
  return true;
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

// Starts a task; the outcome fills in when the loop delivers its end.
template <class T>
std::shared_ptr<TaskOutcome<T>> watch(async::Task<T> task) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  async::spawn<T>(std::move(task),
                  [outcome](async::Outcome<T> value, std::exception_ptr error) {
                    outcome->value = std::move(value);
                    outcome->error = error;
                    outcome->finished = true;
                  });
  return outcome;
}

// Runs the loop until the task ends (`finished` stays false if it never does).
template <class T>
TaskOutcome<T> awaitTask(pelko::QueuedTaskRunner& runner, async::Task<T> task) {
  auto outcome = watch(std::move(task));
  runUntil(runner, [&] { return outcome->finished; });
  return *outcome;
}

}  // namespace veltrano::studio::testing
