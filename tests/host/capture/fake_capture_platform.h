// A scripted stand-in for the platform under the capture engine, for unit tests of the
// portable logic that sits on it (the engine itself, the command handler). Time moves only
// when the test says so; monitors and windows are a table; the two worker routines are fakes
// that do what their scripts say and nothing else.
//
//   FakeCapturePlatform platform;                  // declare before the engine
//   platform.monitors[1] = {0, 0, 1920, 1080};
//   platform.primaryMonitor = 1;
//   CaptureEngine engine(platform, platform.Routines());
//
// Set the tables, the frequency and the scripts before the engine starts a session (the
// frequency before the engine is made); read the observations at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/capture_platform.h"
#include "host/capture/capture_types.h"

namespace veltrano::capture::testing {

// What the fake capture thread does in each session.
struct FakeCaptureScript {
  std::string backend = "dxgi";  // named right at the start of the set-up
  std::string writer = "fakewriter";  // named once the set-up succeeded
  std::string setUpError;        // not empty: the set-up fails with this text
  int64_t framesAtSetUp = 1;     // frames counted as written once the set-up is done
  std::string loopError;         // not empty: a fatal error right after those frames
  // With loopError: 0 or more ends the video early at this session time instead (nothing
  // can read the screen any more), with loopError as the text.
  int64_t videoEndUs = -1;
};

// What the fake mouse-hook thread does in each session.
struct FakeHookScript {
  bool publish = true;                     // false: never publishes, ends at the stop request
  bool publishAfterStopRequested = false;  // publishes only once Stop has begun
  int lostQuits = 0;                       // this many quit requests vanish before one arrives
  std::vector<CursorEvent> events;         // appended right after publishing
};

class FakeCapturePlatform : public CapturePlatform {
 public:
  struct Window {
    Rect rect;
    bool usable = true;   // visible, not minimised, large enough
    int64_t monitor = 0;  // the nearest monitor
  };

  // ---- Clock ----
  int64_t frequency = 10000000;
  // Any start value works; a large one makes sure only differences are used.
  std::atomic<int64_t> counter{int64_t{40} * 24 * 3600 * 10000000};
  // Moves the counter by the ticks of `us` microseconds, rounded up, so that reading the
  // time back at any frequency above 1 MHz gives exactly `us`.
  void AdvanceUs(int64_t us) {
    const int64_t magnitude = us < 0 ? -us : us;
    const int64_t ticks =
        magnitude / 1000000 * frequency + (magnitude % 1000000 * frequency + 999999) / 1000000;
    counter.fetch_add(us < 0 ? -ticks : ticks);
  }

  // ---- Screen ----
  std::map<int64_t, Rect> monitors;
  int64_t primaryMonitor = 0;
  std::map<int64_t, Window> windows;

  // ---- Threads ----
  int failThreadStartAt = 0;  // the n-th StartThread call (counting from 1) fails; 0: none

  // ---- Scripts ----
  FakeCaptureScript captureScript;
  FakeHookScript hookScript;

  CaptureRoutines Routines() {
    return CaptureRoutines{[this](CaptureEngine& engine) { RunCapture(engine); },
                           [this](CaptureEngine& engine) { RunHook(engine); },
                           {}};
  }

  // ---- Observations ----
  std::vector<std::string> LogLines() const {
    std::lock_guard lock(mutex_);
    return logLines_;
  }
  std::vector<uint64_t> QuitsAsked() const {
    std::lock_guard lock(mutex_);
    return quitsAsked_;
  }
  std::vector<uint64_t> PublishedHookIds() const {
    std::lock_guard lock(mutex_);
    return publishedHookIds_;
  }
  int ThreadStarts() const { return threadStarts_.load(); }
  int ThreadJoins() const { return threadJoins_.load(); }
  int CaptureRunsEnded() const { return captureRunsEnded_.load(); }
  int HookRunsEnded() const { return hookRunsEnded_.load(); }

