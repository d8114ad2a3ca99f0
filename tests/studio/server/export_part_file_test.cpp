// Part files of exports in a real folder: which names count, and which files the cleaning
// takes (abandoned ones) or leaves (anything else, and every part an open upload holds).
#include "studio/server/export_part_file.h"
#include "tests/studio/posix_shims.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;

// Each test runs in its own temporary folder, made by mkdtemp in SetUp and removed whole in
// TearDown, so part files and locks left by one test cannot reach another.
class ExportPartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to live in a mutable
    // string whose data() is passed; a null return means no folder was made, and the test stops
    // there.
    std::string pattern = (fs::temp_directory_path() / "export-parts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    _folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps TearDown from throwing when something in the folder cannot be
    // removed, for instance a file still held open.
    fs::remove_all(_folder, ignored);
  }

  // Writes a short, non-empty file and closes it at once, taking no lock. To the cleaning such a
  // file looks abandoned whenever its name fits the pattern.
  void touch(const std::string& name) { std::ofstream(_folder / name) << "partial"; }

  // Sorted so that comparing against an expected list does not depend on the order the directory
  // iterator happens to return.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(_folder)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path _folder;
};

// Exactly sixteen lowercase hex digits between a leading ".export-" and a final ".part" count.
// Uppercase digits, fifteen or seventeen digits, a non-hex letter, a free-text middle, a missing
// leading dot, anything after ".part", and ".partial" in its place are all rejected.
TEST(ExportPartFileNameTest, OnlyTheServersOwnPatternIsAPartFile) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".export-0123456789abcdef.part", true},      {".export-ffffffffffffffff.part", true},
      {".export-0123456789ABCDEF.part", false},     {".export-0123456789abcde.part", false},
      {".export-0123456789abcdef0.part", false},    {".export-0123456789abcdeg.part", false},
      {".export-notes-of-mine.part", false},        {"export-0123456789abcdef.part", false},
      {".export-0123456789abcdef.part.mp4", false}, {".export-0123456789abcdef.partial", false},
  };
  for (const auto& [name, isPart] : cases) {
    EXPECT_EQ(isExportPartFileName(name), isPart) << name;
  }
}

// A part file is protected only by its writer's open descriptor. While the descriptor is open the
// cleaning removes nothing and the file stays; once it is closed, the same call removes exactly
// that one file.
TEST_F(ExportPartFileTest, ANewPartFileIsLockedUntilItsWriterClosesIt) {
  const ExportPartFile part = createExportPartFile(_folder);
  ASSERT_GE(part.fd, 0);
  EXPECT_EQ(part.path.parent_path(), _folder);
  EXPECT_TRUE(isExportPartFileName(part.path.filename().string()));
  // Writing through the returned descriptor checks that it is open for writing, not just a
  // placeholder number.
  EXPECT_EQ(::write(part.fd, "data", 4), 4);

  EXPECT_EQ(removeAbandonedExportParts(_folder), 0u);
  EXPECT_TRUE(fs::exists(part.path));
  ::close(part.fd);
  // The count returned is the number of files removed, so 1 here means the now-unheld part file
  // and nothing else.
  EXPECT_EQ(removeAbandonedExportParts(_folder), 1u);
  EXPECT_FALSE(fs::exists(part.path));
}

// Eight entries are made. Only the two plain, unlocked files whose names fit the pattern (…abcdef
// and …543210) may go. The folder and the link with fitting names, the held …cc file, the name
// that fails the pattern and the recording must all stay.
TEST_F(ExportPartFileTest, TheCleaningTakesAbandonedPartsAndNothingElse) {
  touch(".export-0123456789abcdef.part");
  touch(".export-fedcba9876543210.part");
  touch(".export-notes-of-mine.part");
  touch("recording.mp4");
  // A folder whose name fits the pattern checks that the cleaning looks at what an entry is, not
  // only at its name.
  fs::create_directory(_folder / ".export-00000000000000aa.part");
#ifndef _WIN32
  // (Wine makes no symbolic links; on Windows making one needs a privilege users lack.)
  fs::create_symlink(_folder / "recording.mp4", _folder / ".export-00000000000000bb.part");
#endif
  // Another writer (another program, say) holds this one.
  touch(".export-00000000000000cc.part");
#ifdef _WIN32
  // As a writer holds its part on Windows: a lock on a byte far past any data.
  const HANDLE held = CreateFileW((_folder / ".export-00000000000000cc.part").c_str(),
                                  GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without a valid handle there is nothing to lock, so the test stops rather than run the
  // cleaning against an unheld file.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED farPastTheData{};
  farPastTheData.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &farPastTheData));
#else
  // A read-only descriptor is enough for flock, and an exclusive lock on it plays the part of
  // another writer still holding the file.
  const int held = ::open((_folder / ".export-00000000000000cc.part").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
#endif

  // The two abandoned plain files are the only ones taken, so the count is exactly 2.
  EXPECT_EQ(removeAbandonedExportParts(_folder), 2u);
  std::vector<std::string> left = {".export-00000000000000aa.part", ".export-00000000000000bb.part",
                                    ".export-00000000000000cc.part", ".export-notes-of-mine.part",
                                    "recording.mp4"};
#ifdef _WIN32
  // No symbolic link was made on Windows, so its name is dropped from what is expected to remain.
  std::erase(left, ".export-00000000000000bb.part");
#endif
  EXPECT_EQ(names(), left);
#ifdef _WIN32
  CloseHandle(held);
#else
  ::close(held);
#endif
  // After the lock is released, the …cc file counts as abandoned and a second cleaning takes
  // exactly that one.
  EXPECT_EQ(removeAbandonedExportParts(_folder), 1u);
  EXPECT_FALSE(fs::exists(_folder / ".export-00000000000000cc.part"));
}

// A folder that does not exist is handled differently by the two calls: the cleaning reports 0
// removed without throwing, while making a part file there throws std::runtime_error.
TEST_F(ExportPartFileTest, AFolderThatCannotBeListedIsLeftAlone) {
  EXPECT_EQ(removeAbandonedExportParts(_folder / "no-such-folder"), 0u);
  EXPECT_THROW(createExportPartFile(_folder / "no-such-folder"), std::runtime_error);
}

}  // namespace
}  // namespace veltrano::studio
