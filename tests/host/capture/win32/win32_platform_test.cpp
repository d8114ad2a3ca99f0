// The capture engine's Windows layer against a real Windows API (Wine under the test
// script): the counter, monitors, the window probe, the hook thread's quit and the log.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "host/capture/capture_engine.h"
#include "host/capture/monotonic_clock.h"
#include "host/capture/win32/win32_capture_platform.h"
#include "log/log.h"

namespace veltrano::capture::win32 {
namespace {

namespace fs = std::filesystem;

// Tests the capture engine's Windows platform layer against a real Windows API. It covers the
// performance counter and the monotonic clock checked against it, the primary monitor's rectangle,
// which windows the window probe accepts, a quit reaching a thread blocked in GetMessageW, and
// where and how log lines are written. Win32PlatformTest registers one window class and tracks
// every window made through MakeWindow so TearDown destroys it. Pump dispatches pending messages
// so a show or minimise has taken effect before the probe looks. Win32LogTest works in a
// per-process temporary folder and points USERPROFILE at it or clears it. Id turns a window handle
// into the integer id the platform takes.
int64_t Id(HWND window) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(window));
}

class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VeltranoProbeTest";
    // The result is not checked, so each test goes on whether the class is new or already
    // registered by an earlier test.
    RegisterClassW(&windowClass);
  }
  void TearDown() override {
    // Only windows still alive are listed; a window destroyed inside a test is popped from the
    // list first.
    for (HWND window : windows_) DestroyWindow(window);
  }

  HWND MakeWindow(int x, int y, int width, int height, bool show) {
    HWND window =
        CreateWindowExW(0, L"VeltranoProbeTest", L"探针 probe", WS_OVERLAPPEDWINDOW, x, y, width,
                        height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
      windows_.push_back(window);
      if (show) ShowWindow(window, SW_SHOWNORMAL);
      // Pumping after the show lets the window's state settle before the probe reads it.
      Pump();
    }
    return window;
  }

  static void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  Win32CapturePlatform platform_;
  std::vector<HWND> windows_;
};

TEST_F(Win32PlatformTest, CounterRunsForwardAtItsFrequency) {
  const int64_t frequency = platform_.PerformanceFrequency();
  ASSERT_GT(frequency, 0);
  const int64_t first = platform_.PerformanceCounter();
  Sleep(20);
  const int64_t second = platform_.PerformanceCounter();
  EXPECT_GT(second, first);
  // Ticks times 1000 over the frequency gives milliseconds: at a frequency of 10,000,000, a 20 ms
  // sleep is 200,000 ticks, which gives 20. The bound is 15, below the 20 slept.
  EXPECT_GE((second - first) * 1000 / frequency, 15);
}

// The sound sources stamp on MonotonicClockNow and the audio engine reports its instants on
// the performance counter: both must be the platform's counter, in nanoseconds.
TEST_F(Win32PlatformTest, TheMonotonicClockIsTheCounterInNanoseconds) {
  const int64_t frequency = platform_.PerformanceFrequency();
  ASSERT_GT(frequency, 0);
  // Whole seconds and the remainder are scaled apart so the tick count is never multiplied by the
  // nanosecond rate in one piece. Both divisions truncate, so toNs rounds down.
  auto toNs = [frequency](int64_t ticks) {
    return ticks / frequency * kMonotonicClockFrequency +
           ticks % frequency * kMonotonicClockFrequency / frequency;
  };
  for (int i = 0; i < 3; ++i) {
    const int64_t before = platform_.PerformanceCounter();
    const int64_t now = MonotonicClockNow();
    const int64_t after = platform_.PerformanceCounter();
    // Counter readings taken on either side of MonotonicClockNow must bracket it once converted.
    EXPECT_LE(toNs(before), now);
    EXPECT_GE(toNs(after), now);
    Sleep(5);
  }
}

