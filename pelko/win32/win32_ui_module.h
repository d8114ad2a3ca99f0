// The entry of a UI module drawn with plain Win32, and what the engine expects of its view.
//
//   PELKO_UI_MODULE_EXPORT pelko::NativeWindow PelkoUiModuleMain(
//       const pelko::UiModuleContext* context);
//
// The entry makes the view: a child window (WS_CHILD) of context->parentWindow, and returns
// its HWND, or 0 when it could not. The engine then:
// - sizes and places it (the host fills its client area with it);
// - counts a frame whenever the view has handled WM_PAINT or WM_PRINTCLIENT. While the
//   host's window is hidden the view gets no WM_PAINT, so a forced redraw sends it
//   WM_PRINTCLIENT with a memory device context: the view draws into that DC as it would
//   paint on screen;
// - passes on the top-level window's broadcasts a child never receives (WM_SETTINGCHANGE,
//   WM_SYSCOLORCHANGE, WM_DISPLAYCHANGE) and sends WM_FONTCHANGE when the system's fonts
//   change;
// - destroys the view with DestroyWindow before it takes the messenger away, so the view's
//   WM_DESTROY is the module's last moment to use the channel.
// The messenger's deliveries run on the thread that called the entry, between its messages.
// The module stays loaded until the process ends.
#pragma once

#include "pelko/ui_module_context.h"

namespace pelko {

using Win32UiModuleEntry = NativeWindow (*)(const UiModuleContext* context);

}  // namespace pelko
