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
  // Waits for the work queued or under way, then ends and joins every thread; work posted
  // later starts new ones. The module calls it as it goes, while the threads can still end:
  // on Windows the process's exit ends a DLL's threads before the DLL's statics are
  // destroyed, and a join then never returns.
  void releaseThreads();
  // Threads the pool holds now, idle or not.
  std::size_t threadCount();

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
  bool _releasing = false;  // the idle threads end
};

}  // namespace veltrano::studio::async
