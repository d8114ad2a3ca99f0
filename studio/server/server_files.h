// The studio server's file and socket calls that differ between systems. Files are passed
// around as C runtime descriptors on both, since libmicrohttpd's file replies take one; on
// Windows they are opened with the Win32 API (wide paths, and sharing that lets a file be
// renamed or deleted while a reply still reads it) and then given a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace veltrano::studio::server_files {

// What the server needs to know of an open file.
struct FileFacts {
  bool regular = false;
  std::int64_t size = 0;
  // Changes with every version a rename puts in place: the file's identity, size and time.
  std::string versionTag;
};

// Opens `path` for reading; -1 with errno set (ENOENT when there is no such file).
int openForReading(const std::filesystem::path& path);
// The facts of an open file; false with errno set.
bool factsOf(int fd, FileFacts& facts);
// Reads or writes at `offset` without moving the file position; -1 with errno set.
std::int64_t readAt(int fd, char* data, std::size_t size, std::int64_t offset);
std::int64_t writeAt(int fd, const char* data, std::size_t size, std::int64_t offset);
// Writes at the file position; -1 with errno set.
std::int64_t writeSome(int fd, const char* data, std::size_t size);
// Flushes the file's data to the disk; false with errno set.
bool syncData(int fd);
void closeFile(int fd);
// Makes a rename in `folder` durable where the system needs asking; failures are ignored.
void syncFolder(const std::filesystem::path& folder);
// How many files and sockets the process may have open at once.
unsigned openFileLimit();

}  // namespace veltrano::studio::server_files
