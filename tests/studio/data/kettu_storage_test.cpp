/*
 * Checks KettuStorage, which picks a root folder from the home variable, makes a uniquely named
 * session folder for each recording and writes the project file when a capture stops. The clock is
 * passed in as a callable, so folder names and createdAt can be pinned to a chosen local time.
 * Environment variables are set and restored around the root tests. The written file must equal
 * what buildProjectSpecJson and generateAutoZoomSegments produce for the same capture. On POSIX, a
 * file size limit makes the write fail or kill the process mid-write, and the earlier project file
 * must survive both.
 */
#include "studio/data/kettu_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <nlohmann/json.hpp>

#include "studio/data/project_file.h"
#include "studio/data/utf8_path.h"
#include "studio/data/zoom.h"
#include "tests/studio/data/temporary_folder.h"

namespace veltrano::studio {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// The instant at which the local clock shows the given date and time.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                                int second) {
  // tm_year counts from 1900 and tm_mon from zero, so March is stored as 2.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies on that date, so the instant
  // matches what the local clock shows in either season.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

KettuStorage storageAt(std::chrono::system_clock::time_point now) {
  // The instant is captured by value, so every call of the storage's clock returns the same time
  // and folder names and createdAt are predictable.
  return KettuStorage([now] { return now; });
}

// Names are sorted because directory_iterator gives no defined order, which lets tests compare
// against a fixed list.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(pathToUtf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A null value removes the variable. On POSIX, any other value, even an empty one, sets it.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// The variable naming the user's home folder.
#ifdef _WIN32
constexpr char kHome[] = "USERPROFILE";
#else
constexpr char kHome[] = "HOME";
#endif

// Sets an environment variable for the length of a test.
class ScopedEnvironment {
 public:
  // Saves the current value, if there is one, before replacing it. The name is kept only as a
  // pointer, so it must outlive the object, as the constants passed here do.
  ScopedEnvironment(const char* name, const char* value) : _name(name) {
    if (const char* old = std::getenv(name)) {
      _old = old;
    }
    setVariable(name, value);
  }
  // Puts back the saved value, or removes the variable if it had none, so later tests see the
  // environment as it was before.
  ~ScopedEnvironment() { setVariable(_name, _old ? _old->c_str() : nullptr); }

