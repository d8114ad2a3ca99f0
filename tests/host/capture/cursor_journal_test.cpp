// The journal is held while a session records, so that a library scan in another process
// takes it for a live recording and not a crashed one, and let go when it is closed.
#include "host/capture/cursor_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace veltrano::capture {
namespace {

namespace fs = std::filesystem;

// What another process sees when it asks for the journal in the way the library scan does.
bool HeldByAnother(const fs::path& path) {
#ifdef _WIN32
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(handle);
  return false;
#else
  // flock locks belong to open file descriptions, so a second open in this process asks
  // as another process would.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const bool held = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0;
  ::close(descriptor);
  return held;
#endif
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CursorJournalTest, IsHeldWhileOpenAndReadableByOthers) {
  const fs::path folder = fs::temp_directory_path() / "veltrano-journal-held 录制";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path path = folder / "cursor.journal";
  {
    CursorJournal journal;
    ASSERT_TRUE(journal.Open(path, 1920, 1080, 60));
    journal.AppendEvent(CursorEvent{250000, 0.25, 0.5, "down", 1});
    journal.Mark(500000, 30);
    EXPECT_TRUE(HeldByAnother(path)) << "a live recording's journal looks free";
    // What was marked has reached the system and reads back while the session goes on.
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("S 1920 1080 60\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E 250000 down 1 0.25 0.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("M 500000 30\n"), std::string::npos) << text;
    journal.Close();
    EXPECT_FALSE(HeldByAnother(path)) << "a closed journal still looks live";
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veltrano::capture
