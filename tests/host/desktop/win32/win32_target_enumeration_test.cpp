// The target list against the real window manager of a Windows API (Wine in the test
// runs): windows this test makes, and the monitors the system reports.
#include <gtest/gtest.h>

#include <windows.h>

#include <dwmapi.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "host/desktop/win32/win32_target_enumeration.h"

namespace veltrano::desktop::win32 {
namespace {

// Checks ListWin32CaptureTargets against windows the fixture creates and the monitors the system
// reports. The fixture registers one class handled by DefWindowProcW and creates borderless popups
// through MakeWindow. It pumps messages so that showing and z-order changes take effect before
// each listing, and it destroys every window it created in TearDown. A window target is matched by
// type "window" and by an id equal to the handle's pointer value, which Id computes. The expected
// list has all monitors first, then windows from the top of the z-order down.
int64_t Id(const void* handle) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

// Returns a pointer into the vector, or null; the pointer is valid only while that vector lives
// unchanged.
const CaptureTarget* Find(const std::vector<CaptureTarget>& targets, HWND window) {
  for (const CaptureTarget& target : targets) {
    if (target.type == "window" && target.id == Id(window)) return &target;
  }
  return nullptr;
}

// Gives the index in list order, or -1 when the window is absent; the z-order test compares these
// indices.
ptrdiff_t PositionOf(const std::vector<CaptureTarget>& targets, HWND window) {
  const auto found = std::find_if(targets.begin(), targets.end(), [&](const CaptureTarget& target) {
    return target.type == "window" && target.id == Id(window);
  });
  return found == targets.end() ? -1 : found - targets.begin();
}

class Win32TargetEnumerationTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kClassName = L"VeltranoTargetEnumerationTest";

  // Registering again in a later test of the same process fails because the class already exists;
  // the result is ignored, and windows can still be created with the existing class.
  void SetUp() override {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
  }

  void TearDown() override {
    // Destroying the windows and pumping the resulting messages keeps them out of the next test's
    // listing.
    for (HWND window : windows_) DestroyWindow(window);
    Pump();
  }

  // A borderless top-level window, so the system does not raise its size to the minimum of
  // a captioned one; `show` is a ShowWindow command, or -1 to leave it hidden.
  HWND MakeWindow(const wchar_t* title, DWORD extendedStyle, RECT rect, int show) {
    // The size comes from the RECT: {40, 60, 240, 210} makes a 200-by-150 window at (40, 60).
    HWND window = CreateWindowExW(extendedStyle, kClassName, title, WS_POPUP, rect.left,
                                  rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(window, nullptr);
    // The EXPECT records the failure; returning null lets the test go on, and its own Find check
    // then fails.
    if (window == nullptr) return nullptr;
    windows_.push_back(window);
    // With -1 the window is never shown, which the listing must skip; SW_SHOWNOACTIVATE shows a
    // window without taking focus.
    if (show >= 0) ShowWindow(window, show);
    Pump();
    return window;
  }

  HWND MakeShownWindow(const wchar_t* title, RECT rect) {
    return MakeWindow(title, 0, rect, SW_SHOWNOACTIVATE);
  }

  // Drains the thread's queued messages without waiting, so the results of ShowWindow,
  // SetWindowPos or DestroyWindow are handled before the next check.
  static void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  std::vector<HWND> windows_;
};

TEST_F(Win32TargetEnumerationTest, ListsOrdinaryWindowsAndLeavesOutTheRest) {
  HWND ordinary = MakeShownWindow(L"Veltrano 普通窗口", {40, 60, 240, 210});
  // {300, 60, 332, 92} is exactly 32 by 32, the smallest window expected in the list; the narrow
  // and flat windows below are one pixel short in one direction.
  HWND smallest = MakeShownWindow(L"smallest", {300, 60, 332, 92});
  HWND tool = MakeWindow(L"tool", WS_EX_TOOLWINDOW, {40, 300, 240, 450}, SW_SHOWNOACTIVATE);
  HWND untitled = MakeShownWindow(L"", {300, 300, 500, 450});
  HWND minimised = MakeWindow(L"minimised", 0, {40, 500, 240, 650}, SW_SHOWMINNOACTIVE);
  HWND narrow = MakeShownWindow(L"narrow", {600, 60, 631, 260});
  HWND flat = MakeShownWindow(L"flat", {700, 60, 900, 91});
  HWND hidden = MakeWindow(L"hidden", 0, {600, 300, 800, 450}, -1);
  ASSERT_TRUE(IsWindowVisible(ordinary));
  // These preconditions confirm that the windows reached the intended states, so a listing failure
  // below is not caused by setup.
  ASSERT_TRUE(IsIconic(minimised));

  const std::vector<CaptureTarget> targets = ListWin32CaptureTargets(nullptr);

  const CaptureTarget* listed = Find(targets, ordinary);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->title, "Veltrano 普通窗口");
  EXPECT_EQ(listed->left, 40);
  EXPECT_EQ(listed->top, 60);
  EXPECT_EQ(listed->width, 200);
  EXPECT_EQ(listed->height, 150);

