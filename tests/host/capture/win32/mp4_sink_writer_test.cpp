// The Media Foundation writer against the system's Media Foundation. Wine 8 starts Media
// Foundation but cannot create a sink writer for a file (MFCreateSinkWriterFromURL answers
// E_INVALIDARG whatever the path), so there the failure path runs for real and the
// writing is checked only where the system can create one (Windows): ten frames into a
// file read back for its MP4 boxes and its H.264 track, and a recording with two AAC
// sound tracks.
#include <gtest/gtest.h>

#include <windows.h>

#include <mfapi.h>
#include <mftransform.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/capture/capture_thread.h"
#include "host/capture/win32/mp4_sink_writer.h"

namespace veltrano::capture::win32 {
namespace {

namespace fs = std::filesystem;

constexpr char kStartupFailed[] = "Media Foundation 初始化失败";
constexpr char kSinkWriterFailed[] = "无法创建 MP4 写入器 (MFCreateSinkWriterFromURL)";
const std::vector<std::string> kOpenTexts = {
    kStartupFailed, kSinkWriterFailed, "无法配置 H.264 视频输出流", "无法配置 RGB32 编码输入格式",
    "Media Foundation BeginWriting 失败"};

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr int kFps = 60;

// Whether Media Foundation is started for this process: a work queue can be had only then.
bool MediaFoundationStarted() {
  DWORD queue = 0;
  if (FAILED(MFAllocateWorkQueue(&queue))) {
    return false;
  }
  MFUnlockWorkQueue(queue);
  return true;
}

// How many AAC encoders Media Foundation finds on this system.
UINT32 AacEncoderCount() {
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    return 0;
  }
  MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, MFAudioFormat_AAC};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  if (SUCCEEDED(MFTEnumEx(MFT_CATEGORY_AUDIO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &output, &found,
                          &count))) {
    for (UINT32 i = 0; i < count; ++i) {
      found[i]->Release();
    }
    CoTaskMemFree(found);
  }
  MFShutdown();
  return count;
}

// How often `needle` occurs in `haystack`.
size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// `ms` milliseconds of a constant level, stereo, from `startUs`.
AudioBlock Sound(int64_t startUs, int64_t ms, float level) {
  AudioBlock block;
  block.startUs = startUs;
  block.samples.assign(static_cast<size_t>(ms * kAudioSampleRate / 1000 * kAudioChannels), level);
  return block;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A frame of horizontal bands whose shade moves with the frame number.
std::vector<uint8_t> Frame(int number) {
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
      pixel[0] = static_cast<uint8_t>(y * 2 + number * 8);
      pixel[1] = static_cast<uint8_t>(x * 2);
      pixel[2] = static_cast<uint8_t>(255 - y * 2);
      pixel[3] = 0;
    }
  }
  return frame;
}

class Mp4SinkWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    folder_ = fs::temp_directory_path() /
              ("veltrano-mf-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    CoUninitialize();
  }

  fs::path folder_;
};

TEST_F(Mp4SinkWriterTest, WritesTenFramesOrFailsWithItsStepsTextAndNoFile) {
  const fs::path path = folder_ / "recording.mp4";
  const std::vector<uint8_t> frame = Frame(0);
  Mp4SinkWriter writer;
  EXPECT_FALSE(writer.WriteFrame(frame, 0, FrameIntervalUs(kFps))) << "before Open";

  std::string error;
  if (!writer.Open(path, kWidth, kHeight, kFps, 2000000, error)) {
    // Wine: the sink writer cannot be made. A failed Open leaves no file, and Close after it
    // is harmless, also twice.
    std::cout << "Mp4SinkWriter::Open on this system: " << error << "\n";
    EXPECT_NE(std::find(kOpenTexts.begin(), kOpenTexts.end(), error), kOpenTexts.end()) << error;
    EXPECT_FALSE(fs::exists(path)) << "a failed Open leaves no file behind";
    EXPECT_FALSE(writer.WriteFrame(frame, 0, FrameIntervalUs(kFps))) << "after a failed Open";
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(fs::exists(path));
    return;
  }

  // A system with a sink writer: ten frames on the 60 fps slots.
  EXPECT_TRUE(error.empty()) << error;
  for (int number = 0; number < 10; ++number) {
    ASSERT_TRUE(writer.WriteFrame(Frame(number), SlotTimeUs(number, kFps), FrameIntervalUs(kFps)))
        << number;
  }
  EXPECT_FALSE(writer.WriteFrame(frame, SlotTimeUs(9, kFps), FrameIntervalUs(kFps)))
      << "a time that does not rise";
  EXPECT_FALSE(
      writer.WriteFrame(std::vector<uint8_t>(16), SlotTimeUs(10, kFps), FrameIntervalUs(kFps)))
      << "a frame too small";
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.WriteFrame(frame, SlotTimeUs(11, kFps), FrameIntervalUs(kFps)))
      << "after Close";
  EXPECT_TRUE(writer.Close()) << "twice";

  const std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(4, 4), "ftyp") << "an MP4 file starts with its file type box";
  EXPECT_NE(bytes.find("moov"), std::string::npos) << "finalised: the index is written";
  EXPECT_NE(bytes.find("avc1"), std::string::npos) << "an H.264 track";
}

