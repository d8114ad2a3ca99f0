// A Windows recording process terminated at a random moment while it records, as a crash,
// a killed process or a power cut ends it: the video it leaves plays to within two seconds
// of the kill, and the next start's library scan recovers the session, which then plays as
// the project file says, with nothing left over. Runs the real engine with the host's
// routines (under Wine: GDI and the FFmpeg writer); the files are read back with the
// cross-built FFmpeg.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "studio/data/kettu_storage.h"
#include "studio/data/session_folder.h"
#include "tests/host/capture/session_folder_files.h"
#include "tests/media/mp4_read_back.h"

namespace {

namespace fs = std::filesystem;
using veltrano::capture::testing::FileBytes;
using veltrano::capture::testing::FilesIn;
using Clock = std::chrono::steady_clock;
using veltrano::media::read_back::ReadBack;
using veltrano::studio::KettuStorage;

// The crash recorder beside this test, started on `folder`, read until it said "started",
// left for `runFor` and terminated.
struct Killed {
  bool reached = false;
  std::string said;
  int64_t ranUs = 0;  // from "started" to the kill, as this process saw it
};

Killed RunAndKill(const fs::path& folder, std::chrono::milliseconds runFor) {
  Killed result;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path recorder = fs::path(self).parent_path() / L"capture_win32_crash_recorder.exe";

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    return result;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command = L"\"" + recorder.wstring() + L"\" \"" + folder.wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  char chunk[64];
  DWORD count = 0;
  const auto saidIt = [&] {
    const size_t at = result.said.find("started");
    return at != std::string::npos && result.said.find('\n', at) != std::string::npos;
  };
  while (!saidIt() && ReadFile(readEnd, chunk, sizeof chunk, &count, nullptr) && count > 0) {
    result.said.append(chunk, count);
  }
  const Clock::time_point reached = Clock::now();
  result.reached = saidIt();
  if (result.reached) {
    std::this_thread::sleep_for(runFor);
  }
  const Clock::time_point killed = Clock::now();
  TerminateProcess(process.hProcess, 9);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  result.ranUs = std::chrono::duration_cast<std::chrono::microseconds>(killed - reached).count();
  return result;
}

TEST(Win32CrashTest, KilledWhileRecordingItPlaysToWithinTwoSecondsOfTheKillAndComesBack) {
  const fs::path root = fs::temp_directory_path() /
                        ("veltrano-win-crash-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(root);
  const fs::path folder = root / "session-20260101-120000";
  fs::create_directories(folder);

  std::mt19937 random(std::random_device{}());
  // From 2.5 s on: under Wine the failed attempt at desktop duplication alone can hold the
  // first frame back by more than a second, and a kill before the first whole fragment
  // leaves a session with no picture, which the scan reports as damaged instead.
  const auto runFor =
      std::chrono::milliseconds(std::uniform_int_distribution<int>(2500, 6000)(random));
  const Killed killed = RunAndKill(folder, runFor);
  ASSERT_TRUE(killed.reached) << "the recorder did not start: " << killed.said;
  std::cout << "killed after " << killed.ranUs << " us; the recorder said " << killed.said;
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"cursor.journal", "recording.mp4"}));

  const fs::path video = folder / "recording.mp4";
  const std::optional<ReadBack> left = veltrano::media::read_back::Read(video);
  ASSERT_TRUE(left.has_value()) << "the file left by the kill does not play";
  ASSERT_GT(left->frames, 0);
  EXPECT_GE(left->endUs, killed.ranUs - 2000000) << "killed after " << killed.ranUs << " us";
  EXPECT_LE(left->endUs, killed.ranUs + 100000);

  // The next start: the scan recovers it, the rewrite after it makes it an ordinary file.
  const auto scan = KettuStorage::scanSessionLibrary(root);
  EXPECT_TRUE(scan.damaged.empty()) << scan.damaged[0].reason;
  ASSERT_EQ(scan.sessions.size(), 1u);
  EXPECT_TRUE(scan.sessions[0].recovered);
  EXPECT_EQ(scan.recoveredCount, 1);
  KettuStorage::finishRecoveredSessions(root);

  EXPECT_EQ(veltrano::studio::sessionFolderStateName(veltrano::studio::sessionFolderState(folder)),
            "finalised");
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"project.kettu", "recording.mp4"}));
  const std::optional<ReadBack> recovered = veltrano::media::read_back::Read(video);
  ASSERT_TRUE(recovered.has_value());
  EXPECT_EQ(recovered->frames, left->frames) << "the rewrite lost frames the kill left";
  const auto boxes = veltrano::media::read_back::TopLevelBoxes(video);
  EXPECT_EQ(veltrano::media::read_back::Count(boxes, "moof"), 0);
  const nlohmann::json project = nlohmann::json::parse(FileBytes(folder / "project.kettu"));
  const int64_t durationUs = project["source"]["durationUs"];
  EXPECT_GT(durationUs, 0);
  EXPECT_LE(durationUs, recovered->endUs + 1) << "the project file runs past what plays";
  for (const auto& event : project["cursorEvents"]) {
    EXPECT_LT(event["tUs"].get<int64_t>(), durationUs);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
