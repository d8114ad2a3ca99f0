#include "pelko/task_runner.h"

#include <utility>

namespace pelko {

void QueuedTaskRunner::PostTask(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

size_t QueuedTaskRunner::RunPending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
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

}  // namespace pelko
