// The program's diagnostic log: a short plain-text trail appended to quorvel.log in the
// user's documents area, written by the host (each recording's start, frame source, pauses,
// errors, a successful stop) and by the UI module (its workflow and its server) alike.
// Nothing reads it back; writing it never fails visibly.
//
// A library of its own with no other dependency, so the module logs without linking any of
// the host. The folder choice and the line format are portable. Opening and appending the
// file, the environment and the local clock are per platform: the POSIX versions live in
// log.cpp, the Windows versions (USERPROFILE, CreateFileW with FILE_APPEND_DATA,
// GetLocalTime) in win32_log.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano::logging {

// Local wall-clock time of one log line.
struct LogTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Home values this long (in native characters) or longer are not used: on Windows the
// profile folder is read into a buffer of this size.
inline constexpr size_t kMaximumHomeLength = 260;

// The log's folder given the user's home folder as the environment holds it (USERPROFILE on
// Windows, HOME elsewhere; null when unset): home/Documents/Quorvel, or "." (the current
// directory) when the value is missing, empty or too long. On Linux the log goes to the
// desktop's documents folder instead of home/Documents when it names one
// (log/user_folders.h).
std::filesystem::path LogFolderFor(const std::filesystem::path::value_type* home);

// "[YYYY-MM-DD HH:MM:SS.mmm] "
std::string LogLinePrefix(const LogTime& time);

// Appends prefix + message + "\r\n" to folder/quorvel.log with one write. Creates the
// folder and every missing folder above it: on a new account the documents folder may not
// exist yet, and the lines before the first recording (the studio server's address among
// them) must not be lost. A file that cannot be opened drops the line.
void AppendLogLine(const std::filesystem::path& folder, const LogTime& time,
                   std::string_view message);

LogTime LocalLogTimeNow();

// Appends one line, time-stamped with the local time, to the user's log. `message` is UTF-8
// without a line end and is written byte for byte. Takes no lock: each line goes to the end
// of the file in a single write, so lines of different threads do not mix.
void WriteLogLine(std::string_view message);

}  // namespace veltrano::logging
