// What the program was started with: its arguments as the UI module receives them (the
// command line split by the system's rules, without the program path, each as UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrano::desktop::win32 {

// UTF-8 of `text`; empty when it holds a lone surrogate (WC_ERR_INVALID_CHARS), so a
// damaged argument reaches the UI as nothing rather than as something it did not say.
std::string Utf8FromWide(std::wstring_view text);

// CommandLineToArgvW's split of `commandLine`, program path left out; nothing when the
// split fails.
std::vector<std::string> Utf8Arguments(const wchar_t* commandLine);

}  // namespace veltrano::desktop::win32
