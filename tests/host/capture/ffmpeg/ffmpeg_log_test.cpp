// FFmpeg's messages against the real libraries: the writer's encoder complains, and the
// complaint is found in the log file under a temporary home, not on the terminal.
#include "host/capture/ffmpeg/ffmpeg_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace veltrano::capture {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// A home folder with a Documents folder, so the log lands in home/Documents/Quorvel; HOME
// and the standard error stream are put back afterwards. Standard error goes to a file so
// the test sees what would have reached the terminal.
class FfmpegLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veltrano-ffmpeg-log-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    fs::create_directories(home_ / "Documents");
    if (const char* old = getenv("HOME")) {
      oldHome_ = old;
    }
    setenv("HOME", home_.c_str(), 1);
    fflush(stderr);
    savedError_ = dup(STDERR_FILENO);
    const FILE* redirected = freopen((home_ / "stderr.txt").c_str(), "w", stderr);
    ASSERT_NE(redirected, nullptr);
  }
  void TearDown() override {
    fflush(stderr);
    dup2(savedError_, STDERR_FILENO);
    close(savedError_);
    setenv("HOME", oldHome_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  std::string LogText() const { return ReadFile(home_ / "Documents" / "Quorvel" / "quorvel.log"); }
  std::string TerminalText() const {
    fflush(stderr);
    return ReadFile(home_ / "stderr.txt");
  }

  fs::path home_;
  std::string oldHome_;
  int savedError_ = -1;
};

TEST_F(FfmpegLogTest, TheEncodersComplaintGoesToTheLogAndNotToTheTerminal) {
  X264Settings settings;
  settings.preset = "no-such-preset";
  FfmpegMp4Writer writer(settings);
  std::string error;
  ASSERT_FALSE(writer.Open(home_ / "refused.mp4", 320, 240, 30, 1000000, error));

  const std::string log = LogText();
  bool found = false;
  for (const std::string& line : LinesOf(log)) {
    // libx264's own words, with FFmpeg's "[libx264 @ ...]" prefix, after our time stamp.
    if (line.find("FFmpeg error: [libx264 @ ") != std::string::npos &&
        line.find("no-such-preset") != std::string::npos && line.front() == '[') {
      found = true;
    }
  }
  EXPECT_TRUE(found) << log;
  // libx264 itself prints its preset parser's complaint before FFmpeg gives it a log
  // function; only FFmpeg's own line is ours to move.
  EXPECT_EQ(TerminalText().find("libx264 @"), std::string::npos) << TerminalText();
}

TEST_F(FfmpegLogTest, InformationBelowWarningsIsLeftOut) {
  // libx264 describes itself when it opens and prints its statistics when it closes, both
  // below warning level.
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(home_ / "quiet.mp4", 320, 240, 30, 1000000, error)) << error;
  std::vector<uint8_t> frame(320 * 240 * 4, 90);
  ASSERT_TRUE(writer.WriteFrame(frame, 0, 33333));
  ASSERT_TRUE(writer.Close());
  av_log(nullptr, AV_LOG_INFO, "an informational line\n");
  av_log(nullptr, AV_LOG_VERBOSE, "a verbose line\n");

  EXPECT_EQ(LogText().find("FFmpeg"), std::string::npos) << LogText();
  EXPECT_EQ(TerminalText(), "");
}

TEST_F(FfmpegLogTest, LinesInPiecesAndFromManyThreadsArriveWhole) {
  RouteFfmpegLogToHostLog();
  RouteFfmpegLogToHostLog();  // a second call changes nothing
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) {
        av_log(nullptr, AV_LOG_WARNING, "thread %d line %d\n", t, n);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  av_log(nullptr, AV_LOG_WARNING, "first half ");
  av_log(nullptr, AV_LOG_WARNING, "second half\n");

  std::multiset<std::string> seen;
  for (const std::string& line : LinesOf(LogText())) {
    const size_t start = line.find("] FFmpeg warning: ");
    ASSERT_NE(start, std::string::npos) << line;
    seen.insert(line.substr(start + 18));
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kLines; ++n) {
      const std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(n);
      EXPECT_EQ(seen.count(expected), 1u) << expected;
    }
  }
  EXPECT_EQ(seen.count("first half second half"), 1u);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines + 1));
  EXPECT_EQ(TerminalText(), "");
}

}  // namespace
}  // namespace veltrano::capture
