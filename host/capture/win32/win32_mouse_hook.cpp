#include "host/capture/win32/win32_mouse_hook.h"

#include <atomic>
#include <string>

namespace veltrano::capture::win32 {
namespace {

// The hook callback has no context argument, so the engine is found through this slot.
// One engine per process makes one slot enough.
std::atomic<CaptureEngine*> active_hook_engine{nullptr};

// The one table of what each mouse message means.
struct MessageRow {
  WPARAM message;
  MouseAction action;
  int32_t button;
};

constexpr MessageRow kMessages[] = {
    {WM_MOUSEMOVE, MouseAction::kMove, 0}, {WM_LBUTTONDOWN, MouseAction::kDown, 0},
    {WM_LBUTTONUP, MouseAction::kUp, 0},   {WM_RBUTTONDOWN, MouseAction::kDown, 2},
    {WM_RBUTTONUP, MouseAction::kUp, 2},   {WM_MBUTTONDOWN, MouseAction::kDown, 1},
    {WM_MBUTTONUP, MouseAction::kUp, 1},   {WM_MOUSEWHEEL, MouseAction::kWheel, 0},
};

LRESULT CALLBACK LowLevelMouseProc(int code, WPARAM message, LPARAM data) {
  CaptureEngine* engine = active_hook_engine.load();
  if (code == HC_ACTION && engine != nullptr && data != 0) {
    const auto* record = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    if (const auto input = MouseInputForMessage(message, record->pt)) {
      RecordMouseEvent(*engine, *input);
    }
  }
  // The input always goes on to the rest of the system unchanged.
  return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

std::optional<MouseInput> MouseInputForMessage(WPARAM message, POINT point) {
  for (const MessageRow& row : kMessages) {
    if (row.message == message) {
      return MouseInput{row.action, row.button, point.x, point.y};
    }
  }
  return std::nullopt;
}

void MouseHookThreadMain(CaptureEngine& engine) {
  MSG message;
  // The thread's message queue exists before its id is published, so the stop's quit
  // message cannot be lost.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  engine.PublishHookThreadId(GetCurrentThreadId());
  active_hook_engine.store(&engine);

  // A first move at the pointer's position puts the start of the track in place.
  POINT cursor{};
  if (GetCursorPos(&cursor)) {
    RecordMouseEvent(engine, MouseInput{MouseAction::kMove, 0, cursor.x, cursor.y});
  }

  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, LowLevelMouseProc, nullptr, 0);
  if (hook == nullptr) {
    // The recording goes on without the cursor track beyond the first position; the log
    // says why the track is empty.
    engine.Platform().Log("SetWindowsHookExW failed: error " + std::to_string(GetLastError()) +
                          "; no mouse events are recorded");
  }
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (hook != nullptr) {
    UnhookWindowsHookEx(hook);
  }
  active_hook_engine.store(nullptr);
  engine.ClearHookThreadId();
}

}  // namespace veltrano::capture::win32
