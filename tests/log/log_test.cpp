/*
 * Checks how a log line is formed and where it lands. LogLinePrefix turns a LogTime into the
 * bracketed stamp, LogFolderFor picks the folder from a home path, and AppendLogLine creates that
 * folder and appends a CRLF-ended line to quorvel.log. WriteLogLine joins these with the current
 * time and HOME. Each test runs in its own temporary folder, and ScopedEnvironment puts HOME back
 * afterwards, so no test sees another's files or environment.
 */
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace veltrano::logging {
namespace {

namespace fs = std::filesystem;

// The fields are year, month, day, hour, minute, second and millisecond; 42 milliseconds prints as
// ".042".
const LogTime kMorning{2025, 3, 3, 9, 5, 7, 42};

// A fresh folder per test, removed afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // The string must own a writable buffer because mkdtemp overwrites the trailing Xs in place
    // with a unique suffix and creates the directory.
    std::string pattern = (fs::temp_directory_path() / "veltrano-log-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
 public:
  // Only the pointer to the name is kept, so the caller's string must outlive this object.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, since setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv(name)) {
      old_ = old;
    }
    // A null value means the variable is to be absent for the scope.
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  // A variable that had no value before is unset again, not set to an empty string.
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the "\r\n" endings intact, so tests can compare them byte for byte.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LogLinePrefixTest, IsTheBracketedLocalTimeInMilliseconds) {
  EXPECT_EQ(LogLinePrefix(kMorning), "[2025-03-03 09:05:07.042] ");
  EXPECT_EQ(LogLinePrefix({1999, 12, 31, 23, 59, 59, 999}), "[1999-12-31 23:59:59.999] ");
  EXPECT_EQ(LogLinePrefix({2026, 1, 1, 0, 0, 0, 0}), "[2026-01-01 00:00:00.000] ");
}

struct FolderCase {
  const char* name;
  std::optional<std::string> home;
  fs::path folder;
};

class LogFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LogFolderTest, IsDocumentsQuorvelUnderAUsableHome) {
  const FolderCase& testCase = GetParam();
  // An empty optional stands for an unset home and is passed as a null pointer.
  EXPECT_EQ(LogFolderFor(testCase.home ? testCase.home->c_str() : nullptr), testCase.folder);
}

// This home is 259 bytes long. The cases below expect it to be used, but one byte more (260) to
// fall back to ".".
const std::string kLongestHome = "/" + std::string(258, 'h');

