#include "studio/server/export_part_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "studio/data/utf8_path.h"

namespace veltrano::studio {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".export-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kDigits = 16;

std::string randomHex() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> distribution;
  constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t value = distribution(device);
  std::string text;
  for (std::size_t i = 0; i < kDigits; ++i, value >>= 4) text += kHex[value & 0xF];
  return text;
}

#ifdef _WIN32
// Windows has no flock. The writer takes a byte-range lock far beyond any data instead,
// which the system also drops the moment the process is gone, and which shuts out nobody's
// reads or writes of the file itself.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

bool lockPart(HANDLE file, bool wait) {
  OVERLAPPED position{};
  position.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(file, flags, 0, 1, 0, &position) != 0;
}

// Open for everything, deletion and renaming included, as the lock alone says who holds it.
HANDLE openPart(const fs::path& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}
#else
int lockExclusive(int fd, int flags) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | flags);
  } while (result != 0 && errno == EINTR);
  return result;
}

#endif

}  // namespace

bool isExportPartFileName(std::string_view name) {
  if (name.size() != kPrefix.size() + kDigits + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  for (const char c : name.substr(kPrefix.size(), kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

ExportPartFile createExportPartFile(const fs::path& folder) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fs::path path = folder / (std::string(kPrefix) + randomHex() + std::string(kSuffix));
#ifdef _WIN32
    const HANDLE file = openPart(path, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS) continue;
      throw std::runtime_error("cannot create " + pathToUtf8(path) + ": " +
                               std::system_category().message(static_cast<int>(code)));
    }
    // A cleaner may take the new file for an abandoned one before it is locked; it is then
    // gone (marked for deletion), and another name is drawn.
    FILE_STANDARD_INFO info{};
    if (lockPart(file, true) &&
        GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
        !info.DeletePending) {
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
      if (fd >= 0) return {std::move(path), fd};
    }
    CloseHandle(file);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error("cannot create " + pathToUtf8(path) + ": " +
                               std::generic_category().message(errno));
    }
    // Between the creation and the lock, a cleaner may have taken the new file for an
    // abandoned one; it is then gone from the folder, and another name is drawn.
    struct stat info {};
    if (lockExclusive(fd, 0) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
      return {std::move(path), fd};
    }
    ::close(fd);
#endif
  }
  throw std::runtime_error("cannot create a temporary file in " + pathToUtf8(folder));
}

std::size_t removeAbandonedExportParts(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    if (!isExportPartFileName(pathToUtf8(path.filename()))) continue;
#ifdef _WIN32
    const HANDLE file = openPart(path, GENERIC_READ | DELETE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) continue;
    // Deleted through the handle that holds the lock, so it is the file that was locked.
    FILE_ATTRIBUTE_TAG_INFO kind{};
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &kind, sizeof kind) &&
        (kind.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        lockPart(file, false) &&
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
      ++removed;
    }
    CloseHandle(file);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // Deleted only while locked here, and only when the name still leads to the file that
    // was locked.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lockExclusive(fd, LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
#endif
  }
  return removed;
}

}  // namespace veltrano::studio
