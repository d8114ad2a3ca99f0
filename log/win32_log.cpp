// The diagnostic log's file and clock on Windows: the profile folder from USERPROFILE, one
// CreateFileW / WriteFile / CloseHandle per line, local time from GetLocalTime.
#include <windows.h>

#include <string>
#include <system_error>

#include "log/log.h"

namespace veltrano::logging {

void AppendLogLine(const std::filesystem::path& folder, const LogTime& time,
                   std::string_view message) {
  // An existing folder is fine; missing ones above it are made too.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path file = folder / L"quorvel.log";
  const HANDLE handle =
      CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return;
  }
  std::string line = LogLinePrefix(time);
  line.append(message);
  line.append("\r\n");
  // Append access makes every write land at the end of the file, so lines of the UI and
  // capture threads never interleave.
  DWORD written = 0;
  WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(handle);
}

LogTime LocalLogTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LogTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                 now.wMinute, now.wSecond, now.wMilliseconds};
}

void WriteLogLine(std::string_view message) {
  wchar_t profile[kMaximumHomeLength] = {};
  const DWORD length =
      GetEnvironmentVariableW(L"USERPROFILE", profile, static_cast<DWORD>(kMaximumHomeLength));
  // 0: missing or empty; the buffer's size or more: too long for it (the value is then not
  // in the buffer).
  const bool usable = length >= 1 && length < kMaximumHomeLength;
  AppendLogLine(LogFolderFor(usable ? profile : nullptr), LocalLogTimeNow(), message);
}

}  // namespace veltrano::logging