TEST_F(Mp4SinkWriterTest, AFolderThatDoesNotExistFailsAtTheSinkWriter) {
  const fs::path path = folder_ / "missing" / "recording.mp4";
  Mp4SinkWriter writer;
  std::string error;
  EXPECT_FALSE(writer.Open(path, kWidth, kHeight, kFps, 2000000, error));
  EXPECT_EQ(error, kSinkWriterFailed);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(folder_ / "missing")) << "the folder is not made";
  EXPECT_FALSE(writer.WriteFrame(Frame(0), 0, FrameIntervalUs(kFps)));
  EXPECT_TRUE(writer.Close());
  EXPECT_TRUE(writer.Close());
}

// Media Foundation's start is counted: one shutdown too many would stop it for the rest of
// the process (here: for the test's own start), one too few would leave it running.
TEST_F(Mp4SinkWriterTest, ShutsMediaFoundationDownOnceForEachStart) {
  const fs::path missing = folder_ / "missing" / "recording.mp4";
  ASSERT_FALSE(MediaFoundationStarted()) << "nothing started it yet";
  {
    Mp4SinkWriter writer;
    std::string error;
    writer.Open(missing, kWidth, kHeight, kFps, 2000000, error);
    EXPECT_TRUE(MediaFoundationStarted()) << "Open starts it";
    writer.Close();
    EXPECT_FALSE(MediaFoundationStarted()) << "Close shuts it down";
  }

  ASSERT_TRUE(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL)));
  {
    Mp4SinkWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open(missing, kWidth, kHeight, kFps, 2000000, error));
    writer.Close();
    writer.Close();
    // Open again after Close, then the destructor closes.
    EXPECT_FALSE(writer.Open(missing, kWidth, kHeight, kFps, 2000000, error));
  }
  EXPECT_TRUE(MediaFoundationStarted()) << "the test's own start is still counted";
  MFShutdown();
  EXPECT_FALSE(MediaFoundationStarted());
}

// The sound tracks are checked on a scratch sink writer when they are asked for; a system
// without an AAC encoder (Windows N, Wine) writes the video alone.
TEST_F(Mp4SinkWriterTest, WritesTwoSoundTracksBesideTheVideoOrSaysItCannot) {
  Mp4SinkWriter writer;
  EXPECT_TRUE(writer.SetAudioTrackCount(0));
  EXPECT_FALSE(writer.SetAudioTrackCount(-1));
  const bool sound = writer.SetAudioTrackCount(2);
  EXPECT_FALSE(MediaFoundationStarted()) << "the check shuts down what it started";
  EXPECT_FALSE(writer.WriteAudio(0, Sound(0, 10, 0.25f))) << "before Open";
  if (!sound) {
    const UINT32 encoders = AacEncoderCount();
    EXPECT_FALSE(MediaFoundationStarted());
    GTEST_SKIP() << "this system's Media Foundation takes no AAC sound track (AAC encoders "
                    "found: "
                 << encoders
                 << "); under Wine 8 none is registered, and MFCreateSinkWriterFromURL "
                    "answers E_INVALIDARG for a byte stream as for a path, so the sound tracks "
                    "are written and checked on Windows only";
  }

  const fs::path path = folder_ / "recording.mp4";
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 2000000, error)) << error;
  EXPECT_FALSE(writer.WriteAudio(2, Sound(0, 10, 0.25f))) << "no third track";
  EXPECT_FALSE(writer.WriteAudio(-1, Sound(0, 10, 0.25f))) << "no track -1";
  for (int number = 0; number < 30; ++number) {
    ASSERT_TRUE(writer.WriteFrame(Frame(number), SlotTimeUs(number, kFps), FrameIntervalUs(kFps)))
        << number;
    // The microphone starts late (silence before it) and stops early (padded at Close).
    if (number >= 6 && number < 18) {
      ASSERT_TRUE(writer.WriteAudio(0, Sound(SlotTimeUs(number, kFps), 1000 / kFps, 0.25f)));
    }
  }
  // The system audio: a block, then one that overlaps it by 50 ms.
  EXPECT_TRUE(writer.WriteAudio(1, Sound(0, 200, 0.5f)));
  EXPECT_TRUE(writer.WriteAudio(1, Sound(150000, 100, 0.5f)));
  EXPECT_TRUE(writer.WriteAudio(1, Sound(160000, 20, 0.5f))) << "wholly overlapped: nothing to add";
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.WriteAudio(0, Sound(600000, 10, 0.25f))) << "after Close";

  const std::string bytes = ReadAll(path);
  EXPECT_EQ(CountOf(bytes, "trak"), 3u) << "the video and two sound tracks";
  EXPECT_EQ(CountOf(bytes, "mp4a"), 2u) << "both sound tracks are AAC";
  EXPECT_NE(bytes.find("avc1"), std::string::npos) << "the H.264 track";
}

}  // namespace
}  // namespace veltrano::capture::win32
