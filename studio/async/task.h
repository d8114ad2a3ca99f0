// The workflow's coroutine task, resumed only on the UI's task runner.
//
// A Task<T> is lazy: it runs when a coroutine awaits it, or when spawn() starts it as a
// chain of its own. Every running chain is owned by whatever will resume it: while a
// coroutine waits for a host reply, a worker thread or a timer, the pending callback holds
// the chain (see Resumption), and a callback destroyed without being called (the host went
// away, the runner was dropped with its queue) destroys the chain's frames with it, so a
// wait that never ends leaks nothing.
//
// GCC 12 coroutine traps kept in mind here and by the callers: no lambda with init-captures
// is made inside a coroutine body, and no braced map of string literals is built inside a
// co_await expression.
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace veltrano::studio::async {

template <class T = void>
class Task;

namespace detail {

// What every promise of a running chain knows: the chain's root frame, which owns the rest,
// and the coroutine to continue when this one ends.
struct PromiseBase {
  std::coroutine_handle<> root;
  std::coroutine_handle<> continuation;
};

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
    const std::coroutine_handle<> next = done.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <class T>
struct TaskPromise : PromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;

  Task<T> get_return_object() noexcept;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  template <class U>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& value) {
    result.template emplace<1>(std::forward<U>(value));
  }

  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  std::exception_ptr error;

  Task<void> get_return_object() noexcept;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void return_void() const noexcept {}

  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : _handle(handle) {}
  Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (_handle) _handle.destroy();
      _handle = std::exchange(other._handle, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // A task that never ran, or one whose awaiting coroutine is being destroyed, goes with
  // its frame.
  ~Task() {
    if (_handle) _handle.destroy();
  }

  bool valid() const { return static_cast<bool>(_handle); }

  class Awaiter {
   public:
    explicit Awaiter(Handle handle) : _handle(handle) {}
    bool await_ready() const noexcept { return !_handle || _handle.done(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> waiting) noexcept {
      _handle.promise().continuation = waiting;
      _handle.promise().root = waiting.promise().root;
      return _handle;
    }
    T await_resume() { return _handle.promise().take(); }

   private:
    Handle _handle;
  };

  Awaiter operator co_await() && noexcept { return Awaiter(_handle); }
  Awaiter operator co_await() & noexcept { return Awaiter(_handle); }

 private:
  Handle _handle;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// The root frame of a chain started by spawn(): it frees itself when the chain ends.
struct Detached {
  struct promise_type : PromiseBase {
    Detached get_return_object() noexcept {
      return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    // The root catches everything itself; nothing can escape to here.
    void unhandled_exception() const noexcept { std::terminate(); }
    void return_void() const noexcept {}
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T, class Done>
Detached runDetached(Task<T> task, Done done) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    bool finished = false;
    try {
      co_await std::move(task);
      finished = true;
    } catch (...) {
      error = std::current_exception();
    }
    std::optional<std::monostate> value;
    if (finished) value.emplace();
    done(std::move(value), error);
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done(std::move(value), error);
  }
}

}  // namespace detail

// Starts `task` at once as a chain of its own; it runs on the caller's thread up to its
// first wait and on the task runner after. `done`, when given, gets the value (or nothing)
// and the error (or null) when the task ends, and is dropped unrun when the chain is
// destroyed before it ends. An error with no `done` to take it is dropped.
template <class T>
using Outcome = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

template <class T>
void spawn(Task<T> task,
           std::function<void(Outcome<T> value, std::exception_ptr error)> done = {}) {
  auto finish = [done = std::move(done)](Outcome<T> value, std::exception_ptr error) {
    if (done) done(std::move(value), error);
  };
  detail::Detached root = detail::runDetached(std::move(task), std::move(finish));
  root.handle.promise().root = root.handle;
  root.handle.resume();
}

// Holds a waiting chain for one callback: resume() continues the coroutine that waits, and
// the last copy dropped without resume() having run destroys the chain from its root. Made
// in an awaiter's await_suspend and captured (as a shared_ptr) by the callback only; the
// awaiter itself must not keep one, since it lives in the frame being destroyed.
class Resumption {
 public:
  template <class P>
  explicit Resumption(std::coroutine_handle<P> waiting)
      : _root(waiting.promise().root), _waiting(waiting) {}
  ~Resumption() {
    if (!_resumed.load() && _root) _root.destroy();
  }
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;

  void resume() {
    if (_resumed.exchange(true)) return;
    _waiting.resume();
  }

 private:
  std::coroutine_handle<> _root;
  std::coroutine_handle<> _waiting;
  std::atomic<bool> _resumed{false};
};

}  // namespace veltrano::studio::async
