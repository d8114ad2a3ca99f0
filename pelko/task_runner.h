// Where a messenger end runs its deliveries and the UI module its timers. The host plugs in
// its window's event loop and the UI its own; tests use QueuedTaskRunner and decide when
// queued work runs and when time passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace pelko {

using Task = std::function<void()>;

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Queues `task` to run later on the runner's loop; never runs it inside this call.
  // May be called from any thread.
  virtual void PostTask(Task task) = 0;
  // Runs `task` on the runner's loop once `delay` has passed, never inside this call; a
  // delay of zero or less is the same as PostTask. Tasks still waiting when the runner goes
  // away never run. There is no cancelling: a task that may no longer be wanted checks so
  // itself when it runs. May be called from any thread.
  virtual void PostDelayedTask(Task task, std::chrono::milliseconds delay) = 0;
};

// A plain FIFO of tasks, drained on demand by the thread that owns it, with a clock of its
// own that only moves when told: delayed tasks become due when AdvanceTime passes their
// time, so code with timers is tested without waiting.
class QueuedTaskRunner : public TaskRunner {
 public:
  void PostTask(Task task) override;
  void PostDelayedTask(Task task, std::chrono::milliseconds delay) override;

  // Runs the tasks queued before this call; tasks they post wait for the next call.
  // Returns how many ran.
  size_t RunPending();
  // Runs tasks until the queue stays empty; returns how many ran. Delayed tasks wait for
  // the clock.
  size_t RunUntilIdle();
  size_t PendingCount() const;

  // Moves the clock on by `by`: every delayed task due by the new time joins the queue,
  // earliest first (in posting order when due together). Nothing runs inside this call.
  void AdvanceTime(std::chrono::milliseconds by);
  // Time since the runner was made, as far as its clock has been moved.
  std::chrono::milliseconds Now() const;
  // Delayed tasks not due yet.
  size_t DelayedCount() const;
  // Blocks until a task is queued (by another thread) or `limit` passes; true when one is.
  bool WaitForPending(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, Task> delayed_;
};

}  // namespace pelko
