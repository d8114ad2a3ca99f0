/*
 * Backs the test task runner. PostTask appends under the mutex and wakes waiters. Delayed tasks
 * sit in a multimap keyed by due time on a clock that only AdvanceTime moves, and the owning
 * thread drains the queue with RunPending or RunUntilIdle.
 */
#include "pelko/task_runner.h"

#include <utility>

namespace pelko {

void QueuedTaskRunner::PostTask(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

void QueuedTaskRunner::PostDelayedTask(Task task, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) {
    PostTask(std::move(task));
    return;
  }
  std::lock_guard lock(mutex_);
  // A multimap keeps tasks with the same due time in the order they were inserted.
  delayed_.emplace(now_ + delay, std::move(task));
}

size_t QueuedTaskRunner::RunPending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // The tasks are taken under the lock and run outside it, so a task may post more without
    // deadlocking; those go into the emptied queue for the next call.
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
  return batch.size();
}

size_t QueuedTaskRunner::RunUntilIdle() {
  size_t total = 0;
  while (size_t ran = RunPending()) total += ran;
  return total;
}

size_t QueuedTaskRunner::PendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void QueuedTaskRunner::AdvanceTime(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mutex_);
    if (by > std::chrono::milliseconds::zero()) now_ += by;
    auto due = delayed_.begin();
    // A task counts as due when its time is at or before the clock: one posted at time 0 with
    // delay 50 is queued by AdvanceTime(50).
    while (due != delayed_.end() && due->first <= now_) {
      tasks_.push_back(std::move(due->second));
      due = delayed_.erase(due);
    }
  }
  posted_.notify_all();
}

std::chrono::milliseconds QueuedTaskRunner::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

size_t QueuedTaskRunner::DelayedCount() const {
  std::lock_guard lock(mutex_);
  return delayed_.size();
}

bool QueuedTaskRunner::WaitForPending(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate makes this return at once if tasks are already queued and keeps spurious wakeups
  // from ending the wait early.
  return posted_.wait_for(lock, limit, [this] { return !tasks_.empty(); });
}

}  // namespace pelko
