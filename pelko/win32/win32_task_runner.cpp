#include "pelko/win32/win32_task_runner.h"

#include <algorithm>
#include <utility>

namespace pelko {

namespace {

constexpr wchar_t kWindowClass[] = L"PELKO_TASK_RUNNER_WINDOW";
constexpr UINT kRunTasksMessage = WM_APP + 1;

HINSTANCE ThisModule() {
  // The class belongs to the module this code is linked into, the host or a test.
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

Win32TaskRunner::Win32TaskRunner() {
  const HINSTANCE instance = ThisModule();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &Win32TaskRunner::WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // A second runner finds the class registered already; that failure is expected.
  RegisterClassExW(&windowClass);
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            instance, nullptr);
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

Win32TaskRunner::~Win32TaskRunner() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = window_;
    window_ = nullptr;
    tasks_.clear();
  }
  if (window != nullptr) {
    // A wake-up or a timer still in the queue finds no runner behind the window.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    for (const auto& timer : timers_) KillTimer(window, timer.first);
    DestroyWindow(window);
  }
  timers_.clear();
}

void Win32TaskRunner::PostTask(Task task) {
  std::lock_guard lock(mutex_);
  if (window_ == nullptr) return;
  tasks_.push_back(std::move(task));
  if (!wake_posted_ && PostMessageW(window_, kRunTasksMessage, 0, 0)) {
    wake_posted_ = true;
  }
}

void Win32TaskRunner::PostDelayedTask(Task task, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) {
    PostTask(std::move(task));
    return;
  }
  // SetTimer needs the window's own thread, so the arming itself is a posted task; queued
  // tasks are dropped with the runner, so `this` is alive whenever it runs.
  PostTask([this, delay, task = std::move(task)]() mutable { ArmTimer(std::move(task), delay); });
}

void Win32TaskRunner::ArmTimer(Task task, std::chrono::milliseconds delay) {
  if (window_ == nullptr) return;
  UINT_PTR id = next_timer_id_++;
  if (id == 0) id = next_timer_id_++;  // 0 is no timer
  // The longest wait SetTimer takes; a longer one fires early, which no caller needs.
  const auto longest = std::chrono::milliseconds(USER_TIMER_MAXIMUM);
  const UINT elapse = static_cast<UINT>(std::min(delay, longest).count());
  timers_.emplace(id, std::move(task));
  if (SetTimer(window_, id, elapse, nullptr) == 0) {
    // No timer to be had: run it at the next wake-up rather than never.
    Task orphan = std::move(timers_[id]);
    timers_.erase(id);
    PostTask(std::move(orphan));
  }
}

void Win32TaskRunner::RunTimer(UINT_PTR id) {
  KillTimer(window_, id);
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  Task task = std::move(found->second);
  timers_.erase(found);
  task();
}

void Win32TaskRunner::RunQueued() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
    batch.swap(tasks_);
  }
  // Tasks posted by these run at the next wake-up, after the messages already waiting.
  for (Task& task : batch) task();
}

LRESULT CALLBACK Win32TaskRunner::WindowProc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == kRunTasksMessage) {
    if (auto* runner =
            reinterpret_cast<Win32TaskRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      runner->RunQueued();
    }
    return 0;
  }
  if (message == WM_TIMER) {
    if (auto* runner =
            reinterpret_cast<Win32TaskRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      runner->RunTimer(static_cast<UINT_PTR>(wparam));
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace pelko
