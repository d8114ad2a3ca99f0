// A console for the program's output when one is useful: the console of the program that
// started it, or, under a debugger, a new one. Started normally from the desktop the
// program has none.
#pragma once

namespace veltrano::desktop::win32 {

void PrepareConsole();

}  // namespace veltrano::desktop::win32
