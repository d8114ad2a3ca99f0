#include "studio/server/export_part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

int lockExclusive(int fd, int flags) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | flags);
  } while (result != 0 && errno == EINTR);
  return result;
}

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
    if (!isExportPartFileName(path.filename().native())) continue;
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
  }
  return removed;
}

}  // namespace veltrano::studio
