// Part files of exports in a real folder: which names count, and which files the cleaning
// takes (abandoned ones) or leaves (anything else, and every part an open upload holds).
#include "studio/server/export_part_file.h"
#include "tests/studio/environment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;

class ExportPartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "export-parts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    _folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(_folder, ignored);
  }

  void touch(const std::string& name) { std::ofstream(_folder / name) << "partial"; }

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

TEST_F(ExportPartFileTest, ANewPartFileIsLockedUntilItsWriterClosesIt) {
  const ExportPartFile part = createExportPartFile(_folder);
  ASSERT_GE(part.fd, 0);
  EXPECT_EQ(part.path.parent_path(), _folder);
  EXPECT_TRUE(isExportPartFileName(part.path.filename().string()));
  EXPECT_EQ(::write(part.fd, "data", 4), 4);

  EXPECT_EQ(removeAbandonedExportParts(_folder), 0u);
  EXPECT_TRUE(fs::exists(part.path));
  ::close(part.fd);
  EXPECT_EQ(removeAbandonedExportParts(_folder), 1u);
  EXPECT_FALSE(fs::exists(part.path));
}

TEST_F(ExportPartFileTest, TheCleaningTakesAbandonedPartsAndNothingElse) {
  touch(".export-0123456789abcdef.part");
  touch(".export-fedcba9876543210.part");
  touch(".export-notes-of-mine.part");
  touch("recording.mp4");
  fs::create_directory(_folder / ".export-00000000000000aa.part");
  fs::create_symlink(_folder / "recording.mp4", _folder / ".export-00000000000000bb.part");
  // Another writer (another program, say) holds this one.
  touch(".export-00000000000000cc.part");
  const int held = ::open((_folder / ".export-00000000000000cc.part").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(removeAbandonedExportParts(_folder), 2u);
  EXPECT_EQ(names(),
            (std::vector<std::string>{
                ".export-00000000000000aa.part", ".export-00000000000000bb.part",
                ".export-00000000000000cc.part", ".export-notes-of-mine.part", "recording.mp4"}));
  ::close(held);
  EXPECT_EQ(removeAbandonedExportParts(_folder), 1u);
  EXPECT_FALSE(fs::exists(_folder / ".export-00000000000000cc.part"));
}

TEST_F(ExportPartFileTest, AFolderThatCannotBeListedIsLeftAlone) {
  EXPECT_EQ(removeAbandonedExportParts(_folder / "no-such-folder"), 0u);
  EXPECT_THROW(createExportPartFile(_folder / "no-such-folder"), std::runtime_error);
}

}  // namespace
}  // namespace veltrano::studio