  // Blocks until that many capture set-ups (failed or not) are done in total.
  void WaitForCaptureSetUps(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return captureSetUps_ >= count; });
  }
  // Blocks until that many hook threads have published their id and their events in total.
  void WaitForHookPublications(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return static_cast<int>(publishedHookIds_.size()) >= count; });
  }

  // ---- CapturePlatform ----
  int64_t PerformanceFrequency() override { return frequency; }
  int64_t PerformanceCounter() override { return counter.load(); }

  bool GetMonitorRect(int64_t monitorId, Rect& rect) override {
    const auto found = monitors.find(monitorId);
    if (found == monitors.end()) {
      return false;
    }
    rect = found->second;
    return true;
  }
  int64_t PrimaryMonitor() override { return primaryMonitor; }
  int64_t MonitorFromWindow(int64_t windowId) override {
    const auto found = windows.find(windowId);
    return found == windows.end() ? primaryMonitor : found->second.monitor;
  }
  bool GetUsableWindowRect(int64_t windowId, Rect& rect) override {
    const auto found = windows.find(windowId);
    if (found == windows.end() || !found->second.usable) {
      return false;
    }
    rect = found->second.rect;
    return true;
  }

  void QuitHookThread(uint64_t hookThreadId) override {
    std::lock_guard lock(mutex_);
    quitsAsked_.push_back(hookThreadId);
    if (quitsToLose_ > 0) {
      --quitsToLose_;
    } else {
      quitsDelivered_.insert(hookThreadId);
    }
    changed_.notify_all();
  }

  void Log(std::string_view message) override {
    std::lock_guard lock(mutex_);
    logLines_.emplace_back(message);
  }

  bool StartThread(std::function<void()> body, std::thread& thread) override {
    if (threadStarts_.fetch_add(1) + 1 == failThreadStartAt) {
      return false;
    }
    return CapturePlatform::StartThread(std::move(body), thread);
  }
  void JoinThread(std::thread& thread) override {
    // A second join of the same thread throws from std::thread, which fails the test.
    thread.join();
    threadJoins_.fetch_add(1);
  }

 private:
  static void WaitForStopRequest(const CaptureEngine& engine) {
    // The engine offers no wake-up for the stop request; the real capture loop polls it too.
    while (!engine.StopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void FinishCaptureSetUp() {
    std::lock_guard lock(mutex_);
    ++captureSetUps_;
    changed_.notify_all();
  }

  void RunCapture(CaptureEngine& engine) {
    const FakeCaptureScript script = captureScript;
    engine.SetBackend(script.backend);
    if (!script.setUpError.empty()) {
      engine.FailSetUp(script.setUpError);
      FinishCaptureSetUp();
      captureRunsEnded_.fetch_add(1);
      return;
    }
    engine.SetWriter(script.writer);
    for (int64_t frame = 0; frame < script.framesAtSetUp; ++frame) {
      engine.CountWrittenFrame();
    }
    if (!script.loopError.empty()) {
      if (script.videoEndUs >= 0) {
        engine.EndVideoEarly(script.loopError, script.videoEndUs, kErrorCodeSourceLost);
      } else {
        engine.RecordError(script.loopError);
      }
      FinishCaptureSetUp();
      captureRunsEnded_.fetch_add(1);
      return;
    }
    FinishCaptureSetUp();
    WaitForStopRequest(engine);
    captureRunsEnded_.fetch_add(1);
  }

  void RunHook(CaptureEngine& engine) {
    const FakeHookScript script = hookScript;
    if (!script.publish) {
      WaitForStopRequest(engine);
      hookRunsEnded_.fetch_add(1);
      return;
    }
    if (script.publishAfterStopRequested) {
      WaitForStopRequest(engine);
    }
    const uint64_t hookThreadId = nextHookThreadId_.fetch_add(1);
    {
      std::lock_guard lock(mutex_);
      quitsToLose_ = script.lostQuits;
    }
    engine.PublishHookThreadId(hookThreadId);
    for (const CursorEvent& event : script.events) {
      engine.AppendCursorEvent(event);
    }
    {
      std::unique_lock lock(mutex_);
      publishedHookIds_.push_back(hookThreadId);
      changed_.notify_all();
      changed_.wait(lock, [&] { return quitsDelivered_.count(hookThreadId) != 0; });
    }
    engine.ClearHookThreadId();
    hookRunsEnded_.fetch_add(1);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> logLines_;
  std::vector<uint64_t> quitsAsked_;
  std::set<uint64_t> quitsDelivered_;
  int quitsToLose_ = 0;
  std::vector<uint64_t> publishedHookIds_;
  int captureSetUps_ = 0;
  std::atomic<uint64_t> nextHookThreadId_{1001};
  std::atomic<int> threadStarts_{0};
  std::atomic<int> threadJoins_{0};
  std::atomic<int> captureRunsEnded_{0};
  std::atomic<int> hookRunsEnded_{0};
};

}  // namespace veltrano::capture::testing
