#include "host/capture/cursor_journal.h"

#include <charconv>
#include <system_error>

#ifdef _WIN32
#include <share.h>
#else
#include <sys/file.h>
#endif

namespace veltrano::capture {

namespace {

// The shortest text that reads back as the same double.
std::string Exact(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

CursorJournal::~CursorJournal() {
  Close();
}

bool CursorJournal::Open(const std::filesystem::path& path, int32_t width, int32_t height,
                         int32_t fps) {
  Close();
  std::lock_guard lock(mutex_);
#ifdef _WIN32
  // Others may read the journal while the session records, but no one may open it for
  // writing: a library scan's write probe then sees it as busy and leaves the folder alone
  // instead of taking it for a crashed one.
  // "N": not inherited by programs started while recording, which would keep it held.
  file_ = _wfsopen(path.c_str(), L"wbN", _SH_DENYWR);
#else
  // Close-on-exec: a program started while recording (a browser opened from the studio)
  // must not inherit the journal and hold its lock after the recorder is gone.
  file_ = std::fopen(path.c_str(), "wbe");
#endif
  if (file_ == nullptr) {
    return false;
  }
#ifndef _WIN32
  // Held while the session records: a library scan in this or another process sees a live
  // journal as busy and leaves its folder alone instead of taking it for a crashed one.
  flock(fileno(file_), LOCK_EX | LOCK_NB);
#endif
  path_ = path;
  const std::string head = "veltrano-cursor-journal 1\nS " + std::to_string(width) + " " +
                           std::to_string(height) + " " + std::to_string(fps) + "\n";
  std::fwrite(head.data(), 1, head.size(), file_);
  std::fflush(file_);
  return true;
}

void CursorJournal::AppendEvent(const CursorEvent& event) {
  WriteLine("E " + std::to_string(event.tUs) + " " + event.type + " " +
                std::to_string(event.button) + " " + Exact(event.xNorm) + " " + Exact(event.yNorm),
            false);
}

void CursorJournal::Mark(int64_t timeUs, int64_t frames) {
  WriteLine("M " + std::to_string(timeUs) + " " + std::to_string(frames), true);
}

void CursorJournal::MarkVideoEnd(int64_t timeUs) {
  WriteLine("V " + std::to_string(timeUs), true);
}

void CursorJournal::WriteLine(const std::string& line, bool flush) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) {
    return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  if (flush) {
    std::fflush(file_);
  }
}

void CursorJournal::Close() {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void CursorJournal::Discard() {
  Close();
  std::lock_guard lock(mutex_);
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

}  // namespace veltrano::capture
