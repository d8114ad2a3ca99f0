/*
 * Gives the server one set of file calls on Windows and on POSIX systems, both working on C
 * runtime descriptors. On Windows each call takes the descriptor's Win32 handle and turns Win32
 * errors into errno values; on POSIX it wraps the matching system call. factsOf builds a version
 * tag from a file's identity, size and write time, so a file that a rename replaced gets a
 * different tag. Positioned reads and writes leave the file position alone, so several readers can
 * share one descriptor.
 */
#include "studio/server/server_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrano::studio::server_files {

#ifdef _WIN32

namespace {

// Maps a Win32 error to the nearest errno value, so callers can test the same codes on both
// systems; any error not listed becomes EIO.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Splits a 64-bit offset into the two 32-bit halves that OVERLAPPED takes. For example, 5368709120
// gives OffsetHigh 1 and Offset 1073741824.
OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// 1 GiB, which fits in a DWORD. A larger request moves at most this many bytes and returns a short
// count, as pread and pwrite may.
constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

int openForReading(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  // If no descriptor can be made, the handle is closed here because nothing else owns it, and the
  // negative fd is returned.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

bool factsOf(int fd, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handleOf(fd), &info)) {
    errno = errnoOf(GetLastError());
    return false;
  }
  // Anything that is neither a directory nor a device counts as regular.
  facts.regular = (info.dwFileAttributes &
                   (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                         info.nFileSizeLow);
  // The file index identifies the file on its volume, so a new file renamed into place gets a new
  // tag even when its size and time match.
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const std::uint64_t written =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  // The tag is the hex of index, size and write time, wrapped in double quotes.
  char text[96];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(facts.size),
                static_cast<unsigned long long>(written));
  facts.versionTag = text;
  return true;
}

std::int64_t readAt(int fd, char* data, std::size_t size, std::int64_t offset) {
  OVERLAPPED position = at(offset);
  DWORD done = 0;
  if (!ReadFile(handleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(size, kMaxChunk)),
                &done, &position)) {
    // A positioned read at or past the end fails with this error on Windows; returning 0 makes it
    // report end of file the way pread does.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = errnoOf(GetLastError());
    return -1;
  }
  return done;
}

std::int64_t writeAt(int fd, const char* data, std::size_t size, std::int64_t offset) {
  OVERLAPPED position = at(offset);
  DWORD done = 0;
  if (!WriteFile(handleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(size, kMaxChunk)),
                 &done, &position)) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  return done;
}

std::int64_t writeSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, kMaxChunk)));
}

bool syncData(int fd) {
  if (FlushFileBuffers(handleOf(fd))) return true;
  errno = errnoOf(GetLastError());
  return false;
}

void closeFile(int fd) { _close(fd); }

// NTFS journals the rename itself, and the renames are made with the data flushed first.
void syncFolder(const std::filesystem::path&) {}

// The C runtime's own table of descriptors is the limit the server's files meet first.
unsigned openFileLimit() { return static_cast<unsigned>(_getmaxstdio()); }

#else

// O_CLOEXEC keeps the descriptor from being inherited by a program the process starts.
int openForReading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool factsOf(int fd, FileFacts& facts) {
  struct stat info {};
  // fstat sets errno itself on failure.
  if (::fstat(fd, &info) != 0) return false;
  facts.regular = S_ISREG(info.st_mode);
  facts.size = static_cast<std::int64_t>(info.st_size);
  char text[96];
  // The nanoseconds of the change time tell apart versions written within the same second.
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"",
                static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  facts.versionTag = text;
  return true;
}

std::int64_t readAt(int fd, char* data, std::size_t size, std::int64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}

std::int64_t writeAt(int fd, const char* data, std::size_t size, std::int64_t offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

std::int64_t writeSome(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

bool syncData(int fd) { return ::fdatasync(fd) == 0; }

void closeFile(int fd) { ::close(fd); }

// Opens the folder and fsyncs it so that a rename in it reaches the disk. A failure to open or
// sync is dropped.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A failed query gives 128, and an unlimited or higher soft limit gives 8192. For example, a soft
// limit of 1024 gives 1024 and one of 65536 gives 8192.
unsigned openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 128;
  return limit.rlim_cur == RLIM_INFINITY ? 8192 : static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 8192));
}

#endif

}  // namespace veltrano::studio::server_files
