#include "studio/data/session_folder.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace veltrano::studio {

namespace {

constexpr std::string_view kProjectTemporaryPrefix = "project.kettu.tmp-";

std::atomic<SessionStepObserver> stepObserver{nullptr};

std::filesystem::path child(const std::filesystem::path& folder, std::string_view name) {
  return folder / std::filesystem::path(std::string(name));
}

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// One MP4 box header at `at`: its four-letter type and its whole size (header included).
// False at the end of the readable bytes or on a size that cannot be.
bool readBoxHeader(std::ifstream& file, std::uint64_t at, std::uint64_t end, std::string& type,
                   std::uint64_t& size) {
  if (at + 8 > end) {
    return false;
  }
  std::array<unsigned char, 16> head{};
  file.clear();
  file.seekg(static_cast<std::streamoff>(at));
  file.read(reinterpret_cast<char*>(head.data()), 8);
  if (file.gcount() != 8) {
    return false;
  }
  size = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
         (std::uint64_t{head[2]} << 8) | head[3];
  type.assign(reinterpret_cast<const char*>(head.data() + 4), 4);
  if (size == 1) {
    file.read(reinterpret_cast<char*>(head.data() + 8), 8);
    if (file.gcount() != 8) {
      return false;
    }
    size = 0;
    for (int i = 8; i < 16; ++i) {
      size = (size << 8) | head[static_cast<std::size_t>(i)];
    }
  } else if (size == 0) {
    size = end - at;  // runs to the end
  }
  return size >= 8 && at + size <= end;
}

#ifdef _WIN32

// A copy being written holds a lock far past any end a video reaches, so the writer's own
// writes are never in the locked range.
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE openCopy(const std::filesystem::path& copy, DWORD disposition) {
  return CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lockCopy(HANDLE handle) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
         0;
}

#endif

// True when a copy lies beside the video that no one is writing.
bool copyIsStale(const std::filesystem::path& copy) {
  if (!isFile(copy)) {
    return false;
  }
#ifdef _WIN32
  const HANDLE handle = openCopy(copy, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool stale = lockCopy(handle);
  CloseHandle(handle);
  return stale;
#else
  const int descriptor = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const bool stale = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  ::close(descriptor);
  return stale;
#endif
}

// Whether the process that named a project file temporary is gone.
bool writerIsGone(std::string_view fileName) {
  if (!fileName.starts_with(kProjectTemporaryPrefix)) {
    return false;
  }
  fileName.remove_prefix(kProjectTemporaryPrefix.size());
  unsigned long processId = 0;
  const auto parsed = std::from_chars(fileName.data(), fileName.data() + fileName.size(), processId);
  if (parsed.ec != std::errc() || parsed.ptr == fileName.data() || *parsed.ptr != '-') {
    return false;
  }
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
  if (process == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
#else
  return ::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
#endif
}

// The library orders sessions by their videos' times: a rewritten video keeps its place.
void keepModificationTime(const std::filesystem::path& original,
                          const std::filesystem::path& copy) {
  std::error_code error;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(original, error);
  if (!error) {
    std::filesystem::last_write_time(copy, time, error);
  }
}

}  // namespace

std::string_view sessionFolderStateName(SessionFolderState state) {
  switch (state) {
    case SessionFolderState::empty:
      return "empty";
    case SessionFolderState::recording:
      return "recording";
    case SessionFolderState::rewriting:
      return "rewriting";
    case SessionFolderState::stopping:
      return "stopping";
    case SessionFolderState::recovering:
      return "recovering";
    case SessionFolderState::finalised:
      return "finalised";
    case SessionFolderState::damaged:
      return "damaged";
  }
  return "unknown";
}

std::filesystem::path indexingCopyOf(const std::filesystem::path& video) {
  std::filesystem::path copy = video;
  copy += std::string(kIndexingSuffix);
  return copy;
}

JournalState journalState(const std::filesystem::path& path) {
  if (!isFile(path)) {
    return JournalState::absent;
  }
#ifndef _WIN32
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return JournalState::free;  // reading it will say why it cannot be used
  }
  const bool busy = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(descriptor);
  return busy ? JournalState::busy : JournalState::free;
#else
  // The recording host holds the journal open with writing denied to everyone else; asking
  // for write access (without writing) tells whether it still does.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? JournalState::busy : JournalState::free;
  }
  CloseHandle(handle);
  return JournalState::free;
#endif
}