 private:
  const char* _name;
  std::optional<std::string> _old;
};

TEST(KettuStorageRootTest, RootIsDocumentsQuorvelInTheHomeFolder) {
  // With the home variable set, the root is a folder inside Documents under that home.
  ScopedEnvironment home(kHome, "/home/ada");
  EXPECT_EQ(KettuStorage::defaultRootDir(), std::filesystem::path("/home/ada/Documents/Quorvel"));
}

TEST(KettuStorageRootTest, RootFallsBackToTheTemporaryFolder) {
  // When the home variable is empty or unset, the root moves into the system temporary directory.
  // Both cases are checked because setVariable handles an empty value and a null one differently.
  const std::filesystem::path expected = std::filesystem::temp_directory_path() / "Quorvel";
  {
    ScopedEnvironment home(kHome, "");
    EXPECT_EQ(KettuStorage::defaultRootDir(), expected);
  }
  {
    ScopedEnvironment home(kHome, nullptr);
    EXPECT_EQ(KettuStorage::defaultRootDir(), expected);
  }
}

// A local date and time, with the folder name expected for it.
struct FolderNameCase {
  int year, month, day, hour, minute, second;
  const char* name;
};
class SessionFolderNameTest : public ::testing::TestWithParam<FolderNameCase> {};

TEST_P(SessionFolderNameTest, NamesTheFolderAfterTheLocalTime) {
  const FolderNameCase& c = GetParam();
  TemporaryFolder temporary;
  // Neither the root nor its parents exist yet, so prepareSessionPaths must create the whole
  // chain.
  const std::filesystem::path root = temporary.path() / "not" / "there" / "Quorvel";
  const SessionPaths paths =
      storageAt(localTime(c.year, c.month, c.day, c.hour, c.minute, c.second))
          .prepareSessionPaths(root);
  const std::filesystem::path folder = root / c.name;
  // The three paths are the project file, the folder itself and the video. The folder is created
  // empty: neither file is written yet.
  EXPECT_EQ(paths, (SessionPaths{folder / "project.kettu", folder, folder / "recording.mp4"}));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Names follow session-YYYYMMDD-HHMMSS in local time. Each field is zero-padded, as the
// single-digit month, day, hour, minute and second of the last case show.
INSTANTIATE_TEST_SUITE_P(
    Times, SessionFolderNameTest,
    ::testing::Values(FolderNameCase{2025, 12, 31, 23, 59, 59, "session-20251231-235959"},
                      FolderNameCase{2026, 1, 1, 0, 0, 0, "session-20260101-000000"},
                      FolderNameCase{2025, 3, 3, 9, 5, 7, "session-20250303-090507"}));

TEST(KettuStorageTest, SessionsPreparedInOneSecondGetTheirOwnFolders) {
  TemporaryFolder temporary;
  // All three calls see the same instant, so they compete for the same base name.
  const KettuStorage storage = storageAt(localTime(2025, 3, 3, 9, 5, 7));
  const SessionPaths first = storage.prepareSessionPaths(temporary.path());
  writeFile(first.videoPath, "first video");
  // Something else already holds the next name.
  writeFile(temporary.path() / "session-20250303-090507-2", "not a folder");

  // The first call took the bare name, and the -2 name is held by a plain file, not a folder.
  const SessionPaths second = storage.prepareSessionPaths(temporary.path());
  const SessionPaths third = storage.prepareSessionPaths(temporary.path());
  // Suffixes are tried in order and any existing entry is skipped, so the next free names are -3
  // and -4.
  EXPECT_EQ(second.sessionDir, temporary.path() / "session-20250303-090507-3");
  EXPECT_EQ(third.sessionDir, temporary.path() / "session-20250303-090507-4");
  EXPECT_TRUE(std::filesystem::is_empty(second.sessionDir));
  // The search for a free name leaves the first folder's content untouched.
  EXPECT_EQ(readFile(first.videoPath), "first video");
}

TEST(KettuStorageTest, FolderThatCannotBeCreatedRaisesWithItsPath) {
  TemporaryFolder temporary;
  // A regular file sits where a folder is needed, so creating the session folder fails.
  writeFile(temporary.path() / "file", "");
  const std::filesystem::path root = temporary.path() / "file" / "Quorvel";
  try {
    (void)storageAt(localTime(2025, 3, 3, 9, 5, 7)).prepareSessionPaths(root);
    FAIL() << "no error raised";
  } catch (const KettuStorageError& error) {
    // The error carries the root that could not be made, both as path() and inside its message.
    EXPECT_EQ(error.path(), root);
    EXPECT_THAT(error.what(), ::testing::HasSubstr(root.string()));
    EXPECT_THAT(error.reason(), ::testing::HasSubstr("cannot create the session folder"));
  }
}

// Events are written as {time µs, x, y, type, button}. Only the button 0 presses, at 0.1 s, 5 s
// and 12 s, are counted as clicks, which gives the three the summary must report.
StoppedCapture clickyCapture(const std::filesystem::path& videoPath) {
  StoppedCapture capture;
  capture.videoPath = videoPath.string();
  capture.width = 1366;
  capture.height = 768;
  capture.fps = 30;
  capture.durationUs = 20'000'000;
  capture.backend = "xshm";
  capture.events = {
      {0, 0.2, 0.2, "move", 0},           {100'000, 0.2, 0.2, "down", 0},
      {150'000, 0.2, 0.2, "up", 0},       {500'000, 0.9, 0.1, "down", 2},
      {600'000, 0.9, 0.1, "down", 1},     {5'000'000, 0.7, 0.7, "down", 0},
      {5'100'000, 0.7, 0.7, "down", 2},   {12'000'000, 0.3, 0.6, "down", 0},
      {12'500'000, 0.3, 0.6, "wheel", 0},
  };
  return capture;
}

TEST(KettuStorageTest, FinalizeWritesTheProjectFileAndSummarisesTheSession) {
  TemporaryFolder temporary;
  const auto preparedAt = localTime(2025, 3, 3, 9, 5, 7);
  // Finishing twenty seconds after preparing shows which clock each field uses. createdAt is the
  // finishing time, while the session id keeps the preparation time through the folder name.
  const auto finishedAt = preparedAt + std::chrono::seconds(20);
  const SessionPaths paths = storageAt(preparedAt).prepareSessionPaths(temporary.path());
  const StoppedCapture capture = clickyCapture(paths.videoPath);

  const KettuSessionSummary summary =
      storageAt(finishedAt)
          .finalizeKettuBundle(capture, "终端", MotionPresetId::game, paths.kettuPath,
                               paths.sessionDir);

  const std::string text = readFile(paths.kettuPath);
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  // The file must be exactly the text buildProjectSpecJson gives for the same capture, label and
  // preset and the automatically generated zoom segments.
  EXPECT_EQ(text, buildProjectSpecJson(capture, "终端", MotionPresetId::game, segments));
  const nlohmann::json written = nlohmann::json::parse(text);

  EXPECT_EQ(summary.sessionDir, paths.sessionDir);
  EXPECT_EQ(summary.videoPath, paths.videoPath);
  EXPECT_EQ(summary.kettuPath, paths.kettuPath);
  EXPECT_EQ(summary.width, 1366);
  EXPECT_EQ(summary.height, 768);
  EXPECT_EQ(summary.fps, 30);
  EXPECT_EQ(summary.durationUs, 20'000'000);
  EXPECT_EQ(summary.clickCount, 3);  // two right presses and a middle press do not count
  EXPECT_EQ(summary.zoomSegmentCount, 3);
  // The summary's segment count must also agree with the array actually written to the file.
  EXPECT_EQ(summary.zoomSegmentCount, static_cast<std::int64_t>(written["zoomSegments"].size()));
  EXPECT_EQ(summary.backend, "xshm");
  EXPECT_EQ(summary.createdAt, finishedAt);
  EXPECT_EQ(summary.sessionId(), "session-20250303-090507");
  // Only the project file is in the folder: finalizing creates no video and leaves no temporary
  // file.
  EXPECT_EQ(namesIn(paths.sessionDir), std::vector<std::string>{"project.kettu"});
}

TEST(KettuStorageTest, FinalizeReplacesAnEarlierProjectFile) {
  TemporaryFolder temporary;
  const std::filesystem::path kettuPath = temporary.path() / "project.kettu";
  // The earlier file is far larger than the new text, so any leftover tail of the old bytes would
  // show in the comparison.
  writeFile(kettuPath, std::string(100'000, 'x'));
  StoppedCapture capture;
  capture.durationUs = 1'000'000;
  (void)KettuStorage().finalizeKettuBundle(capture, "label", MotionPresetId::saas, kettuPath,
                                           temporary.path());
  // With no events and no segments, the file is what buildProjectSpecJson gives for an empty
  // segment list.
  EXPECT_EQ(readFile(kettuPath), buildProjectSpecJson(capture, "label", MotionPresetId::saas, {}));
}

TEST(KettuStorageTest, FinalizeIntoAMissingFolderRaisesAndWritesNothing) {
  TemporaryFolder temporary;
  const std::filesystem::path folder = temporary.path() / "gone";
  try {
    (void)KettuStorage().finalizeKettuBundle(StoppedCapture{}, "label", MotionPresetId::saas,
                                             folder / "project.kettu", folder);
    FAIL() << "no error raised";
  } catch (const KettuStorageError& error) {
    EXPECT_EQ(error.path(), folder / "project.kettu");
  }
  // Besides the error naming the project file, nothing was created under the temporary folder, not
  // even the missing session folder.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// A file size limit stands for a full disk; Windows has none to set (atomic_file_test
// checks a writer that dies half-way there).
#ifndef _WIN32
// Lets the process write at most `bytes` into any file, as a disk about to fill up would.
class FileSizeLimit {
 public:
  // Lowers only the soft limit and keeps the hard one. SIGXFSZ is ignored, so a write past the
  // limit fails with an error instead of ending the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &_old);
    _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = _old;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores both the limit and the old handler, so later tests in the same process can write
  // freely.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &_old);
    std::signal(SIGXFSZ, _oldHandler);
  }

 private:
  rlimit _old{};
  void (*_oldHandler)(int);
};

// Sixty seconds of events, one every 6 ms, for 10,000 in all, with a button 0 press on each 3 s
// boundary, 20 presses in total. The tests rely on its project file passing 64 KiB.
StoppedCapture longCapture() {
  StoppedCapture capture;
  capture.durationUs = 60'000'000;
  for (std::int64_t tUs = 0; tUs < capture.durationUs; tUs += 6'000) {
    capture.events.push_back({tUs, 0.25, 0.75, tUs % 3'000'000 == 0 ? "down" : "move", 0});
  }
  return capture;
}

TEST(KettuStorageTest, FailedWriteLeavesTheEarlierProjectFileIntact) {
  TemporaryFolder temporary;
  const std::filesystem::path kettuPath = temporary.path() / "project.kettu";
  const std::string earlier = "{\"version\": 1}";
  writeFile(kettuPath, earlier);
  writeFile(temporary.path() / "recording.mp4", "video");
  try {
    // The limit lives only inside the try block, so it is lifted before the checks below read any
    // files.
    FileSizeLimit limit(64 * 1024);
    (void)KettuStorage().finalizeKettuBundle(longCapture(), "label", MotionPresetId::app, kettuPath,
                                             temporary.path());
    FAIL() << "no error raised";
  } catch (const KettuStorageError& error) {
    EXPECT_EQ(error.path(), kettuPath);
    EXPECT_THAT(error.reason(), ::testing::HasSubstr("cannot write the file"));
  }
  // After the failed write, the target still holds its old text, so the new text never replaced it
  // partly.
  EXPECT_EQ(readFile(kettuPath), earlier);
  // No half-written temporary file is left behind either.
  EXPECT_EQ(namesIn(temporary.path()),
            (std::vector<std::string>{"project.kettu", "recording.mp4"}));
}

TEST(KettuStorageDeathTest, DyingHalfWayThroughTheWriteLeavesTheEarlierProjectFile) {
  // Forked, not re-run, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The forked child shares this folder. In the child, SIGXFSZ keeps its default action, so
  // crossing 64 KiB kills it mid-write and exit(0) is never reached.
  TemporaryFolder temporary;
  const std::filesystem::path kettuPath = temporary.path() / "project.kettu";
  const std::string earlier = "{\"version\": 1}";
  writeFile(kettuPath, earlier);
  // The default action of SIGXFSZ ends the process in the middle of its write.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)KettuStorage().finalizeKettuBundle(longCapture(), "label", MotionPresetId::app,
                                                 kettuPath, temporary.path());
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  // Back in the parent, the project file still holds the earlier text, so a process killed
  // mid-write leaves that file whole.
  EXPECT_EQ(readFile(kettuPath), earlier);
}

#endif

// A folder path and the session id expected from it.
struct SessionIdCase {
  const char* sessionDir;
  const char* sessionId;
};
class SessionIdTest : public ::testing::TestWithParam<SessionIdCase> {};

TEST_P(SessionIdTest, IsTheLastNonEmptyPieceOfTheFolder) {
  KettuSessionSummary summary;
  summary.sessionDir = GetParam().sessionDir;
  EXPECT_EQ(summary.sessionId(), GetParam().sessionId);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SessionIdTest,
    ::testing::Values(SessionIdCase{"/home/ada/Documents/Quorvel/session-20250303-090507",
                                    "session-20250303-090507"},
                      SessionIdCase{"C:\\x\\Quorvel\\session-20250303-090507",
                                    "session-20250303-090507"},
                      SessionIdCase{"/home/ada/Quorvel/session-1/", "session-1"},
                      SessionIdCase{"C:\\x\\Quorvel\\session-2\\\\", "session-2"},
                      SessionIdCase{"relative", "relative"}, SessionIdCase{"", "session"},
                      SessionIdCase{"/", "session"}, SessionIdCase{"\\//\\", "session"}));

}  // namespace
}  // namespace veltrano::studio
