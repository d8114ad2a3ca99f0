// A recording process killed with SIGKILL at a random moment, on the real engine against the
// X server in $DISPLAY: the MP4 it leaves plays with ffprobe up to within two seconds of the
// kill, and the library scan makes a session of it from the cursor journal whose project
// file is the one a normal stop would have written from that journal.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/data/cursor_journal.h"
#include "studio/data/kettu_storage.h"
#include "tests/host/capture/linux/command_output.h"

namespace {

using veltrano::capture::testing::CommandOutput;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where the last frame of the file ends, in microseconds; -1 when ffprobe cannot
// read the file or finds no frame.
int64_t PlayableEndUs(const fs::path& file) {
  const std::string text = CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
      "-of csv=p=0 '" +
      file.string() + "' 2>/dev/null");
  std::istringstream lines(text);
  double end = -1;
  for (std::string line; std::getline(lines, line);) {
    double shown = 0;
    double lasts = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &shown, &lasts) == 2) {
      end = std::max(end, shown + lasts);
    }
  }
  return end < 0 ? -1 : static_cast<int64_t>(end * 1e6);
}

struct KilledRecording {
  bool started = false;
  int64_t recordedUs = 0;  // from the start to the kill, as the parent saw it
};

// Starts the recorder, waits for its "started", kills it after `runFor` and reaps it.
KilledRecording RecordAndKill(const fs::path& folder, std::chrono::milliseconds runFor) {
  KilledRecording result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execl(VELTRANO_CRASH_RECORDER, VELTRANO_CRASH_RECORDER, folder.c_str(), nullptr);
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string said;
  char chunk[64];
  ssize_t count = 0;
  while (said.find("started\n") == std::string::npos &&
         (count = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
    said.append(chunk, static_cast<size_t>(count));
  }
  const Clock::time_point start = Clock::now();
  result.started = said.find("started\n") != std::string::npos;
  if (result.started) {
    std::this_thread::sleep_for(runFor);
  }
  const Clock::time_point killed = Clock::now();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeEnds[0]);
  result.recordedUs = std::chrono::duration_cast<std::chrono::microseconds>(killed - start).count();
  return result;
}

TEST(CrashTest, AKilledRecordingPlaysToWithinTwoSecondsOfTheKillAndComesBackAsASession) {
  if (std::getenv("DISPLAY") == nullptr) {
    FAIL() << "no X display (DISPLAY is not set)";
  }
  const fs::path root = fs::temp_directory_path() / ("veltrano-crash-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "session-20260101-120000";
  fs::create_directories(folder);

  std::random_device seed;
  std::mt19937 random(seed());
  const auto runFor =
      std::chrono::milliseconds(std::uniform_int_distribution<int>(1500, 5000)(random));
  const KilledRecording killed = RecordAndKill(folder, runFor);
  ASSERT_TRUE(killed.started);

  const int64_t playableUs = PlayableEndUs(folder / "recording.mp4");
  ASSERT_GT(playableUs, 0) << "the file left by the kill does not play";
  EXPECT_GE(playableUs, killed.recordedUs - 2000000)
      << "killed after " << killed.recordedUs << " us";
  EXPECT_LE(playableUs, killed.recordedUs + 100000);

  // The journal knows about as much as the video: its last mark is at most a second old.
  std::string reason;
  const auto journal = veltrano::studio::readCursorJournal(folder / "cursor.journal", reason);
  ASSERT_TRUE(journal) << reason;
  EXPECT_GE(journal->durationUs, killed.recordedUs - 1000000);
  EXPECT_LE(journal->durationUs, killed.recordedUs + 100000);

  // What a normal stop would have written from the same journal, in a folder without a
  // video, which the scan passes over.
  const fs::path elsewhere = root / "normal";
  fs::create_directories(elsewhere);
  veltrano::studio::KettuStorage().finalizeKettuBundle(
      veltrano::studio::stoppedCaptureFromJournal(*journal, folder / "recording.mp4"),
      veltrano::studio::kRecoveredLabel, veltrano::studio::kRecoveredPreset,
      elsewhere / "project.kettu", elsewhere);
  const fs::path normal = elsewhere / "project.kettu";

  const auto scan = veltrano::studio::KettuStorage::scanSessionLibrary(root);
  EXPECT_TRUE(scan.damaged.empty());
  EXPECT_EQ(scan.recoveredCount, 1);
  ASSERT_EQ(scan.sessions.size(), 1u);
  EXPECT_TRUE(scan.sessions[0].recovered);
  EXPECT_EQ(scan.sessions[0].durationUs, journal->durationUs);
  const auto read = [](const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  EXPECT_FALSE(read(folder / "project.kettu").empty());
  EXPECT_EQ(read(folder / "project.kettu"), read(normal));
  EXPECT_FALSE(fs::exists(folder / "cursor.journal"));

  fs::remove_all(root);
}

}  // namespace
