/*
 * Produces the program's arguments as UTF-8 for the UI module: CommandLineToArgvW splits the
 * command line, and each piece after the program path goes through the strict UTF-16 to UTF-8
 * conversion.
 */
#include "host/desktop/win32/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace veltrano::desktop::win32 {

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures. With WC_ERR_INVALID_CHARS, an invalid sequence makes it return
  // 0, so the argument comes back empty.
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::vector<std::string> Utf8Arguments(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(commandLine, &count);
  if (split == nullptr) return {};
  std::vector<std::string> arguments;
  // Index 0 is the program path. An argument that fails conversion still fills its slot as an
  // empty string, so later arguments keep their positions.
  for (int index = 1; index < count; ++index) arguments.push_back(Utf8FromWide(split[index]));
  // CommandLineToArgvW's single allocation is released with LocalFree.
  LocalFree(split);
  return arguments;
}

}  // namespace veltrano::desktop::win32