TEST_F(Win32PlatformTest, PrimaryMonitorHoldsTheOriginAndStaleIdsFail) {
  const int64_t primary = platform_.PrimaryMonitor();
  ASSERT_NE(primary, 0);
  Rect rect;
  ASSERT_TRUE(platform_.GetMonitorRect(primary, rect));
  EXPECT_LE(rect.left, 0);
  EXPECT_LE(rect.top, 0);
  EXPECT_GT(rect.right, 0);
  EXPECT_GT(rect.bottom, 0);
  EXPECT_EQ(rect.Width(), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_FALSE(platform_.GetMonitorRect(0x7ff00000, rect));
}

TEST_F(Win32PlatformTest, WindowProbeAcceptsOnlyShownWindowsOfAtLeast32Pixels) {
  HWND shown = MakeWindow(100, 120, 400, 300, true);
  ASSERT_NE(shown, nullptr);
  Rect rect;
  ASSERT_TRUE(platform_.GetUsableWindowRect(Id(shown), rect));
  RECT windowRect{};
  GetWindowRect(shown, &windowRect);
  // DWM's frame bounds lie within the window rectangle (they leave out invisible borders).
  EXPECT_GE(rect.left, windowRect.left);
  EXPECT_LE(rect.right, windowRect.right);
  // The 400-pixel window may lose its invisible borders, so only 300 is required.
  EXPECT_GE(rect.Width(), 300);
  EXPECT_EQ(platform_.MonitorFromWindow(Id(shown)), platform_.PrimaryMonitor());

  HWND hidden = MakeWindow(100, 120, 400, 300, false);
  EXPECT_FALSE(platform_.GetUsableWindowRect(Id(hidden), rect));

  HWND minimised = MakeWindow(100, 120, 400, 300, true);
  ShowWindow(minimised, SW_MINIMIZE);
  Pump();
  EXPECT_FALSE(platform_.GetUsableWindowRect(Id(minimised), rect));

  // WS_POPUP has no frame, so the window stays 20 by 20, under the 32-pixel minimum.
  HWND tiny = CreateWindowExW(WS_EX_TOOLWINDOW, L"VeltranoProbeTest", L"tiny", WS_POPUP, 10, 10, 20,
                              20, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(tiny, nullptr);
  windows_.push_back(tiny);
  ShowWindow(tiny, SW_SHOWNOACTIVATE);
  Pump();
  EXPECT_FALSE(platform_.GetUsableWindowRect(Id(tiny), rect));

  HWND gone = MakeWindow(100, 120, 400, 300, true);
  DestroyWindow(gone);
  // Popped so TearDown does not destroy it again. Its id is now stale.
  windows_.pop_back();
  EXPECT_FALSE(platform_.GetUsableWindowRect(Id(gone), rect));
}

TEST_F(Win32PlatformTest, QuitReachesAThreadWaitingForMessages) {
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> ended{false};
  std::thread hook([&] {
    MSG message;
    // Makes the thread's message queue before anyone can post to it.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    threadId = GetCurrentThreadId();
    // GetMessageW returns 0 on WM_QUIT, which ends the loop. The loop also ends on the error
    // return, -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    ended = true;
  });
  while (threadId == 0) Sleep(1);
  platform_.QuitHookThread(threadId);
  hook.join();
  EXPECT_TRUE(ended);
}

class Win32LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps concurrent runs from sharing a log folder.
    root_ = fs::path(temp) / ("veltrano-log-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Documents");
  }
  void TearDown() override {
    // Cleared so no later test writes into the folder removed next.
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Binary mode keeps the \r\n line ends the regex checks.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
};

TEST_F(Win32LogTest, LinesGoToTheProfilesDocumentsFolderAsUtf8) {
  SetEnvironmentVariableW(L"USERPROFILE", root_.c_str());
  logging::WriteLogLine("Start: type=monitor size=2560x1440");
  logging::WriteLogLine("Error: 无法创建视频文件");
  const std::string text = Read(root_ / "Documents" / "Quorvel" / "quorvel.log");
  // Each line must be a bracketed timestamp with milliseconds, the text, then CRLF. The second
  // line's text is matched as its UTF-8 bytes.
  const std::regex lines(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] Start: type=monitor size=2560x1440\r\n)"
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] Error: \xE6\x97\xA0\xE6\xB3\x95\xE5\x88\x9B)"
      R"(\xE5\xBB\xBA\xE8\xA7\x86\xE9\xA2\x91\xE6\x96\x87\xE4\xBB\xB6\r\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(Win32LogTest, WithoutAProfileTheCurrentFolderIsUsedAndMissingFoldersAreMade) {
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  const fs::path previous = fs::current_path();
  // The working folder is switched so the fallback log lands in root_. It is restored before the
  // assertion so a failure cannot leave it changed.
  fs::current_path(root_);
  logging::WriteLogLine("Paused capture");
  fs::current_path(previous);
  EXPECT_NE(Read(root_ / "quorvel.log").find("] Paused capture\r\n"), std::string::npos);

  // A profile without its Documents folder yet: the line is kept, in the folder made for it.
  const fs::path noDocuments = root_ / "elsewhere";
  fs::create_directories(noDocuments);
  SetEnvironmentVariableW(L"USERPROFILE", noDocuments.c_str());
  logging::WriteLogLine("Resumed capture");
  EXPECT_NE(Read(noDocuments / "Documents" / "Quorvel" / "quorvel.log").find("] Resumed capture\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace veltrano::capture::win32
