// Awaiting blocking work: `co_await offThread<T>(runner, work)` runs `work` on a worker
// thread and resumes the awaiting coroutine on `runner` with its value or its error's text.
// The worker posts to `runner` when the work ends, so `runner` must outlive the work: the
// program's UI runner lives as long as the process, and a test waits for the pool to be idle
// before its runner goes.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pelko/task_runner.h"
#include "studio/async/task.h"
#include "studio/async/worker_pool.h"

namespace veltrano::studio::async {

// The outcome of blocking work: a value, or the error's text.
template <class T>
struct WorkOutcome {
  std::optional<T> value;
  std::string error;
};

template <class T>
class OffThread {
 public:
  OffThread(pelko::TaskRunner& runner, std::function<T()> work, WorkerPool& pool)
      : _runner(runner), _work(std::move(work)), _pool(pool) {}

  bool await_ready() const noexcept { return false; }

  template <class P>
  void await_suspend(std::coroutine_handle<P> waiting) {
    auto resumption = std::make_shared<Resumption>(waiting);
    WorkOutcome<T>* slot = &_outcome;
    pelko::TaskRunner* runner = &_runner;
    std::function<T()> work = std::move(_work);
    _pool.post([runner, slot, resumption, work]() {
      WorkOutcome<T> outcome = run(work);
      // The frame (and `slot` in it) stays until this task runs or is dropped.
      runner->PostTask([slot, resumption, outcome]() mutable {
        *slot = std::move(outcome);
        resumption->resume();
      });
    });
  }

  WorkOutcome<T> await_resume() { return std::move(_outcome); }

 private:
  static WorkOutcome<T> run(const std::function<T()>& work) {
    try {
      return WorkOutcome<T>{work(), {}};
    } catch (const std::exception& error) {
      return WorkOutcome<T>{std::nullopt, error.what()};
    } catch (...) {
      return WorkOutcome<T>{std::nullopt, "unknown error"};
    }
  }

  pelko::TaskRunner& _runner;
  std::function<T()> _work;
  WorkerPool& _pool;
  WorkOutcome<T> _outcome;
};

// Made by a plain function, never by a lambda inside the coroutine (a GCC 12 trap).
template <class T>
OffThread<T> offThread(pelko::TaskRunner& runner, std::function<T()> work,
                       WorkerPool& pool = WorkerPool::shared()) {
  return OffThread<T>(runner, std::move(work), pool);
}

}  // namespace veltrano::studio::async
