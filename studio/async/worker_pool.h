// Threads for the module's blocking work (the disk, the network), so the UI's loop keeps
// running while it happens. Threads are made as work arrives and none is idle, and are
// reused after.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrano::studio::async {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Waits for the work under way; work not yet begun is dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The pool the module's work runs on.
  static WorkerPool& shared();

  // Runs `job` on a worker thread, never inside this call. An exception escaping `job` is
  // dropped.
  void post(std::function<void()> job);
  // Blocks until no work is queued or under way (tests: no file work outlives its folder).
  void waitUntilIdle();

 private:
  void _work();

  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _idle;
  std::deque<std::function<void()>> _jobs;
  std::vector<std::thread> _threads;
  std::size_t _waiting = 0;  // threads waiting for a job
  std::size_t _busy = 0;     // threads running a job
  bool _stopping = false;
};

}  // namespace veltrano::studio::async
