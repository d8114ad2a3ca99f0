// A recording process killed with SIGKILL at each state of its session folder, on the real
// engine against the X server in $DISPLAY: while recording (at a random moment, and in its
// first second), during the stop's rewrite of the video, while the studio writes the
// project file, and during the rewrite that follows a recovery. After each, the library
// scan and the rewrite the studio runs after it leave a session that is listed and plays
// (as ffprobe decodes it) for as long as its project file says, or one reported damaged
// with nothing deleted, and no left-over file either way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "studio/data/cursor_journal.h"
#include "studio/data/kettu_storage.h"
#include "studio/data/session_folder.h"
#include "tests/host/capture/session_folder_files.h"
#include "tests/studio/data/test_video.h"

namespace {

using veltrano::studio::KettuStorage;
using veltrano::studio::SessionFolderState;

namespace fs = std::filesystem;
using veltrano::capture::testing::FileBytes;
using veltrano::capture::testing::FilesIn;
using Clock = std::chrono::steady_clock;
using veltrano::studio::testing::decodedVideo;
using veltrano::studio::testing::DecodedVideo;

// The crash recorder in a child process: started with `arguments`, read until it has said
// `until`, then left for `runFor` and killed with SIGKILL.
struct Killed {
  bool reached = false;  // it said `until` before it was killed
  std::string said;
  int64_t ranUs = 0;  // from `until` to the kill, as the parent saw it
};

Killed RunAndKill(const std::vector<std::string>& arguments, const std::string& until,
                  std::chrono::milliseconds runFor = std::chrono::milliseconds(0)) {
  Killed result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv{const_cast<char*>(VELTRANO_CRASH_RECORDER)};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(VELTRANO_CRASH_RECORDER, argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  char chunk[64];
  ssize_t count = 0;
  // The whole line that begins with `until`.
  const auto saidIt = [&] {
    const size_t at = result.said.find(until);
    return at != std::string::npos && result.said.find('\n', at) != std::string::npos;
  };
  while (!saidIt() && (count = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
    result.said.append(chunk, static_cast<size_t>(count));
  }
  const Clock::time_point reached = Clock::now();
  result.reached = saidIt();
  if (result.reached) {
    std::this_thread::sleep_for(runFor);
  }
  const Clock::time_point killed = Clock::now();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(pipeEnds[0]);
  result.ranUs = std::chrono::duration_cast<std::chrono::microseconds>(killed - reached).count();
  return result;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_FAIL() << "no X display (DISPLAY is not set)";
    }
    root_ = fs::temp_directory_path() / ("veltrano-crash-" + std::to_string(getpid()));
    fs::remove_all(root_);
    folder_ = root_ / "session-20260101-120000";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The scan, then the rewrite the studio runs after it, as at the next start: the session
  // is listed (recovered when `recovered`) and finalised, plays as ffprobe decodes it up to
  // at least the duration its project file gives, no event of its track lies past that,
  // and the folder holds the video and the project file only.
  void ExpectFinalisedAfterTheNextStart(bool recovered) {
    const auto scan = KettuStorage::scanSessionLibrary(root_);
    EXPECT_TRUE(scan.damaged.empty()) << scan.damaged[0].reason;
    ASSERT_EQ(scan.sessions.size(), 1u);
    EXPECT_EQ(scan.sessions[0].recovered, recovered);
    KettuStorage::finishRecoveredSessions(root_);

    EXPECT_EQ(veltrano::studio::sessionFolderStateName(
                  veltrano::studio::sessionFolderState(folder_)),
              "finalised");
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"project.kettu", "recording.mp4"}));
    const DecodedVideo decoded = decodedVideo(folder_ / "recording.mp4");
    ASSERT_GT(decoded.frames, 0) << "the session has no picture";
    const nlohmann::json project = nlohmann::json::parse(FileBytes(folder_ / "project.kettu"));
    const int64_t durationUs = project["source"]["durationUs"];
    EXPECT_EQ(durationUs, scan.sessions[0].durationUs);
    EXPECT_GT(durationUs, 0);
    // ffprobe prints whole microseconds.
    EXPECT_LE(durationUs, decoded.endUs + 1) << "the project file runs past what plays";
    for (const auto& event : project["cursorEvents"]) {
      EXPECT_LT(event["tUs"].get<int64_t>(), durationUs);
    }
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(CrashTest, KilledWhileRecordingItPlaysToWithinTwoSecondsOfTheKillAndComesBack) {
  std::random_device seed;
  std::mt19937 random(seed());
  const auto runFor =
      std::chrono::milliseconds(std::uniform_int_distribution<int>(1500, 5000)(random));
  // A scan while the engine records leaves the session alone.
  std::vector<std::string> filesWhileRecording;
  std::vector<veltrano::studio::KettuSessionSummary> listedWhileRecording;
  size_t damagedWhileRecording = 0;
  std::thread scanner([&] {
    std::this_thread::sleep_for(runFor / 2);
    const auto scan = KettuStorage::scanSessionLibrary(root_);
    listedWhileRecording = scan.sessions;
    damagedWhileRecording = scan.damaged.size();
    filesWhileRecording = FilesIn(folder_);
  });
  const Killed killed = RunAndKill({"record", folder_.string()}, "started", runFor);
  scanner.join();
  ASSERT_TRUE(killed.reached);
  EXPECT_TRUE(listedWhileRecording.empty());
  EXPECT_EQ(damagedWhileRecording, 0u);
  EXPECT_EQ(filesWhileRecording, (std::vector<std::string>{"cursor.journal", "recording.mp4"}));

  const DecodedVideo left = decodedVideo(folder_ / "recording.mp4");
  ASSERT_GT(left.endUs, 0) << "the file left by the kill does not play";
  EXPECT_GE(left.endUs, killed.ranUs - 2000000) << "killed after " << killed.ranUs << " us";
  EXPECT_LE(left.endUs, killed.ranUs + 100000);

  ExpectFinalisedAfterTheNextStart(true);
  // The file held whole fragments only: the rewrite keeps every frame.
  EXPECT_EQ(decodedVideo(folder_ / "recording.mp4").frames, left.frames);
}

// Before the first fragment reaches the disk the video holds its head and no frame, while
// the journal already has a mark.
TEST_F(CrashTest, KilledInItsFirstSecondItIsDamagedNeverAnEmptySession) {
  std::mt19937 random(std::random_device{}());
  const Killed killed =
      RunAndKill({"record", folder_.string()}, "started",
                 std::chrono::milliseconds(std::uniform_int_distribution<int>(700, 900)(random)));
  ASSERT_TRUE(killed.reached);
  const std::string video = FileBytes(folder_ / "recording.mp4");
  if (decodedVideo(folder_ / "recording.mp4").frames > 0) {
    // A loaded machine can be slower to reach the kill than the recorder is to write.
    ExpectFinalisedAfterTheNextStart(true);
    return;
  }
  const auto scan = KettuStorage::scanSessionLibrary(root_);
  EXPECT_TRUE(scan.sessions.empty());
  EXPECT_EQ(scan.recoveredCount, 0);
  ASSERT_EQ(scan.damaged.size(), 1u);
  EXPECT_EQ(scan.damaged[0].sessionDir, folder_);
  KettuStorage::finishRecoveredSessions(root_);
  EXPECT_EQ(FileBytes(folder_ / "recording.mp4"), video) << "nothing recorded is deleted";
  EXPECT_FALSE(fs::exists(folder_ / "project.kettu"));
}

TEST_F(CrashTest, KilledDuringTheStopsRewriteTheWholeVideoStaysAndTheCopyGoes) {
  const Killed killed = RunAndKill({"stop", folder_.string(), "2500"}, "paused copyWritten");
  ASSERT_TRUE(killed.reached) << killed.said;
  EXPECT_EQ(veltrano::studio::sessionFolderStateName(veltrano::studio::sessionFolderState(folder_)),
            "rewriting");
  EXPECT_EQ(FilesIn(folder_),
            (std::vector<std::string>{"cursor.journal", "recording.mp4", "recording.mp4.indexing"}));
  ExpectFinalisedAfterTheNextStart(true);
}

TEST_F(CrashTest, KilledWhileTheProjectFileIsWrittenTheJournalMakesItAgain) {
  const Killed killed =
      RunAndKill({"finalise", folder_.string(), "2500"}, "paused projectFileWritten");
  ASSERT_TRUE(killed.reached) << killed.said;
  EXPECT_EQ(veltrano::studio::sessionFolderStateName(veltrano::studio::sessionFolderState(folder_)),
            "stopping");
  EXPECT_FALSE(fs::exists(folder_ / "project.kettu"));
  ExpectFinalisedAfterTheNextStart(true);
}

TEST_F(CrashTest, KilledDuringTheRewriteAfterARecoveryTheRewriteIsDoneAgain) {
  ASSERT_TRUE(RunAndKill({"record", folder_.string()}, "started", std::chrono::milliseconds(2500))
                  .reached);
  ASSERT_EQ(KettuStorage::scanSessionLibrary(root_).recoveredCount, 1);
  const Killed killed = RunAndKill({"finish", root_.string()}, "paused copyWritten");
  ASSERT_TRUE(killed.reached) << killed.said;
  EXPECT_EQ(veltrano::studio::sessionFolderStateName(veltrano::studio::sessionFolderState(folder_)),
            "rewriting");
  ExpectFinalisedAfterTheNextStart(false);
}

// A program started while recording (a browser opened from the studio) inherits none of
// the files the recorder writes, so none stays open or locked after the recorder is gone.
TEST_F(CrashTest, AProgramStartedWhileRecordingHoldsNoneOfTheRecordersFiles) {
  const Killed killed = RunAndKill({"spawn", folder_.string()}, "spawned");
  ASSERT_TRUE(killed.reached);
  const std::string said = killed.said.substr(killed.said.find("spawned "));
  const pid_t sleeper = static_cast<pid_t>(std::atoi(said.c_str() + 8));
  ASSERT_GT(sleeper, 0);
  std::vector<std::string> inherited;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(sleeper) + "/fd", error)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError && target.string().starts_with(root_.string())) {
      inherited.push_back(target.filename().string());
    }
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(veltrano::studio::journalState(folder_ / "cursor.journal"),
            veltrano::studio::JournalState::free)
      << "the recorder is gone, its journal must be too";
  kill(sleeper, SIGKILL);
  EXPECT_TRUE(inherited.empty()) << inherited[0];
}

}  // namespace
