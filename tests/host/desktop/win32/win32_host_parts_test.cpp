// The Windows host's parts that stand on their own, against the real system (Wine): the
// UI thread's task runner, the plain Win32 UI engine with a stand-in module, the main
// window's base class, the arguments and the tray's pieces.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop/tray_model.h"
#include "host/desktop/win32/command_line.h"
#include "host/desktop/win32/host_window.h"
#include "host/desktop/win32/win32_window.h"
#include "pelko/ui_view.h"
#include "pelko/win32/win32_task_runner.h"

namespace veltrano::desktop::win32 {
namespace {

namespace fs = std::filesystem;

// Runs the thread's messages until `done` is true; false when it never became true within
// the guard (a hung test, not a measure).
bool PumpUntil(const std::function<bool()>& done) {
  // A 20-second limit from the 64-bit tick count. It only ends a hung test; it measures nothing.
  const ULONGLONG giveUp = GetTickCount64() + 20000;
  while (!done()) {
    if (GetTickCount64() > giveUp) return false;
    // Sleeps up to 10 ms until any input arrives, so the loop does not spin. It then drains every
    // queued message before checking `done` again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// Runs the messages waiting for this thread, and those they post or cause (a paint, a due
// timer), until the system has none left for it: whatever was queued before has then been
// handled, however slowly the machine runs.
void PumpUntilIdle() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Resolved from the test executable's own folder rather than the current directory. app.so for the
// engine tests is loaded from here.
fs::path Modules() {
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(buffer).parent_path() / L"program_under_test" / L"modules";
}

// ---- The task runner ----

TEST(Win32TaskRunner, RunsTasksLaterOnItsOwnThreadInTheOrderTheyWerePosted) {
  // Three tasks are posted; none may run inside PostTask. Once messages are pumped they must run
  // in posting order, on this same thread.
  pelko::Win32TaskRunner runner;
  std::vector<int> ran;
  std::vector<DWORD> threads;
  for (int task = 1; task <= 3; ++task) {
    runner.PostTask([&ran, &threads, task] {
      ran.push_back(task);
      threads.push_back(GetCurrentThreadId());
    });
  }
  EXPECT_TRUE(ran.empty()) << "a task ran inside PostTask";
  ASSERT_TRUE(PumpUntil([&ran] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  for (DWORD thread : threads) EXPECT_EQ(thread, GetCurrentThreadId());
}

TEST(Win32TaskRunner, TasksPostedFromAnotherThreadRunOnTheLoopThreadInOrder) {
  pelko::Win32TaskRunner runner;
  std::vector<int> ran;
  std::atomic<int> wrongThread = 0;
  const DWORD loopThread = GetCurrentThreadId();
  // 500 tasks are posted from a second thread. Joining before pumping makes sure all of them are
  // queued, so the check covers ordering across threads and not a race.
  std::thread poster([&] {
    for (int task = 0; task < 500; ++task) {
      runner.PostTask([&, task] {
        if (GetCurrentThreadId() != loopThread) ++wrongThread;
        ran.push_back(task);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(PumpUntil([&ran] { return ran.size() == 500; }));
  EXPECT_EQ(wrongThread.load(), 0);
  for (int task = 0; task < 500; ++task) ASSERT_EQ(ran[task], task);
}

TEST(Win32TaskRunner, ATaskPostedByATaskWaitsForTheMessagesBeforeIt) {
  pelko::Win32TaskRunner runner;
  std::vector<std::string> events;
  const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The first task posts a thread message and then a second task. The expected order first,
  // message, second shows that a task posted from inside a task waits behind messages queued
  // before it.
  runner.PostTask([&] {
    events.push_back("first");
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 0, 0);
    runner.PostTask([&] { events.push_back("second"); });
  });
  // The thread message has no window: it is seen here, between the two tasks.
  const ULONGLONG giveUp = GetTickCount64() + 20000;
  // A custom loop instead of PumpUntil, because a thread message has no window and must be spotted
  // by hand before dispatch. It stops at three events or after 20 s.
  while (events.size() < 3 && GetTickCount64() < giveUp) {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      continue;
    }
    if (message.hwnd == nullptr && message.message == WM_APP + 7) events.push_back("message");
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  EXPECT_EQ(events, (std::vector<std::string>{"first", "message", "second"}));
}

// The runner is destroyed before any pumping, so the queued task must never run.
TEST(Win32TaskRunner, TasksStillQueuedAreDroppedWithTheRunner) {
  bool ran = false;
  {
    pelko::Win32TaskRunner runner;
    runner.PostTask([&ran] { ran = true; });
  }
  PumpUntilIdle();
  EXPECT_FALSE(ran);
}

// Tasks are posted out of due order, the 400 ms one from another thread. The result 0, 1, 2, 3
// shows that they run earliest-due first, whoever posted them and whenever.
TEST(Win32TaskRunner, DelayedTasksRunOnTheLoopThreadEarliestFirstWhoeverPostsThem) {
  pelko::Win32TaskRunner runner;
  std::vector<int> ran;
  std::atomic<int> wrongThread = 0;
  const DWORD loopThread = GetCurrentThreadId();
  const auto record = [&](int task) {
    return [&, task] {
      if (GetCurrentThreadId() != loopThread) ++wrongThread;
      ran.push_back(task);
    };
  };
  std::thread poster([&] { runner.PostDelayedTask(record(3), std::chrono::milliseconds(400)); });
  poster.join();
  runner.PostDelayedTask(record(1), std::chrono::milliseconds(20));
  runner.PostDelayedTask(record(2), std::chrono::milliseconds(200));
  runner.PostDelayedTask(record(0), std::chrono::milliseconds(0));
  EXPECT_TRUE(ran.empty()) << "a delayed task ran inside PostDelayedTask";
  ASSERT_TRUE(PumpUntil([&ran] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST(Win32TaskRunner, DelayedTasksStillWaitingAreDroppedWithTheRunner) {
  bool ran = false;
  bool later = false;
  {
    pelko::Win32TaskRunner runner;
    runner.PostDelayedTask([&ran] { ran = true; }, std::chrono::milliseconds(30));
    // Pumped until the timer is armed on the window, so it is the timer that is dropped.
    runner.PostTask([&later] { later = true; });
    ASSERT_TRUE(PumpUntil([&later] { return later; }));
  }
  // A second runner's 60 ms task. Pumping until it runs lets more than the dropped task's 30 ms
  // pass, so a timer that outlived the first runner would have fired by then.
  pelko::Win32TaskRunner other;
  bool otherRan = false;
  other.PostDelayedTask([&otherRan] { otherRan = true; }, std::chrono::milliseconds(60));
  ASSERT_TRUE(PumpUntil([&otherRan] { return otherRan; }));
  EXPECT_FALSE(ran);
}

// ---- The plain Win32 UI engine ----

class HiddenParent {
 public:
  // A top-level window that is never shown, so views made under it stay invisible. The destructor
  // checks IsWindow because the window may already be gone.
  HiddenParent() {
    window_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                              nullptr, nullptr, nullptr, nullptr);
  }
  ~HiddenParent() {
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  HWND Get() const { return window_; }
  pelko::NativeWindow Native() const { return reinterpret_cast<pelko::NativeWindow>(window_); }

 private:
  HWND window_ = nullptr;
};

// Reads the whole file as bytes, with no newline translation.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class Win32UiEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id in the name keeps concurrent runs apart. The file is removed before and after
    // each test, so a test reads only its own lines.
    report_ = fs::path(temp) / (L"veltrano-engine-report-" +
                                std::to_wstring(GetCurrentProcessId()) + L".txt");
    std::error_code ignored;
    fs::remove(report_, ignored);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(report_, ignored);
  }

  pelko::UiProject Project() const {
    pelko::UiProject project;
    project.modulePath = Modules() / L"app.so";
    // The u8string bytes are copied as-is, so the module receives a UTF-8 path. "--steps=hold"
    // makes the module ask only for capabilities and then wait.
    const std::u8string path = report_.u8string();
    project.arguments = {"--report=" + std::string(path.begin(), path.end()), "--steps=hold"};
    return project;
  }

  std::string Report() const { return ReadFile(report_); }

  fs::path report_;
};

TEST_F(Win32UiEngineTest, TheModulesViewIsAChildOfTheGivenWindowAtTheGivenSize) {
  HiddenParent parent;
  std::string error;
  // Creates a 320x200 view under the parent. On failure it returns null and fills `error`, which
  // the assertion prints.
  std::unique_ptr<pelko::UiView> view =
      pelko::CreateUiView(320, 200, Project(), parent.Native(), error);
  ASSERT_NE(view, nullptr) << error;
  const HWND child = reinterpret_cast<HWND>(view->NativeView());
  ASSERT_TRUE(IsWindow(child));
  EXPECT_EQ(GetParent(child), parent.Get());
  RECT client{};
  GetClientRect(child, &client);
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 200);
  // The module saw the arguments it was given, in order.
  EXPECT_EQ(Report().substr(0, Report().find('\n')),
            "arguments " + Project().arguments[0] + "|--steps=hold");

  // Destroying the engine destroys the view first, while the module can still talk.
  view.reset();
  // After reset the child window no longer exists, and the module still managed to write its
  // destruction line.
  EXPECT_FALSE(IsWindow(child));
  EXPECT_NE(Report().find("viewDestroyed"), std::string::npos);
}

TEST_F(Win32UiEngineTest, AForcedRedrawOfAHiddenViewIsAFrameAndEachCallbackRunsOnce) {
  HiddenParent parent;
  std::string error;
  std::unique_ptr<pelko::UiView> view =
      pelko::CreateUiView(320, 200, Project(), parent.Native(), error);
  ASSERT_NE(view, nullptr) << error;
  int first = 0;
  int reported = 0;
  // Both callbacks are registered before anything is drawn. The idle pump shows that neither fires
  // by itself.
  view->OnNextFrame([&first] { ++first; });
  view->OnFirstFrameReported([&reported] { ++reported; });
  PumpUntilIdle();
  EXPECT_EQ(first, 0) << "a frame was reported before anything was drawn";
  EXPECT_EQ(reported, 0) << "the module had not reported a frame yet";

  // A hidden view redrawn by force is drawn off screen; the module logs offScreen=1. The callback
  // is deferred until messages are pumped, not run during the paint.
  view->ForceRedraw();
  EXPECT_EQ(first, 0) << "the callback ran inside the paint";
  ASSERT_TRUE(PumpUntil([&first] { return first > 0; }));
  EXPECT_NE(Report().find("frame visible=0 offScreen=1"), std::string::npos) << Report();
  // The stand-in module reports its first frame once its area has drawn.
  ASSERT_TRUE(PumpUntil([&reported] { return reported > 0; }));
  // Asked after the report, the callback still runs once, later.
  int late = 0;
  // A callback registered after the first frame was already reported still runs, exactly once, and
  // not synchronously.
  view->OnFirstFrameReported([&late] { ++late; });
  EXPECT_EQ(late, 0);
  ASSERT_TRUE(PumpUntil([&late] { return late > 0; }));

  int second = 0;
  view->OnNextFrame([&second] { ++second; });
  view->ForceRedraw();
  ASSERT_TRUE(PumpUntil([&second] { return second > 0; }));
  // A final drain gives any repeated call a chance to happen before each count is checked to be
  // exactly 1.
  PumpUntilIdle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(late, 1);
}

TEST_F(Win32UiEngineTest, TopLevelBroadcastsReachTheViewAndAreLeftToTheHost) {
  HiddenParent parent;
  std::string error;
  std::unique_ptr<pelko::UiView> view =
      pelko::CreateUiView(320, 200, Project(), parent.Native(), error);
  ASSERT_NE(view, nullptr) << error;
  // Both messages return an empty optional, leaving them to the host. WM_SETTINGCHANGE still
  // reaches the module, which logs "settingChange".
  EXPECT_FALSE(view->HandleTopLevelWindowMessage(parent.Native(), WM_SETTINGCHANGE, 0,
                                                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"))
                   .has_value());
  EXPECT_FALSE(view->HandleTopLevelWindowMessage(parent.Native(), WM_SIZE, 0, 0).has_value());
  EXPECT_NE(Report().find("settingChange"), std::string::npos) << Report();
}

TEST_F(Win32UiEngineTest, AModuleGivenByARelativePathIsLookedForOnlyThere) {
  HiddenParent parent;
  pelko::UiProject project = Project();
  // A name the loader's search path would find (every system has it); the engine must not.
  project.modulePath = L"kernel32.dll";
  std::string error;
  EXPECT_EQ(pelko::CreateUiView(320, 200, project, parent.Native(), error), nullptr);
  // rfind at position 0 is a starts-with test on the error message.
  EXPECT_EQ(error.rfind("UI module not found: ", 0), 0u) << error;
}

// ---- The main window's base class ----

class CountingWindow : public Win32Window {
 public:
  int created = 0;
  int destroyed = 0;

 protected:
  // Returning true lets creation go ahead. The counters record how often each hook runs.
  bool OnCreate() override {
    ++created;
    return true;
  }
  void OnDestroy() override { ++destroyed; }
};

// Asks whether the window class is still registered for this executable's instance.
bool ClassRegistered() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info) != FALSE;
}

TEST(Win32Window, IsMadeHiddenAtTheScaledRectangleAndFillsItsClientAreaWithTheContent) {
  CountingWindow window;
  ASSERT_TRUE(window.Create(L"Veltrano", WindowPoint{10, 10}, WindowSize{640, 480}));
  EXPECT_EQ(window.created, 1);
  const HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(IsWindowVisible(handle));
  // The executable's icon 101 (this test links the program's resources); the class has no
  // fallback for it.
  EXPECT_NE(GetClassLongPtrW(handle, GCLP_HICON), 0);
  const HMONITOR monitor = MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST);
  // Expected values come from the same ScaleToDpi with the monitor's DPI, so the test holds at any
  // display scale.
  const PhysicalRect expected = ScaleToDpi({10, 10}, {640, 480},
                                           pelko::MonitorDpi(reinterpret_cast<uintptr_t>(monitor)));
  RECT frame{};
  GetWindowRect(handle, &frame);
  EXPECT_EQ(frame.left, expected.left);
  EXPECT_EQ(frame.top, expected.top);
  EXPECT_EQ(frame.right - frame.left, expected.width);
  EXPECT_EQ(frame.bottom - frame.top, expected.height);

  const HWND content = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                       handle, nullptr, nullptr, nullptr);
  window.SetChildContent(content);
  // After SetChildContent, resizing the parent must resize the content to the parent's full client
  // area.
  SetWindowPos(handle, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  RECT contentRect{};
  GetClientRect(handle, &client);
  GetClientRect(content, &contentRect);
  EXPECT_EQ(contentRect.right, client.right);
  EXPECT_EQ(contentRect.bottom, client.bottom);

  window.Show();
  EXPECT_TRUE(IsWindowVisible(handle));
}

TEST(Win32Window, MovesToTheRectangleTheSystemSuggestsWhenTheDpiChanges) {
  CountingWindow window;
  ASSERT_TRUE(window.Create(L"Veltrano", {10, 10}, {640, 480}));
  // The rectangle the system suggests for 144 DPI, 960x720 at (100, 50). The window must adopt it
  // exactly.
  RECT suggested{100, 50, 100 + 960, 50 + 720};
  SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  RECT frame{};
  GetWindowRect(window.GetHandle(), &frame);
  EXPECT_EQ(frame.left, 100);
  EXPECT_EQ(frame.top, 50);
  EXPECT_EQ(frame.right - frame.left, 960);
  EXPECT_EQ(frame.bottom - frame.top, 720);
}

TEST(Win32Window, ActivationGivesTheContentTheKeyboardFocus) {
  CountingWindow window;
  ASSERT_TRUE(window.Create(L"Veltrano", {10, 10}, {640, 480}));
  const HWND content = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                       window.GetHandle(), nullptr, nullptr, nullptr);
  window.SetChildContent(content);
  window.Show();
  // Focus is cleared first, so finding it on the content afterwards proves that WM_ACTIVATE put it
  // there.
  SetFocus(nullptr);
  SendMessageW(window.GetHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), content);
}

TEST(Win32Window, ClosingRunsOnDestroyAndTheClassGoesWithTheLastWindow) {
  // A baseline, so the count checks do not depend on windows that other tests left alive.
  const int before = Win32Window::LiveCount();
  {
    CountingWindow first;
    CountingWindow second;
    ASSERT_TRUE(first.Create(L"first", {0, 0}, {200, 100}));
    ASSERT_TRUE(second.Create(L"second", {0, 0}, {200, 100}));
    EXPECT_EQ(Win32Window::LiveCount(), before + 2);
    // Create itself runs Destroy first, for a window the object may already have.
    const int secondDestroyed = second.destroyed;
    EXPECT_TRUE(ClassRegistered());

    const HWND handle = first.GetHandle();
    // WM_CLOSE destroys the window synchronously and the object forgets its handle. destroyed is
    // at least 2: one call from Create's initial Destroy and one from the close.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(first.GetHandle(), nullptr);
    EXPECT_GE(first.destroyed, 2);
    EXPECT_EQ(second.destroyed, secondDestroyed);
    // The other window still uses the class.
    EXPECT_TRUE(ClassRegistered());
  }
  // With both objects gone, the live count is back to the baseline and the class has been
  // unregistered.
  EXPECT_EQ(Win32Window::LiveCount(), before);
  EXPECT_FALSE(ClassRegistered());
}

struct ScaleCase {
  double dpi;
  PhysicalRect expected;
};
class ScaleToDpiTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleToDpiTest, ScalesOriginAndSizeAndCutsEachProductToAnInteger) {
  const PhysicalRect rect = ScaleToDpi({10, 10}, {1280, 720}, GetParam().dpi);
  EXPECT_EQ(rect.left, GetParam().expected.left);
  EXPECT_EQ(rect.top, GetParam().expected.top);
  EXPECT_EQ(rect.width, GetParam().expected.width);
  EXPECT_EQ(rect.height, GetParam().expected.height);
}

// The factor is dpi/96, and products are truncated. At 120 it is 1.25: 12.5 becomes 12, with
// 1600x900. At 168 it is 1.75: 2240x1260.
INSTANTIATE_TEST_SUITE_P(Monitors, ScaleToDpiTest,
                         ::testing::Values(ScaleCase{96, {10, 10, 1280, 720}},
                                           ScaleCase{120, {12, 12, 1600, 900}},
                                           ScaleCase{144, {15, 15, 1920, 1080}},
                                           // 1.75: 17.5 is cut to 17
                                           ScaleCase{168, {17, 17, 2240, 1260}},
                                           ScaleCase{192, {20, 20, 2560, 1440}}));

// The argument is the light-theme setting. 0 gives a dark bar (TRUE), and the nonzero values 1 and
// 2 give FALSE.
TEST(Win32Window, TheTitleBarIsDarkExactlyWhenAppsDoNotUseTheLightTheme) {
  EXPECT_EQ(DarkTitleBarFor(0), TRUE);
  EXPECT_EQ(DarkTitleBarFor(1), FALSE);
  EXPECT_EQ(DarkTitleBarFor(2), FALSE);
}

// ---- The arguments ----

struct ArgumentsCase {
  const wchar_t* commandLine;
  std::vector<std::string> expected;
};
class Utf8ArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Utf8ArgumentsTest, SplitsByTheSystemsRulesWithoutTheProgramPath) {
  EXPECT_EQ(Utf8Arguments(GetParam().commandLine), GetParam().expected);
}

// The program path is dropped even when quoted with spaces. Escaped quotes become literal quotes,
// a trailing backslash is kept, and non-ASCII text, including a surrogate pair, arrives as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Utf8ArgumentsTest,
    ::testing::Values(
        ArgumentsCase{L"quorvel_desktop.exe", {}},
        ArgumentsCase{L"quorvel_desktop.exe a b", {"a", "b"}},
        ArgumentsCase{L"\"C:\\Program Files\\Veltrano\\quorvel_desktop.exe\" \"x y\" z",
                      {"x y", "z"}},
        ArgumentsCase{L"p \"say \\\"hi\\\"\" C:\\dir\\", {"say \"hi\"", "C:\\dir\\"}},
        ArgumentsCase{L"p \u5f55\u5236 \u00fc \U0001F600",
                      {"\xE5\xBD\x95\xE5\x88\xB6", "\xC3\xBC", "\xF0\x9F\x98\x80"}},
        // A lone surrogate cannot be UTF-8: the argument arrives empty, the others intact.
        ArgumentsCase{L"p a\xD800 b", {"", "b"}}));

// ---- The tray's pieces ----

struct ClickCase {
  UINT event;
  TrayClick expected;
};
class TrayClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(TrayClickTest, ReadsTheMouseEventFromTheLowWord) {
  // Only LOWORD(lParam) decides the result. Putting icon id 1 in the high word must give the same
  // click.
  EXPECT_EQ(TrayClickFor(static_cast<LPARAM>(GetParam().event)), GetParam().expected);
  // Newer shells put the icon id in the high word; it does not change the meaning.
  EXPECT_EQ(TrayClickFor(MAKELPARAM(GetParam().event, 1)), GetParam().expected);
}

// Only release and double-click events act: right-up and WM_CONTEXTMENU open the menu, and left-up
// and double-click restore. A press or a move does nothing.
INSTANTIATE_TEST_SUITE_P(Events, TrayClickTest,
                         ::testing::Values(ClickCase{WM_CONTEXTMENU, TrayClick::kMenu},
                                           ClickCase{WM_RBUTTONUP, TrayClick::kMenu},
                                           ClickCase{WM_LBUTTONUP, TrayClick::kRestore},
                                           ClickCase{WM_LBUTTONDBLCLK, TrayClick::kRestore},
                                           ClickCase{WM_MBUTTONUP, TrayClick::kNone},
                                           ClickCase{WM_RBUTTONDOWN, TrayClick::kNone},
                                           ClickCase{WM_MOUSEMOVE, TrayClick::kNone}));

TEST(TrayTip, HoldsTheTooltipInUtf16) {
  wchar_t tip[128];
  TrayState tray;
  tray.recording = true;
  tray.locale = "zh";
  // Converts the UTF-8 tooltip into the 128-unit UTF-16 buffer.
  CopyTrayTip(TrayTooltipText(tray), tip);
  EXPECT_STREQ(tip, L"Veltrano \u00b7 \u6b63\u5728\u5f55\u5236 (Ctrl+Alt+R \u505c\u6b62)");
}

TEST(TrayTip, ALongerTextIsCutTo127UnitsAndTheTerminator) {
  wchar_t tip[128];
  // The buffer is pre-filled with '#', so a missing terminator would show. 200 characters must end
  // as 127 units plus the terminator.
  std::fill(std::begin(tip), std::end(tip), L'#');
  CopyTrayTip(std::string(200, 'a'), tip);
  EXPECT_EQ(std::wstring(tip), std::wstring(127, L'a'));
}

}  // namespace
}  // namespace veltrano::desktop::win32
