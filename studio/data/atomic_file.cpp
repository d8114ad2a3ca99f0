#include "studio/data/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "studio/data/kettu_storage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veltrano::studio {

namespace {

// Distinguishes the temporary files of concurrent writers in one process; the process id
// distinguishes processes, and exclusive creation settles any remaining clash.
std::atomic<unsigned> temporaryCounter{0};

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

void replaceFileAtomically(const std::filesystem::path& target, std::string_view contents) {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = temporaryPathFor(target, GetCurrentProcessId());
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    throw KettuStorageError(
        target, "cannot create the file: " + systemMessage(static_cast<int>(GetLastError())));
  }
  const auto fail = [&](const char* step) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    DeleteFileW(temporary.c_str());
    throw KettuStorageError(target,
                            std::string(step) + ": " + systemMessage(static_cast<int>(code)));
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(contents.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, contents.data() + written, chunk, &done, nullptr)) {
      fail("cannot write the file");
    }
    written += done;
  }
  if (!FlushFileBuffers(file)) {
    fail("cannot flush the file");
  }
  CloseHandle(file);
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    throw KettuStorageError(target,
                            "cannot replace the file: " + systemMessage(static_cast<int>(code)));
  }
}

#else

void replaceFileAtomically(const std::filesystem::path& target, std::string_view contents) {
  int file = -1;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 100 && file < 0; ++attempt) {
    temporary = temporaryPathFor(target, static_cast<unsigned long>(::getpid()));
    file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0 && errno != EEXIST) {
      break;
    }
  }
  if (file < 0) {
    throw KettuStorageError(target, "cannot create the file: " + systemMessage(errno));
  }
  const auto fail = [&](const char* step) {
    const int code = errno;
    ::close(file);
    ::unlink(temporary.c_str());
    throw KettuStorageError(target, std::string(step) + ": " + systemMessage(code));
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t done = ::write(file, contents.data() + written, contents.size() - written);
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write the file");
    }
    written += static_cast<std::size_t>(done);
  }
  // Without this the rename could reach the disk before the data, and a power cut would
  // leave an empty project file in place of the old one.
  if (::fsync(file) != 0) {
    fail("cannot flush the file");
  }
  if (::close(file) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw KettuStorageError(target, "cannot write the file: " + systemMessage(code));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw KettuStorageError(target, "cannot replace the file: " + systemMessage(code));
  }
  // Makes the rename itself durable. The new file is already complete and in place, so a
  // failure here only weakens the guarantee against a power cut and is not reported.
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
}

#endif

}  // namespace veltrano::studio
