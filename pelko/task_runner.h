// Where a messenger end runs its deliveries. The host plugs in its window's event loop and
// the UI its own; tests use QueuedTaskRunner and decide when queued work runs.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pelko {

using Task = std::function<void()>;

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Queues `task` to run later on the runner's loop; never runs it inside this call.
  // May be called from any thread.
  virtual void PostTask(Task task) = 0;
};

// A plain FIFO of tasks, drained on demand by the thread that owns it.
class QueuedTaskRunner : public TaskRunner {
 public:
  void PostTask(Task task) override;

  // Runs the tasks queued before this call; tasks they post wait for the next call.
  // Returns how many ran.
  size_t RunPending();
  // Runs tasks until the queue stays empty; returns how many ran.
  size_t RunUntilIdle();
  size_t PendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
};

}  // namespace pelko
