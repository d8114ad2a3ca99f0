#include "studio/data/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "studio/data/kettu_storage.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <vector>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veltrano::studio {

namespace {

// Distinguishes the temporary files of concurrent writers in one process; the process id
// distinguishes processes, and exclusive creation settles any remaining clash.
std::atomic<unsigned> temporaryCounter{0};

constexpr int kMaxCreateAttempts = 100;

std::filesystem::path temporaryPathFor(const std::filesystem::path& target,
                                       unsigned long processId) {
  std::filesystem::path name = target.filename();
  name += ".tmp-" + std::to_string(processId) + "-" + std::to_string(temporaryCounter++);
  return target.parent_path() / name;
}

std::string systemMessage(int code) {
  return std::system_category().message(code);
}

}  // namespace

#ifdef _WIN32

namespace {
constexpr int kReplaceAttempts = 50;
constexpr DWORD kReplacePauseMs = 40;

HANDLE handleOf(void* file) {
  return static_cast<HANDLE>(file);
}

bool renameOverTarget(HANDLE file, const std::filesystem::path& target) {
  constexpr DWORD kReplaceIfExists = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  const std::wstring& name = target.native();
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The flags share their place with the older structure's ReplaceIfExists.
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  // FileRenameInfoEx, which MinGW's headers name only for newer target versions.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(file, kRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}
}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target)
    : _target(std::move(target)), _file(INVALID_HANDLE_VALUE) {
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    _temporary = temporaryPathFor(_target, GetCurrentProcessId());
    // DELETE access lets the commit rename the file through this handle.
    _file = CreateFileW(_temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (_file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (_file == INVALID_HANDLE_VALUE) {
    throw KettuStorageError(
        _target, "cannot create the file: " + systemMessage(static_cast<int>(GetLastError())));
  }
}

void AtomicFileWriter::discard() {
  if (_file != INVALID_HANDLE_VALUE) {
    CloseHandle(handleOf(_file));
    _file = INVALID_HANDLE_VALUE;
    DeleteFileW(_temporary.c_str());
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(handleOf(_file), bytes.data(), chunk, &done, nullptr)) {
      fail("cannot write the file", static_cast<int>(GetLastError()));
    }
    bytes.remove_prefix(done);
  }
}

void AtomicFileWriter::commit() {
  if (!FlushFileBuffers(handleOf(_file))) {
    fail("cannot flush the file", static_cast<int>(GetLastError()));
  }
  // Renamed with POSIX semantics where the system has them (Windows 10 and later): the new
  // file takes the name even while readers, who allowed deletion, still read the old one.
  const bool renamed = renameOverTarget(handleOf(_file), _target);
  CloseHandle(handleOf(_file));
  _file = INVALID_HANDLE_VALUE;
  if (renamed) return;
  // Windows refuses to replace a file that a reader still has open, even one that allowed
  // deletion, and readers of the old version (a reply still sending it) let go within
  // moments: the replacement is tried again for a while before it counts as failed.
  bool replaced = false;
  for (int attempt = 0; attempt < kReplaceAttempts && !replaced; ++attempt) {
    if (attempt > 0) Sleep(kReplacePauseMs);
    replaced = MoveFileExW(_temporary.c_str(), _target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD error = replaced ? ERROR_SUCCESS : GetLastError();
    if (!replaced && error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
  }
  if (!replaced) {
    const int code = static_cast<int>(GetLastError());
    DeleteFileW(_temporary.c_str());
    throw KettuStorageError(_target, "cannot replace the file: " + systemMessage(code));
  }
}

#else

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target)
    : _target(std::move(target)), _file(-1) {
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    _temporary = temporaryPathFor(_target, static_cast<unsigned long>(::getpid()));
    _file = ::open(_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (_file >= 0 || errno != EEXIST) {
      break;
    }
  }
  if (_file < 0) {
    throw KettuStorageError(_target, "cannot create the file: " + systemMessage(errno));
  }
}

void AtomicFileWriter::discard() {
  if (_file >= 0) {
    ::close(_file);
    _file = -1;
    ::unlink(_temporary.c_str());
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(_file, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write the file", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

void AtomicFileWriter::commit() {
  // Without this the rename could reach the disk before the data, and a power cut would
  // leave an empty file in place of the old one.
  if (::fsync(_file) != 0) {
    fail("cannot flush the file", errno);
  }
  const int file = _file;
  _file = -1;
  if (::close(file) != 0) {
    const int code = errno;
    ::unlink(_temporary.c_str());
    throw KettuStorageError(_target, "cannot write the file: " + systemMessage(code));
  }
  if (::rename(_temporary.c_str(), _target.c_str()) != 0) {
    const int code = errno;
    ::unlink(_temporary.c_str());
    throw KettuStorageError(_target, "cannot replace the file: " + systemMessage(code));
  }
  // Makes the rename itself durable. The new file is already complete and in place, so a
  // failure here only weakens the guarantee against a power cut and is not reported.
  const std::filesystem::path folder =
      _target.parent_path().empty() ? std::filesystem::path(".") : _target.parent_path();
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
}

#endif

AtomicFileWriter::~AtomicFileWriter() {
  discard();
}

void AtomicFileWriter::fail(const char* step, int code) {
  discard();
  throw KettuStorageError(_target, std::string(step) + ": " + systemMessage(code));
}

}  // namespace veltrano::studio