bool isFragmentedMp4(const std::filesystem::path& video) {
  std::ifstream file(video, std::ios::binary | std::ios::ate);
  if (!file) {
    return false;
  }
  const std::streamoff length = file.tellg();
  if (length <= 0) {
    return false;
  }
  const auto end = static_cast<std::uint64_t>(length);
  std::string type;
  std::uint64_t size = 0;
  for (std::uint64_t at = 0; readBoxHeader(file, at, end, type, size); at += size) {
    if (type != "moov") {
      continue;
    }
    // The index of a fragmented file announces its fragments with an "mvex" box.
    const std::uint64_t moovEnd = at + size;
    std::uint64_t childSize = 0;
    for (std::uint64_t inner = at + 8; readBoxHeader(file, inner, moovEnd, type, childSize);
         inner += childSize) {
      if (type == "mvex") {
        return true;
      }
    }
    return false;
  }
  return false;
}

SessionFolderState sessionFolderState(const std::filesystem::path& sessionDir) {
  const std::filesystem::path video = child(sessionDir, kVideoFileName);
  if (journalState(child(sessionDir, kCursorJournalFileName)) == JournalState::busy) {
    return SessionFolderState::recording;
  }
  if (!isFile(video)) {
    return SessionFolderState::empty;
  }
  if (copyIsStale(indexingCopyOf(video))) {
    return SessionFolderState::rewriting;
  }
  std::error_code error;
  if (!std::filesystem::exists(child(sessionDir, kProjectFileName), error)) {
    return SessionFolderState::stopping;
  }
  return isFragmentedMp4(video) ? SessionFolderState::recovering : SessionFolderState::finalised;
}

void removeLeftovers(const std::filesystem::path& sessionDir, bool projectFileReads) {
  std::error_code ignored;
  const std::filesystem::path copy = indexingCopyOf(child(sessionDir, kVideoFileName));
  if (copyIsStale(copy)) {
    std::filesystem::remove(copy, ignored);
  }
  const std::filesystem::path journal = child(sessionDir, kCursorJournalFileName);
  if (projectFileReads && journalState(journal) == JournalState::free) {
    std::filesystem::remove(journal, ignored);
  }
  std::error_code listError;
  for (std::filesystem::directory_iterator entries(sessionDir, listError), end;
       !listError && entries != end; entries.increment(listError)) {
    const std::string name = entries->path().filename().string();
    if (writerIsGone(name)) {
      std::filesystem::remove(entries->path(), ignored);
    }
  }
}

RewriteOutcome replaceWithRewrittenCopy(const std::filesystem::path& video,
                                        const VideoRewrite& rewrite) {
  const std::filesystem::path copy = indexingCopyOf(video);
  std::error_code ignored;
#ifdef _WIN32
  const HANDLE handle = openCopy(copy, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    return RewriteOutcome::failed;
  }
  if (!lockCopy(handle)) {
    CloseHandle(handle);
    return RewriteOutcome::busy;
  }
  const auto giveUp = [&] {
    CloseHandle(handle);
    std::filesystem::remove(copy, ignored);
    return RewriteOutcome::failed;
  };
  if (!rewrite(video, copy)) {
    return giveUp();
  }
  keepModificationTime(video, copy);
  if (!FlushFileBuffers(handle)) {
    return giveUp();
  }
  notifySessionStep(SessionStep::copyWritten);
  CloseHandle(handle);
  if (!MoveFileExW(copy.c_str(), video.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::filesystem::remove(copy, ignored);
    return RewriteOutcome::failed;
  }
  return RewriteOutcome::replaced;
#else
  // Opened before the rewrite creates it, and locked for as long as it is written.
  const int descriptor = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    return RewriteOutcome::failed;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return RewriteOutcome::busy;
  }
  const auto giveUp = [&] {
    std::filesystem::remove(copy, ignored);
    ::close(descriptor);
    return RewriteOutcome::failed;
  };
  // The rewrite writes the same file through its own descriptor; this one flushes it. The
  // rename must not reach the disk before the copy's data, or a power cut could leave an
  // empty video in place of the one that played.
  if (!rewrite(video, copy)) {
    return giveUp();
  }
  keepModificationTime(video, copy);
  if (::fsync(descriptor) != 0) {
    return giveUp();
  }
  notifySessionStep(SessionStep::copyWritten);
  if (::rename(copy.c_str(), video.c_str()) != 0) {
    return giveUp();
  }
  const std::filesystem::path folder =
      video.parent_path().empty() ? std::filesystem::path(".") : video.parent_path();
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    // The copy is whole and in place; a failed flush of the folder only weakens the
    // guarantee against a power cut, so it is not a failure of the rewrite.
    ::fsync(directory);
    ::close(directory);
  }
  ::close(descriptor);
  return RewriteOutcome::replaced;
#endif
}

void setSessionStepObserver(SessionStepObserver observer) {
  stepObserver.store(observer);
}

void notifySessionStep(SessionStep step) {
  if (const SessionStepObserver observer = stepObserver.load()) {
    observer(step);
  }
}

}  // namespace veltrano::studio
