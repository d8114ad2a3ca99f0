// The documents folder the desktop names (xdg-user-dirs' file), and the log and the
// recordings following it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "log/log.h"
#include "log/user_folders.h"

namespace veltrano::logging {
namespace {

namespace fs = std::filesystem;

// The home is always "/home/ada", so each case varies only the user-dirs file text and the
// environment value.
struct DocumentsCase {
  const char* name;
  std::optional<std::string> userDirs;  // the file's text; none: no file
  const char* environment;              // XDG_DOCUMENTS_DIR, or null
  fs::path expected;
};

// gtest prints a failing case through this overload, so the output shows the case name.
void PrintTo(const DocumentsCase& c, std::ostream* out) {
  *out << c.name;
}

class DocumentsFolderTest : public ::testing::TestWithParam<DocumentsCase> {};

TEST_P(DocumentsFolderTest, IsTheFolderTheDesktopNamesOrDocuments) {
  const DocumentsCase& c = GetParam();
  // An empty userDirs means no file at all, which is different from an empty file.
  EXPECT_EQ(DocumentsFolderFrom("/home/ada",
                                c.userDirs ? std::optional<std::string_view>(*c.userDirs)
                                           : std::nullopt,
                                c.environment),
            c.expected);
}

// The file as xdg-user-dirs-update writes it, with its comment lines.
const std::string kChineseDesktop =
    "# This file is written by xdg-user-dirs-update\n"
    "# If you want to change or add directories, just edit the line you're\n"
    "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
    "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n"
    "XDG_MUSIC_DIR=\"$HOME/音乐\"\n";

// The cases fix the rules. The value must be double-quoted and start with "$HOME/" or "/". The
// last matching line wins, a trailing "\r" is dropped and escaped quotes are unescaped. "$HOME/"
// alone, relative, unquoted, commented-out or other-variable values fall back to Documents. The
// environment value counts only without a usable file line, and only if it is absolute.
INSTANTIATE_TEST_SUITE_P(
    Files, DocumentsFolderTest,
    ::testing::Values(
        DocumentsCase{"ChineseDesktop", kChineseDesktop, nullptr, "/home/ada/文档"},
        DocumentsCase{"AbsoluteFolder", "XDG_DOCUMENTS_DIR=\"/data/ada docs\"\n", nullptr,
                      "/data/ada docs"},
        DocumentsCase{"EscapedQuote", "XDG_DOCUMENTS_DIR=\"$HOME/my \\\"docs\\\"\"\n", nullptr,
                      "/home/ada/my \"docs\""},
        DocumentsCase{"TheLastLineCounts",
                      "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", nullptr,
                      "/home/ada/b"},
        DocumentsCase{"CarriageReturns", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\r\n", nullptr,
                      "/home/ada/Dokumente"},
        DocumentsCase{"NoFile", std::nullopt, nullptr, "/home/ada/Documents"},
        DocumentsCase{"NoLine", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", nullptr, "/home/ada/Documents"},
        DocumentsCase{"TurnedOffByNamingHome", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", nullptr,
                      "/home/ada/Documents"},
        DocumentsCase{"RelativeIsNotTheForm", "XDG_DOCUMENTS_DIR=\"docs\"\n", nullptr,
                      "/home/ada/Documents"},
        DocumentsCase{"UnquotedIsNotTheForm", "XDG_DOCUMENTS_DIR=$HOME/docs\n", nullptr,
                      "/home/ada/Documents"},
        DocumentsCase{"CommentedOut", "# XDG_DOCUMENTS_DIR=\"$HOME/docs\"\n", nullptr,
                      "/home/ada/Documents"},
        DocumentsCase{"OtherVariableIsNotTheForm", "XDG_DOCUMENTS_DIR=\"$XDG_DATA_HOME/d\"\n",
                      nullptr, "/home/ada/Documents"},
        DocumentsCase{"EnvironmentWithoutALine", std::nullopt, "/srv/ada", "/srv/ada"},
        DocumentsCase{"TheFileBeforeTheEnvironment", kChineseDesktop, "/srv/ada",
                      "/home/ada/文档"},
        DocumentsCase{"RelativeEnvironmentIgnored", std::nullopt, "docs", "/home/ada/Documents"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A home of its own with the environment the program reads, put back afterwards.
class UserDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart; leftovers from an earlier run with the
    // same id are removed first.
    home_ = fs::temp_directory_path() / ("veltrano-user-dirs-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "settings");
    // An optional records whether each variable was unset, so TearDown can unset it rather than
    // set it empty.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "settings").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(home_);
  }

  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A new account on a Chinese desktop: no documents folder on disk yet. The first log line
// lands in the desktop's documents folder, made for it.
TEST_F(UserDocumentsTest, TheLogGoesToTheDesktopsDocumentsFolder) {
  // The temporary stream is flushed and closed at the end of this statement, before
  // UserDocumentsFolder reads the file.
  std::ofstream(home_ / "settings" / "user-dirs.dirs") << kChineseDesktop;
  // ASSERT stops here if the folder is wrong, so the log cannot be written somewhere else.
  ASSERT_EQ(UserDocumentsFolder(), home_ / "文档");
  WriteLogLine("Studio: studio server listening on 127.0.0.1:41551");
  const std::string log = ReadFile(home_ / "文档" / "Quorvel" / "quorvel.log");
  EXPECT_NE(log.find("] Studio: studio server listening on 127.0.0.1:41551\r\n"), std::string::npos)
      << log;
  // The fallback Documents folder must not have been created along the way.
  EXPECT_FALSE(fs::exists(home_ / "Documents"));
}

TEST_F(UserDocumentsTest, WithoutTheFileItIsDocumentsInTheHome) {
  EXPECT_EQ(UserDocumentsFolder(), home_ / "Documents");
  ::unsetenv("HOME");
  // Without HOME there is no folder at all, not a relative one; TearDown restores HOME.
  EXPECT_EQ(UserDocumentsFolder(), std::nullopt);
}

}  // namespace
}  // namespace veltrano::logging
