#include "studio/async/worker_pool.h"

#include <utility>

namespace veltrano::studio::async {

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    _jobs.clear();
  }
  _wake.notify_all();
  for (std::thread& thread : _threads) thread.join();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool;
  return pool;
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _jobs.push_back(std::move(job));
    // A job blocked on a slow disk or server must not hold up the next one.
    if (_waiting < _jobs.size()) _threads.emplace_back([this] { _work(); });
  }
  _wake.notify_one();
}

void WorkerPool::waitUntilIdle() {
  std::unique_lock lock(_mutex);
  _idle.wait(lock, [this] { return _jobs.empty() && _busy == 0; });
}

void WorkerPool::releaseThreads() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _jobs.empty() && _busy == 0; });
    _releasing = true;
    threads.swap(_threads);
  }
  _wake.notify_all();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(_mutex);
  _releasing = false;
}

std::size_t WorkerPool::threadCount() {
  std::lock_guard lock(_mutex);
  return _threads.size();
}

void WorkerPool::_work() {
  std::unique_lock lock(_mutex);
  while (true) {
    ++_waiting;
    _wake.wait(lock, [this] { return _stopping || _releasing || !_jobs.empty(); });
    --_waiting;
    if (_stopping || _releasing) return;
    std::function<void()> job = std::move(_jobs.front());
    _jobs.pop_front();
    ++_busy;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job reports its own failures; nothing may end the thread.
    }
    // The job's captures go before the pool counts it done.
    job = nullptr;
    lock.lock();
    --_busy;
    if (_jobs.empty() && _busy == 0) _idle.notify_all();
  }
}

}  // namespace veltrano::studio::async
