/*
 * Builds the log's folder and line prefix on every platform and, outside Windows, appends the
 * lines with POSIX calls. WriteLogLine chooses the folder, stamps the local time with
 * clock_gettime and localtime_r, and hands both to AppendLogLine. AppendLogLine opens, writes and
 * closes the file once for each line.
 */
#include "log/log.h"

#include <optional>

#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "log/user_folders.h"
#endif

namespace veltrano::logging {

std::filesystem::path LogFolderFor(const std::filesystem::path::value_type* home) {
  if (home == nullptr) {
    return ".";
  }
  const std::filesystem::path::string_type value(home);
  // The limit is exclusive: a HOME of exactly 260 characters is refused too.
  if (value.empty() || value.size() >= kMaximumHomeLength) {
    return ".";
  }
  return std::filesystem::path(value) / "Documents" / "Quorvel";
}

std::string LogLinePrefix(const LogTime& time) {
  char buffer[128];
  // Seven ints need at most 77 characters plus the separators, so the 128-byte buffer never
  // truncates; an out-of-range field only widens its slot.
  const int length =
      std::snprintf(buffer, sizeof buffer, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", time.year,
                    time.month, time.day, time.hour, time.minute, time.second, time.millisecond);
  // An encoding error gives no prefix; the message is still written.
  if (length <= 0) {
    return {};
  }
  return std::string(buffer, static_cast<size_t>(length));
}

#ifndef _WIN32

void AppendLogLine(const std::filesystem::path& folder, const LogTime& time,
                   std::string_view message) {
  std::error_code ignored;
  // Failures are ignored here; open below then fails and the line is dropped.
  std::filesystem::create_directories(folder, ignored);

  const std::filesystem::path file = folder / "quorvel.log";
  // 0666 is narrowed by the process umask; O_CLOEXEC keeps the descriptor out of child processes.
  const int descriptor = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return;
  }
  std::string line = LogLinePrefix(time);
  line.append(message);
  line.append("\r\n");
  // One write per line: with O_APPEND each lands whole at the end of the file, even when
  // two threads log at once.
  while (write(descriptor, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  close(descriptor);
}

LogTime LocalLogTimeNow() {
  LogTime result;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    // A failing clock leaves every field zero, so the prefix reads [0000-00-00 00:00:00.000].
    return result;
  }
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    return result;
  }
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  // Nanoseconds to whole milliseconds: 999,999,999 ns gives 999.
  result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return result;
}

void WriteLogLine(std::string_view message) {
  // The desktop's own documents folder, where the recordings go too.
  std::filesystem::path folder = LogFolderFor(getenv("HOME"));
  // The documents folder is looked up only when HOME was usable; otherwise the log stays in ".".
  if (folder != ".") {
    if (const std::optional<std::filesystem::path> documents = UserDocumentsFolder()) {
      folder = *documents / "Quorvel";
    }
  }
  AppendLogLine(folder, LocalLogTimeNow(), message);
}

#endif  // !_WIN32

}  // namespace veltrano::logging
