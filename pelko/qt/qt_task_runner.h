// Runs a messenger end's deliveries and the module's timers on a Qt event loop, so channel
// replies and calls from the other side arrive on the same loop as the widgets, one at a time.
#pragma once

#include <QObject>

#include "pelko/task_runner.h"

namespace pelko {

class QtTaskRunner : public TaskRunner {
 public:
  // Tasks run on the thread that constructs the runner, which must run a Qt event loop.
  QtTaskRunner();
  // Tasks still queued are dropped and never run.
  ~QtTaskRunner() override;

  QtTaskRunner(const QtTaskRunner&) = delete;
  QtTaskRunner& operator=(const QtTaskRunner&) = delete;

  // Queues `task` as a posted event of the runner's thread; safe from any thread while the
  // runner exists. Tasks posted from one thread run in the order they were posted.
  void PostTask(Task task) override;
  // A single-shot timer of the runner's thread; safe from any thread while the runner exists.
  void PostDelayedTask(Task task, std::chrono::milliseconds delay) override;

 private:
  // Posted events belong to this object: deleting it with the runner discards them.
  QObject context_;
};

}  // namespace pelko
