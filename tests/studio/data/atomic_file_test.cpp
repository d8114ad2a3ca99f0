#include "studio/data/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "studio/data/kettu_storage.h"
#include "studio/data/utf8_path.h"
#include "tests/studio/data/temporary_folder.h"

namespace veltrano::studio {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(pathToUtf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names as a user may give them: accents, several scripts, a character outside the basic
// plane (four bytes in UTF-8, a surrogate pair in UTF-16), spaces.
const std::vector<std::string> kNames = {
    "plain.kettu", "Zo\xc3\xab's take.kettu", "\xe9\x8c\xb2\xe7\x94\xbb.kettu",
    "\xd0\xb7\xd0\xb0\xd0\xbf\xd0\xb8\xd1\x81\xd1\x8c.kettu", "\xf0\x9f\x8e\xac clip.kettu"};

TEST(AtomicFileWriterTest, CommitReplacesTheTargetAndLeavesNoTemporaryFile) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    TemporaryFolder temporary;
    const fs::path folder = temporary.path() / pathFromUtf8("\xc3\xa9t\xc3\xa9 \xe2\x98\x83");
    fs::create_directories(folder);
    const fs::path target = folder / pathFromUtf8(name);
    writeFile(target, "earlier version, longer than the next");
    {
      AtomicFileWriter writer(target);
      writer.write("new ");
      writer.write("version");
      // Until the commit the old version is what readers see.
      EXPECT_EQ(readFile(target), "earlier version, longer than the next");
      writer.commit();
    }
    EXPECT_EQ(readFile(target), "new version");
    // The name on disk is the UTF-8 name given, not one mangled through a code page.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
  }
}

TEST(AtomicFileWriterTest, CommitCreatesAMissingTarget) {
  TemporaryFolder temporary;
  const fs::path target = temporary.path() / pathFromUtf8(kNames[2]);
  {
    AtomicFileWriter writer(target);
    writer.write(std::string(100000, 'x'));
    writer.commit();
  }
  EXPECT_EQ(readFile(target), std::string(100000, 'x'));
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{kNames[2]});
}

TEST(AtomicFileWriterTest, WriterGoneWithoutCommitLeavesTheTargetAsItWas) {
  TemporaryFolder temporary;
  const fs::path target = temporary.path() / pathFromUtf8(kNames[1]);
  writeFile(target, "earlier");
  {
    AtomicFileWriter writer(target);
    writer.write("half of a new version");
  }
  EXPECT_EQ(readFile(target), "earlier");
  EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{kNames[1]});
}

TEST(AtomicFileWriterTest, TargetInAMissingFolderRaisesWithItsPathAndWritesNothing) {
  TemporaryFolder temporary;
  const fs::path target = temporary.path() / pathFromUtf8(kNames[4]) / "project.kettu";
  try {
    AtomicFileWriter writer(target);
    writer.write("lost");
    writer.commit();
    FAIL() << "no error raised";
  } catch (const KettuStorageError& error) {
    EXPECT_EQ(error.path(), target);
    // The message names the folder in UTF-8, as the page shows it.
    EXPECT_THAT(error.what(), ::testing::HasSubstr(kNames[4]));
  }
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// A death test's child may be a new run of this program (on Windows it always is), which
// must write where the parent looks: the parent names the folder in the environment.
fs::path folderSharedWithTheChild() {
  constexpr char kVariable[] = "VELTRANO_ATOMIC_FILE_TEST_FOLDER";
  if (const char* given = std::getenv(kVariable)) {
    fs::create_directories(pathFromUtf8(given));
    return pathFromUtf8(given);
  }
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() /
                          ("veltrano-atomic-file-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string text = pathToUtf8(folder);
#ifdef _WIN32
  _putenv_s(kVariable, text.c_str());
#else
  setenv(kVariable, text.c_str(), 1);
#endif
  return folder;
}

TEST(AtomicFileWriterDeathTest, DyingHalfWayThroughTheWriteLeavesTheEarlierVersion) {
  const fs::path folder = folderSharedWithTheChild();
  const fs::path target = folder / pathFromUtf8(kNames[3]);
  writeFile(target, "earlier");
  EXPECT_EXIT(
      {
        AtomicFileWriter writer(target);
        writer.write(std::string(1 << 20, 'n'));
        // Gone at once: no destructor, no commit, no clean-up.
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(readFile(target), "earlier");
  // What the dead writer left is not taken for the file, and the next writer succeeds.
  {
    AtomicFileWriter writer(target);
    writer.write("next");
    writer.commit();
  }
  EXPECT_EQ(readFile(target), "next");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace veltrano::studio