  const CaptureTarget* smallestListed = Find(targets, smallest);
  ASSERT_NE(smallestListed, nullptr);
  EXPECT_EQ(smallestListed->width, 32);
  EXPECT_EQ(smallestListed->height, 32);

  EXPECT_EQ(Find(targets, tool), nullptr) << "tool window";
  EXPECT_EQ(Find(targets, untitled), nullptr) << "window without a title";
  EXPECT_EQ(Find(targets, minimised), nullptr) << "minimised window";
  EXPECT_EQ(Find(targets, narrow), nullptr) << "31 pixels wide";
  EXPECT_EQ(Find(targets, flat), nullptr) << "31 pixels high";
  EXPECT_EQ(Find(targets, hidden), nullptr) << "never shown";
}

TEST_F(Win32TargetEnumerationTest, TitlesKeepEveryCharacterAndFollowRenames) {
  HWND window = MakeShownWindow(L"录屏 🎬 test", {40, 60, 240, 210});
  std::vector<CaptureTarget> targets = ListWin32CaptureTargets(nullptr);
  ASSERT_NE(Find(targets, window), nullptr);
  EXPECT_EQ(Find(targets, window)->title, "录屏 🎬 test");

  // Each listing reads the current title, so a rename shows in the next call, and an empty title
  // then drops the window from the list.
  SetWindowTextW(window, L"x");
  targets = ListWin32CaptureTargets(nullptr);
  ASSERT_NE(Find(targets, window), nullptr);
  EXPECT_EQ(Find(targets, window)->title, "x");

  SetWindowTextW(window, L"");
  EXPECT_EQ(Find(ListWin32CaptureTargets(nullptr), window), nullptr);
}

TEST_F(Win32TargetEnumerationTest, LeavesOutOnlyTheExcludedWindowOfTheProcess) {
  HWND main = MakeShownWindow(L"main window", {40, 60, 240, 210});
  HWND other = MakeShownWindow(L"another window of the host", {300, 60, 500, 210});

  // Passing main as the excluded window removes only that handle; another window of the same
  // process stays listed.
  const std::vector<CaptureTarget> targets = ListWin32CaptureTargets(main);
  EXPECT_EQ(Find(targets, main), nullptr);
  EXPECT_NE(Find(targets, other), nullptr);

  const std::vector<CaptureTarget> unexcluded = ListWin32CaptureTargets(nullptr);
  EXPECT_NE(Find(unexcluded, main), nullptr);
  EXPECT_NE(Find(unexcluded, other), nullptr);
}

TEST_F(Win32TargetEnumerationTest, WindowsComeTopOfTheZOrderFirst) {
  HWND first = MakeShownWindow(L"first", {40, 60, 240, 210});
  HWND second = MakeShownWindow(L"second", {300, 60, 500, 210});

  // HWND_TOP with no move, resize or activation changes only the z-order; after it, first must
  // come earlier in the list.
  SetWindowPos(first, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Pump();
  std::vector<CaptureTarget> targets = ListWin32CaptureTargets(nullptr);
  ASSERT_GE(PositionOf(targets, first), 0);
  ASSERT_GE(PositionOf(targets, second), 0);
  EXPECT_LT(PositionOf(targets, first), PositionOf(targets, second));

  SetWindowPos(second, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Pump();
  targets = ListWin32CaptureTargets(nullptr);
  EXPECT_LT(PositionOf(targets, second), PositionOf(targets, first));
}

TEST_F(Win32TargetEnumerationTest, AWindowDwmCannotSpeakForCountsAsShown) {
  HWND window = MakeShownWindow(L"shown", {40, 60, 240, 210});
  DWORD cloaked = 0;
  const HRESULT answer = DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked);
  // Wine has no compositor to ask and fails the call; Windows answers 0 for a shown window.
  // Either way the window is not cloaked and is listed.
  EXPECT_TRUE(FAILED(answer) || cloaked == 0) << std::hex << answer;
  // IsCloaked takes the id form of the handle, the same value the listing reports.
  Win32TargetEnumeration system;
  EXPECT_FALSE(system.IsCloaked(Id(window)));
  EXPECT_NE(Find(ListWin32CaptureTargets(nullptr), window), nullptr);
}

// The LPARAM carries a pointer to the caller's int; returning TRUE keeps the enumeration going.
BOOL CALLBACK CountMonitor(HMONITOR, HDC, LPRECT, LPARAM context) {
  ++*reinterpret_cast<int*>(context);
  return TRUE;
}

TEST_F(Win32TargetEnumerationTest, MonitorsComeFirstNumberedInOrderWithTheirDeviceNames) {
  MakeShownWindow(L"a window after the monitors", {40, 60, 240, 210});
  int monitorCount = 0;
  EnumDisplayMonitors(nullptr, nullptr, CountMonitor, reinterpret_cast<LPARAM>(&monitorCount));
  ASSERT_GE(monitorCount, 1);

  const std::vector<CaptureTarget> targets = ListWin32CaptureTargets(nullptr);
  // The size must be strictly greater because the shown window must follow the monitors.
  ASSERT_GT(targets.size(), static_cast<size_t>(monitorCount));
  int primaries = 0;
  for (int index = 0; index < monitorCount; ++index) {
    const CaptureTarget& target = targets[static_cast<size_t>(index)];
    ASSERT_EQ(target.type, "monitor") << index;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // The monitor target's id converts back to an HMONITOR, which GetMonitorInfoW must accept.
    ASSERT_TRUE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<intptr_t>(target.id)),
                                &info));
    const bool primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    primaries += primary ? 1 : 0;
    char device[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, info.szDevice, -1, device, sizeof device, nullptr, nullptr);
    // Monitors are numbered from 1 in list order; the primary one gets a marker after its number,
    // then a middle dot and the device name.
    std::string expected = "显示器 " + std::to_string(index + 1);
    if (primary) expected += " (主屏)";
    expected += " · ";
    expected += device;
    EXPECT_EQ(target.title, expected);
    EXPECT_TRUE(std::regex_match(target.title, std::regex(R"(显示器 \d+( \(主屏\))? · \\\\\.\\.+)")))
        << target.title;
    EXPECT_EQ(target.left, info.rcMonitor.left);
    EXPECT_EQ(target.top, info.rcMonitor.top);
    EXPECT_EQ(target.width, info.rcMonitor.right - info.rcMonitor.left);
    EXPECT_EQ(target.height, info.rcMonitor.bottom - info.rcMonitor.top);
  }
  // Exactly one listed monitor may carry the primary flag.
  EXPECT_EQ(primaries, 1);
  // Every entry after the monitors must be a window, so no monitor appears later in the list.
  for (size_t index = static_cast<size_t>(monitorCount); index < targets.size(); ++index) {
    EXPECT_EQ(targets[index].type, "window") << index;
  }
}

}  // namespace
}  // namespace veltrano::desktop::win32
