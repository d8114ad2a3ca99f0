// The journal is held while a session records, so that a library scan in another process
// takes it for a live recording and not a crashed one, and let go when it is closed. The
// scan's probe is the studio's own, built for each platform with the host.
#include "host/capture/cursor_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "studio/data/session_folder.h"

namespace veltrano::capture {
namespace {

namespace fs = std::filesystem;

// What another process sees: the library scan's own probe (flock locks belong to open file
// descriptions, so a second open in this process asks as another process would; on Windows
// the probe asks for write access, which the journal's sharing mode refuses).
bool HeldByAnother(const fs::path& path) {
  return studio::journalState(path) == studio::JournalState::busy;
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
