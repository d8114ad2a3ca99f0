// The Windows host program: the main window with the UI module inside, the recorder, the
// tray icon and the global hotkeys.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "host/desktop/win32/command_line.h"
#include "host/desktop/win32/console.h"
#include "host/desktop/win32/host_window.h"
#include "log/log.h"

// All four parameters go unused; the arguments come from GetCommandLineW, split by Utf8Arguments.
int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  using namespace veltrano::desktop::win32;
  PrepareConsole();
  // Sets up a single-threaded COM apartment on this thread, which runs the window, and releases it
  // after the message loop ends.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  HostWindow window(pelko::UiProject::BesideExecutable(Utf8Arguments(GetCommandLineW())));
  // On failure, the reason is written both to the log and to stderr, which only shows if
  // PrepareConsole found or made a console.
  if (!window.Create(L"Veltrano", WindowPoint{10, 10}, WindowSize{1280, 720})) {
    const std::string reason =
        window.StartError().empty() ? "the main window could not be made" : window.StartError();
    veltrano::logging::WriteLogLine("Host: cannot start: " + reason);
    std::fprintf(stderr, "quorvel_desktop: %s\n", reason.c_str());
    std::fflush(stderr);
    return 1;
  }
  // Closing the window then ends the message loop below.
  window.SetQuitOnClose(true);

  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on error, and either ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  veltrano::logging::WriteLogLine("Host: closed");
  return 0;
}