// A missing, empty or too-long home all expect the current folder "."; the case names become the
// test names.
INSTANTIATE_TEST_SUITE_P(
    Homes, LogFolderTest,
    ::testing::Values(FolderCase{"Home", "/home/ada", "/home/ada/Documents/Quorvel"},
                      FolderCase{"ChineseHome", "/home/张伟", "/home/张伟/Documents/Quorvel"},
                      FolderCase{"Missing", std::nullopt, "."}, FolderCase{"Empty", "", "."},
                      FolderCase{"Longest", kLongestHome,
                                 fs::path(kLongestHome) / "Documents" / "Quorvel"},
                      FolderCase{"TooLong", kLongestHome + "h", "."}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(AppendLogLineTest, CreatesTheFolderAndWritesTheExactLine) {
  TemporaryFolder temporary;
  fs::create_directories(temporary.path() / "Documents");
  const fs::path folder = temporary.path() / "Documents" / "Quorvel";

  // Only Documents exists beforehand, so AppendLogLine must create the last level itself.
  AppendLogLine(folder, kMorning, "Start: type=monitor size=2560x1440");

  EXPECT_EQ(ReadFile(folder / "quorvel.log"),
            "[2025-03-03 09:05:07.042] Start: type=monitor size=2560x1440\r\n");
}

TEST(AppendLogLineTest, AppendsAndKeepsChineseBytes) {
  TemporaryFolder temporary;
  AppendLogLine(temporary.path(), kMorning, "Error: 采集区域过小");
  // The second line is stamped 7 milliseconds, which prints as ".007", and must follow the first
  // rather than replace it.
  AppendLogLine(temporary.path(), {2025, 3, 3, 9, 5, 8, 7},
                "Stop ok: frames=60 events=3 backend=x11");

  EXPECT_EQ(ReadFile(temporary.path() / "quorvel.log"),
            "[2025-03-03 09:05:07.042] Error: \xe9\x87\x87\xe9\x9b\x86\xe5\x8c\xba\xe5\x9f\x9f"
            "\xe8\xbf\x87\xe5\xb0\x8f\r\n"
            "[2025-03-03 09:05:08.007] Stop ok: frames=60 events=3 backend=x11\r\n");
}

TEST(AppendLogLineTest, KeepsWhatAnEarlierRunWrote) {
  TemporaryFolder temporary;
  {
    // A file written before the call must survive, which shows that AppendLogLine opens it for
    // appending.
    std::ofstream earlier(temporary.path() / "quorvel.log", std::ios::binary);
    earlier << "[2025-03-02 18:00:00.000] Paused capture\r\n";
  }
  AppendLogLine(temporary.path(), kMorning, "Resumed capture");
  EXPECT_EQ(ReadFile(temporary.path() / "quorvel.log"),
            "[2025-03-02 18:00:00.000] Paused capture\r\n"
            "[2025-03-03 09:05:07.042] Resumed capture\r\n");
}

// A new account has no documents folder yet: the first line makes every missing level.
TEST(AppendLogLineTest, MissingFoldersAboveAreMadeAndTheLineIsKept) {
  TemporaryFolder temporary;
  // Two levels are missing, and one name contains a space.
  const fs::path folder = temporary.path() / "new user" / "Documents" / "Quorvel";
  AppendLogLine(folder, kMorning, "Studio: studio server listening on 127.0.0.1:41551");
  EXPECT_EQ(ReadFile(folder / "quorvel.log"),
            "[2025-03-03 09:05:07.042] Studio: studio server listening on 127.0.0.1:41551\r\n");
}

TEST(AppendLogLineTest, UnopenableFileDropsTheLineQuietly) {
  TemporaryFolder temporary;
  // A folder where the file should be cannot be opened for writing, whoever runs the test.
  fs::create_directory(temporary.path() / "quorvel.log");
  AppendLogLine(temporary.path(), kMorning, "Paused capture");
  // AppendLogLine neither throws nor replaces the directory, and writes nothing into it.
  EXPECT_TRUE(fs::is_directory(temporary.path() / "quorvel.log"));
  EXPECT_TRUE(fs::is_empty(temporary.path() / "quorvel.log"));
}

TEST(AppendLogLineTest, LinesOfTwoThreadsDoNotMix) {
  TemporaryFolder temporary;
  constexpr int kLinesPerThread = 200;
  auto writer = [&](const std::string& name) {
    for (int index = 0; index < kLinesPerThread; ++index) {
      AppendLogLine(temporary.path(), kMorning, name + " line " + std::to_string(index));
    }
  };
  // The 300-character names make each line long, so a line split by the other thread would fail
  // the regex below.
  std::thread first(writer, std::string(300, 'a'));
  std::thread second(writer, std::string(300, 'b'));
  first.join();
  second.join();

  std::istringstream lines(ReadFile(temporary.path() / "quorvel.log"));
  // getline drops the "\n" but keeps the "\r", so each whole line must end in "\r".
  const std::regex whole("\\[2025-03-03 09:05:07\\.042\\] (a{300}|b{300}) line [0-9]+\r");
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 60);
    ++count;
  }
  // 2 × 200 = 400 lines; a lost or merged line changes the count.
  EXPECT_EQ(count, 2 * kLinesPerThread);
}

TEST(WriteLogLineTest, WritesUnderTheHomeDocumentsFolder) {
  TemporaryFolder temporary;
  fs::create_directory(temporary.path() / "Documents");
  // The stamp depends on the real clock, so the regex below accepts any digits in it.
  ScopedEnvironment home("HOME", temporary.path().c_str());

  WriteLogLine("Paused capture");
  WriteLogLine("Resumed capture");

  const std::string text = ReadFile(temporary.path() / "Documents" / "Quorvel" / "quorvel.log");
  const std::regex lines(
      "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] Paused capture\r\n"
      "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] Resumed capture\r\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(WriteLogLineTest, WithoutHomeWritesIntoTheCurrentFolder) {
  TemporaryFolder temporary;
  const fs::path previous = fs::current_path();
  // The working directory is changed because, without HOME, the log is expected in ".".
  fs::current_path(temporary.path());
  {
    ScopedEnvironment home("HOME", nullptr);
    WriteLogLine("Paused capture");
  }
  // HOME is already restored when the inner scope closes; the working directory is put back before
  // the file is checked.
  fs::current_path(previous);
  EXPECT_THAT(ReadFile(temporary.path() / "quorvel.log"),
              ::testing::EndsWith("Paused capture\r\n"));
}

TEST(LocalLogTimeNowTest, IsAPlausibleCalendarTime) {
  const LogTime now = LocalLogTimeNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  // 60 is allowed because a calendar second can be a leap second.
  EXPECT_LE(now.second, 60);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace veltrano::logging
