/*
 * Attaches the process to its parent's console, or creates a new one only when a debugger is
 * present. After creating one, it reopens stdout and stderr onto it and resynchronises the C++ and
 * UI engine output streams.
 */
#include "host/desktop/win32/console.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "pelko/ui_view.h"

namespace veltrano::desktop::win32 {

void PrepareConsole() {
  // Attaching succeeds when the program is launched from a console. With no parent console and no
  // debugger, the program stays without one.
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
    _dup2(_fileno(stdout), 2);
  }
  // After the C streams are reopened, the C++ streams are resynced so they write to the new
  // console.
  std::ios::sync_with_stdio();
  pelko::ResyncOutputStreams();
}

}  // namespace veltrano::desktop::win32
