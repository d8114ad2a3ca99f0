// The low-level mouse hook against a real Windows API (Wine under the test script): input
// injected with SendInput comes back as the cursor track of a real engine session.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/cursor_recorder.h"
#include "host/capture/win32/win32_capture_platform.h"
#include "host/capture/win32/win32_mouse_hook.h"

namespace veltrano::capture::win32 {
namespace {

struct MessageCase {
  WPARAM message;
  bool recorded;
  MouseAction action;
  int32_t button;
};

TEST(Win32MouseMessagesTest, OnlyTheTrackedMessagesRecord) {
  const MessageCase cases[] = {
      {WM_MOUSEMOVE, true, MouseAction::kMove, 0},
      {WM_LBUTTONDOWN, true, MouseAction::kDown, 0},
      {WM_LBUTTONUP, true, MouseAction::kUp, 0},
      {WM_RBUTTONDOWN, true, MouseAction::kDown, 2},
      {WM_RBUTTONUP, true, MouseAction::kUp, 2},
      {WM_MBUTTONDOWN, true, MouseAction::kDown, 1},
      {WM_MBUTTONUP, true, MouseAction::kUp, 1},
      {WM_MOUSEWHEEL, true, MouseAction::kWheel, 0},
      {WM_LBUTTONDBLCLK, false, MouseAction::kMove, 0},
      {WM_RBUTTONDBLCLK, false, MouseAction::kMove, 0},
      {WM_MBUTTONDBLCLK, false, MouseAction::kMove, 0},
      {WM_XBUTTONDOWN, false, MouseAction::kMove, 0},
      {WM_MOUSEHWHEEL, false, MouseAction::kMove, 0},
  };
  for (const MessageCase& c : cases) {
    const auto input = MouseInputForMessage(c.message, POINT{12, -34});
    ASSERT_EQ(input.has_value(), c.recorded) << std::hex << c.message;
    if (input) {
      EXPECT_EQ(input->action, c.action) << std::hex << c.message;
      EXPECT_EQ(input->button, c.button) << std::hex << c.message;
      EXPECT_EQ(input->x, 12);
      EXPECT_EQ(input->y, -34);
    }
  }
}

INPUT Mouse(DWORD flags, LONG x = 0, LONG y = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = x;
  input.mi.dy = y;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  return input;
}

// One batch, which the system handles in order.
void Send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Waits for `done`, giving up only after a minute: a guard against a hang, not a measure.
bool WaitUntil(const std::function<bool()>& done) {
  const ULONGLONG giveUp = GetTickCount64() + 60000;
  while (!done()) {
    if (GetTickCount64() > giveUp) return false;
    Sleep(5);
  }
  return true;
}

TEST(Win32MouseHookTest, InjectedInputBecomesTheSessionsTrack) {
  Win32CapturePlatform platform;
  CaptureRoutines routines;
  routines.captureThread = [](CaptureEngine& engine) {
    engine.SetBackend("gdi");
    engine.CountWrittenFrame();
    while (!engine.StopRequested()) Sleep(1);
  };
  routines.mouseHookThread = MouseHookThreadMain;
  CaptureEngine engine(platform, routines);

  CaptureRequest request;
  request.outputVideoPath = "unused.mp4";
  std::string error;
  ASSERT_TRUE(engine.Start(request, error)) << error;
  const auto events = [&] { return engine.GetStatus().mouseEventCount; };
  ASSERT_TRUE(WaitUntil([&] { return events() >= 1; }))
      << "the first move at the pointer's position";
  // The hook is installed after that first move, at a moment nothing reports: moves are
  // sent, now here, now there, until one comes back through it.
  LONG probe = 0;
  ASSERT_TRUE(WaitUntil([&] {
    probe = probe == 8192 ? 16384 : 8192;
    Send({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, probe, probe)});
    Sleep(20);
    return events() >= 2;
  })) << "no move came through the hook";

  const Rect rect = engine.CaptureRect();
  // Moves closer together than the thinning interval are dropped; the next one is kept.
  ASSERT_TRUE(WaitUntil([&] { return WantsMove(engine); }));
  const int64_t before = events();
  // Absolute moves are given in 0..65535 across the primary monitor: its middle. The
  // horizontal wheel is not recorded.
  Send({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 32768, 32768), Mouse(MOUSEEVENTF_LEFTDOWN),
        Mouse(MOUSEEVENTF_LEFTUP), Mouse(MOUSEEVENTF_RIGHTDOWN), Mouse(MOUSEEVENTF_RIGHTUP),
        Mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(-WHEEL_DELTA)),
        Mouse(MOUSEEVENTF_HWHEEL, 0, 0, WHEEL_DELTA)});
  ASSERT_TRUE(WaitUntil([&] { return events() >= before + 6; })) << events() - before;
  const StoppedCapture stopped = engine.Stop();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.backend, "gdi");

  std::vector<std::string> kinds;
  for (const CursorEvent& event : stopped.events) {
    if (event.type != "move") kinds.push_back(event.type + std::to_string(event.button));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"down0", "up0", "down2", "up2", "wheel0"}));
  ASSERT_GE(stopped.events.size(), 2u);
  // The pointer's place at the start comes first, before anything the test injected.
  EXPECT_EQ(stopped.events.front().type, "move");
  const auto firstClick = std::find_if(stopped.events.begin(), stopped.events.end(),
                                       [](const CursorEvent& event) { return event.type == "down"; });
  ASSERT_NE(firstClick, stopped.events.end());
  EXPECT_LT(stopped.events.front().tUs, firstClick->tUs);
  // The clicks land where the pointer was moved: the middle of the recorded monitor.
  for (const CursorEvent& event : stopped.events) {
    if (event.type == "down") {
      EXPECT_NEAR(event.xNorm, 0.5, 2.0 / rect.Width());
      EXPECT_NEAR(event.yNorm, 0.5, 2.0 / rect.Height());
    }
  }
}

}  // namespace
}  // namespace veltrano::capture::win32
