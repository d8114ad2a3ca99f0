// What the plain Win32 engine gives a UI module besides the contract of
// pelko/ui_module_context.h.
//
// The module's area is a child window of the engine's own (class kModuleAreaClass) in the
// host window, made before the entry runs; the views of the web view plug-in, WebView2
// (pelko/win32/webview2/), fill it. The engine:
// - sizes and places the area (the host fills its client area with it);
// - counts a frame whenever the area has handled WM_PAINT or WM_PRINTCLIENT. While the
//   host's window is hidden the area gets no WM_PAINT, so a forced redraw sends it
//   WM_PRINTCLIENT with a memory device context;
// - passes on to the area the top-level window's broadcasts a child never receives
//   (WM_SETTINGCHANGE, WM_SYSCOLORCHANGE, WM_DISPLAYCHANGE), and its WM_MOVE, and sends it
//   WM_FONTCHANGE when the system's fonts change;
// - destroys the module before the area, and both before it takes the messenger away.
// The messenger's and the task runner's deliveries run on the thread that called the
// entry, between its messages.
#pragma once

#include "pelko/ui_module_context.h"

namespace pelko {

inline constexpr wchar_t kModuleAreaClass[] = L"PELKO_MODULE_AREA";

}  // namespace pelko
