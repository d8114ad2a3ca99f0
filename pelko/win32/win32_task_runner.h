// Runs a messenger end's deliveries and the module's timers on a Win32 message loop: tasks wait in a queue and a
// message posted to a hidden message-only window drains it, so they run on the thread that
// made the runner, between the other messages of its loop, one at a time.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>

#include "pelko/task_runner.h"

namespace pelko {

class Win32TaskRunner : public TaskRunner {
 public:
  // Tasks run on the constructing thread, which must run a message loop.
  Win32TaskRunner();
  // Must be destroyed on the constructing thread. Tasks still queued are dropped and never
  // run; tasks posted afterwards from other threads are dropped too.
  ~Win32TaskRunner() override;

  Win32TaskRunner(const Win32TaskRunner&) = delete;
  Win32TaskRunner& operator=(const Win32TaskRunner&) = delete;

  // Safe from any thread. Tasks posted from one thread run in the order they were posted.
  void PostTask(Task task) override;
  // A timer of the hidden window, armed on the runner's thread; safe from any thread.
  void PostDelayedTask(Task task, std::chrono::milliseconds delay) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void RunQueued();
  // On the runner's thread: keeps `task` under a new timer id and starts the timer.
  void ArmTimer(Task task, std::chrono::milliseconds delay);
  void RunTimer(UINT_PTR id);

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  // One wake-up message is enough for any number of queued tasks.
  bool wake_posted_ = false;
  // Timer tasks by timer id; touched only on the runner's thread.
  std::map<UINT_PTR, Task> timers_;
  UINT_PTR next_timer_id_ = 1;
};

}  // namespace pelko
