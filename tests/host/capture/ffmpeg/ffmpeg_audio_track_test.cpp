// The MP4 writer's sound tracks against the real FFmpeg: the files are read back and decoded
// with libavformat and libavcodec, and a chirp given at a known time is looked for where it
// was given.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"
#include "tests/host/capture/media_readback.h"

namespace veltrano::capture {
namespace {

namespace fs = std::filesystem;
using testing::DecodeSound;
using testing::FindPattern;
using testing::MakeChirp;
using testing::PeakBetween;
using testing::ReadStreams;

constexpr int kFps = 30;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// A chirp decoded from AAC is found within this of where it was given.
constexpr int64_t kToleranceUs = 5000;

int64_t SlotUs(int64_t n) {
  return n * 1000000 / kFps;
}

std::vector<uint8_t> Frame(int n) {
  return std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4,
                              static_cast<uint8_t>(40 + (n * 13) % 180));
}

// A stereo block of `frames` frames of silence with `chirp` (both channels) from frame
// `chirpAt` on, as much of it as fits.
AudioBlock Block(int64_t startUs, int64_t frames, const std::vector<float>& chirp = {},
                 int64_t chirpAt = 0) {
  AudioBlock block;
  block.startUs = startUs;
  block.samples.assign(static_cast<size_t>(frames) * kAudioChannels, 0.0F);
  for (size_t index = 0; index < chirp.size(); ++index) {
    const int64_t at = chirpAt + static_cast<int64_t>(index);
    if (at >= 0 && at < frames) {
      block.samples[static_cast<size_t>(at) * 2] = chirp[index];
      block.samples[static_cast<size_t>(at) * 2 + 1] = chirp[index];
    }
  }
  return block;
}

// One source's sound as a whole: silence with chirps at the given times; handed to the
// writer in blocks of 10 ms stamped with their times, as a source delivers it.
struct Signal {
  std::vector<int64_t> chirpsUs;
  std::vector<float> chirp = MakeChirp();

  AudioBlock Between(int64_t fromSample, int64_t toSample) const {
    AudioBlock block = Block(fromSample * 1000000 / kAudioSampleRate, toSample - fromSample);
    for (const int64_t chirpUs : chirpsUs) {
      const int64_t start = chirpUs * kAudioSampleRate / 1000000;
      for (size_t index = 0; index < chirp.size(); ++index) {
        const int64_t at = start + static_cast<int64_t>(index) - fromSample;
        if (at >= 0 && at < toSample - fromSample) {
          block.samples[static_cast<size_t>(at) * 2] = chirp[index];
          block.samples[static_cast<size_t>(at) * 2 + 1] = chirp[index];
        }
      }
    }
    return block;
  }
};

class AudioTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("veltrano-audio-writer-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Frames from slot `firstSlot` up to (not including) `endSlot`; each signal's blocks of
  // 10 ms follow the video 60 ms behind, as sound reaches the capture loop late.
  void Record(FfmpegMp4Writer& writer, int64_t firstSlot, int64_t endSlot,
              const std::vector<Signal>& signals,
              const std::function<void(int64_t)>& afterSlot = {}) {
    std::vector<int64_t> given(signals.size(), 0);
    constexpr int64_t kBlock = kAudioSampleRate / 100;
    for (int64_t n = firstSlot; n < endSlot; ++n) {
      ASSERT_TRUE(writer.WriteFrame(Frame(static_cast<int>(n)), SlotUs(n), SlotUs(1)));
      const int64_t dueSample =
          std::max<int64_t>(0, (SlotUs(n) - 60000) * kAudioSampleRate / 1000000);
      for (size_t track = 0; track < signals.size(); ++track) {
        while (given[track] + kBlock <= dueSample) {
          ASSERT_TRUE(
              writer.WriteAudio(static_cast<int32_t>(track),
                                signals[track].Between(given[track], given[track] + kBlock)));
          given[track] += kBlock;
        }
      }
      if (afterSlot) {
        afterSlot(n);
      }
    }
  }

  fs::path folder_;
};

TEST_F(AudioTrackTest, EachSourceGetsAnAacTrackAfterTheVideoWithItsSoundAtItsTime) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  ASSERT_TRUE(writer.SetAudioTrackCount(2));
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 1000000, error)) << error;
  // The video's first frame comes late (slot 3), as when the screen took a while to read;
  // the sound still runs from 0 and keeps its times.
  Signal microphone{{234567, 1500000}};
  Signal system{{700000, 2100000}};
  Record(writer, 3, 90, {microphone, system});
  std::vector<double> told;
  writer.SetFinishProgress([&told](double fraction) { told.push_back(fraction); });
  ASSERT_TRUE(writer.Close());
  ASSERT_FALSE(told.empty()) << "the rewrite of a file with sound tells its progress";
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(told.back(), 1.0);

  const std::vector<testing::StreamInfo> streams = ReadStreams(path);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].codec, "h264");
  for (size_t index = 1; index < 3; ++index) {
    EXPECT_EQ(streams[index].type, "audio") << index;
    EXPECT_EQ(streams[index].codec, "aac") << index;
    EXPECT_EQ(streams[index].sampleRate, 48000) << index;
    EXPECT_EQ(streams[index].channels, 2) << index;
  }

  const std::vector<Signal> signals{microphone, system};
  for (int track = 0; track < 2; ++track) {
    for (const int channel : {0, 1}) {
      const testing::DecodedSound sound = DecodeSound(path, 1 + track, channel);
      ASSERT_TRUE(sound.ok);
      // The sound runs to the video's end (3 s), padded with silence past what was given.
      EXPECT_NEAR(static_cast<double>(sound.EndUs()), 3000000.0, 25000.0) << track;
      for (const int64_t chirpUs : signals[static_cast<size_t>(track)].chirpsUs) {
        const auto found =
            FindPattern(sound.samples, signals[0].chirp, chirpUs - 100000, chirpUs + 100000);
        ASSERT_TRUE(found.has_value()) << "track " << track << " chirp at " << chirpUs;
        EXPECT_NEAR(static_cast<double>(*found), static_cast<double>(chirpUs),
                    static_cast<double>(kToleranceUs))
            << "track " << track << " channel " << channel;
      }
    }
  }
}

TEST_F(AudioTrackTest, GapsBecomeSilenceAndAnOverlapIsLeftOut) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  ASSERT_TRUE(writer.SetAudioTrackCount(1));
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 1000000, error)) << error;
  const std::vector<float> chirp = MakeChirp();
  const std::vector<float> noise = MakeChirp(50, 0.9F);
  for (int n = 0; n < 75; ++n) {
    ASSERT_TRUE(writer.WriteFrame(Frame(n), SlotUs(n), SlotUs(1)));
    if (n == 30) {
      // The source starts late: 0.5 s to 0.8 s, a chirp at 0.6 s.
      ASSERT_TRUE(writer.WriteAudio(0, Block(500000, 14400, chirp, 4800)));
    }
    if (n == 50) {
      // It lost 0.8 s to 1.2 s; then a block that starts 50 ms before what the track has
      // (1.2 s to 1.4 s, then one from 1.35 s) whose first 50 ms are loud and must not be
      // heard, its chirp right after them, at 1.4 s.
      ASSERT_TRUE(writer.WriteAudio(0, Block(1200000, 9600)));
      std::vector<float> both = noise;
      both.resize(2400, 0.0F);
      both.insert(both.end(), chirp.begin(), chirp.end());
      ASSERT_TRUE(writer.WriteAudio(0, Block(1350000, 14400, both, 0)));
    }
  }
  ASSERT_TRUE(writer.Close());

  const testing::DecodedSound sound = DecodeSound(path, 1);
  ASSERT_TRUE(sound.ok);
  EXPECT_LT(PeakBetween(sound.samples, 0, 480000), 0.01F) << "silence before the source";
  const auto first = FindPattern(sound.samples, chirp, 500000, 700000);
  ASSERT_TRUE(first.has_value());
  EXPECT_NEAR(static_cast<double>(*first), 600000.0, static_cast<double>(kToleranceUs));
  EXPECT_LT(PeakBetween(sound.samples, 830000, 1180000), 0.01F) << "silence for the lost part";
  EXPECT_LT(PeakBetween(sound.samples, 1230000, 1390000), 0.05F)
      << "the overlapping start of the later block was left out";
  const auto second = FindPattern(sound.samples, chirp, 1350000, 1550000);
  ASSERT_TRUE(second.has_value());
  EXPECT_NEAR(static_cast<double>(*second), 1400000.0, static_cast<double>(kToleranceUs));
  EXPECT_NEAR(static_cast<double>(sound.EndUs()), 2500000.0, 25000.0)
      << "silence from the source's end to the video's";
}

TEST_F(AudioTrackTest, WhileRecordingTheFileOnDiskHasTheSoundUpToItsLastFragment) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  ASSERT_TRUE(writer.SetAudioTrackCount(2));
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 1000000, error)) << error;
  Signal microphone{{250000, 1250000, 2250000, 3250000}};
  Signal system{{400000, 3400000}};
  fs::path snapshot = folder_ / "killed.mp4";
  Record(writer, 0, 150, {microphone, system}, [&](int64_t n) {
    if (n == 134) {  // 4.5 s: as a process killed here leaves it
      fs::copy_file(path, snapshot);
    }
  });
  ASSERT_TRUE(writer.Close());

  const std::vector<testing::StreamInfo> streams = ReadStreams(snapshot);
  ASSERT_EQ(streams.size(), 3u);
  const std::vector<testing::ShownPicture> pictures = testing::DecodePictureLuma(snapshot, 8);
  ASSERT_FALSE(pictures.empty());
  const int64_t videoEndUs = pictures.back().timeUs + SlotUs(1);
  EXPECT_GE(videoEndUs, 2500000) << "the video plays up to its last fragment";
  for (int track = 0; track < 2; ++track) {
    const testing::DecodedSound sound = DecodeSound(snapshot, 1 + track);
    ASSERT_TRUE(sound.ok);
    // The sound of the video's last second on disk is in the same fragment, as far as it had
    // reached the writer when the fragment was cut: it comes 60 ms behind the video here,
    // and the encoder holds two frames (43 ms) of it, delivered a frame (21 ms) at a time.
    EXPECT_GE(sound.EndUs(), videoEndUs - 150000) << "track " << track;
    const Signal& signal = track == 0 ? microphone : system;
    for (const int64_t chirpUs : signal.chirpsUs) {
      if (chirpUs + 100000 > sound.EndUs()) {
        continue;
      }
      const auto found =
          FindPattern(sound.samples, signal.chirp, chirpUs - 100000, chirpUs + 100000);
      ASSERT_TRUE(found.has_value()) << "track " << track << " chirp at " << chirpUs;
      EXPECT_NEAR(static_cast<double>(*found), static_cast<double>(chirpUs),
                  static_cast<double>(kToleranceUs));
    }
  }
}

// The file may grow to a limit only, as on a full disk: cut back to its whole fragments, it
// keeps the sound of every track beside the video it keeps.
TEST_F(AudioTrackTest, AFullDiskKeepsTheSoundOfTheWholeFragments) {
  const fs::path path = folder_ / "full.mp4";
  FfmpegMp4Writer writer;
  ASSERT_TRUE(writer.SetAudioTrackCount(2));
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 1000000, error)) << error;
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 1000 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Signal microphone{{250000, 1250000, 2250000}};
  Signal system{{500000, 1500000}};
  // As the capture loop gives them, up to the write the file refuses.
  const std::vector<Signal> signals{microphone, system};
  int64_t given = 0;
  constexpr int64_t kBlock = kAudioSampleRate / 100;
  // Noise keeps the encoder at its bit rate, about 125 kB a second.
  uint32_t seed = 7;
  for (int64_t n = 0; n < 600 && !writer.FileFailed(); ++n) {
    std::vector<uint8_t> frame = Frame(static_cast<int>(n));
    for (uint8_t& byte : frame) {
      seed = seed * 1664525U + 1013904223U;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    writer.WriteFrame(frame, SlotUs(n), SlotUs(1));
    const int64_t dueSample =
        std::max<int64_t>(0, (SlotUs(n) - 60000) * kAudioSampleRate / 1000000);
    for (; given + kBlock <= dueSample && !writer.FileFailed(); given += kBlock) {
      for (int32_t track = 0; track < 2; ++track) {
        writer.WriteAudio(track,
                          signals[static_cast<size_t>(track)].Between(given, given + kBlock));
      }
    }
  }
  const bool fileFailed = writer.FileFailed();
  const bool closed = writer.Close();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  ASSERT_TRUE(fileFailed);
  EXPECT_FALSE(closed);
  const int64_t keptEndUs = writer.KeptEndUs();
  ASSERT_GE(keptEndUs, 2000000);

  ASSERT_EQ(ReadStreams(path).size(), 3u);
  for (int track = 0; track < 2; ++track) {
    const testing::DecodedSound sound = DecodeSound(path, 1 + track);
    ASSERT_TRUE(sound.ok);
    EXPECT_GE(sound.EndUs(), keptEndUs - 150000) << "track " << track;
    const Signal& signal = track == 0 ? microphone : system;
    for (const int64_t chirpUs : signal.chirpsUs) {
      if (chirpUs + 100000 > sound.EndUs()) {
        continue;
      }
      const auto found =
          FindPattern(sound.samples, signal.chirp, chirpUs - 100000, chirpUs + 100000);
      ASSERT_TRUE(found.has_value()) << "track " << track << " chirp at " << chirpUs;
      EXPECT_NEAR(static_cast<double>(*found), static_cast<double>(chirpUs),
                  static_cast<double>(kToleranceUs));
    }
  }
}

TEST_F(AudioTrackTest, RefusesWhatItCannotPlace) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  EXPECT_FALSE(writer.WriteAudio(0, Block(0, 480))) << "not open";
  EXPECT_FALSE(writer.SetAudioTrackCount(-1));
  EXPECT_FALSE(writer.SetAudioTrackCount(9));
  ASSERT_TRUE(writer.SetAudioTrackCount(1));
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 1000000, error)) << error;
  EXPECT_FALSE(writer.SetAudioTrackCount(2)) << "the tracks are fixed once the file is open";
  EXPECT_FALSE(writer.WriteAudio(1, Block(0, 480))) << "no such track";
  EXPECT_FALSE(writer.WriteAudio(-1, Block(0, 480)));
  AudioBlock odd;
  odd.samples.assign(3, 0.0F);
  EXPECT_FALSE(writer.WriteAudio(0, odd)) << "half a stereo frame";
  ASSERT_TRUE(writer.WriteFrame(Frame(0), 0, SlotUs(1)));
  EXPECT_TRUE(writer.WriteAudio(0, Block(0, 480)));
  ASSERT_TRUE(writer.Close());
  EXPECT_FALSE(writer.WriteAudio(0, Block(10000, 480))) << "closed";
  EXPECT_EQ(ReadStreams(path).size(), 2u);
}

TEST_F(AudioTrackTest, WithoutSoundTheFileHasTheVideoAlone) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  ASSERT_TRUE(writer.SetAudioTrackCount(0));
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, kHeight, kFps, 1000000, error)) << error;
  for (int n = 0; n < 10; ++n) {
    ASSERT_TRUE(writer.WriteFrame(Frame(n), SlotUs(n), SlotUs(1)));
  }
  EXPECT_FALSE(writer.WriteAudio(0, Block(0, 480)));
  ASSERT_TRUE(writer.Close());
  const std::vector<testing::StreamInfo> streams = ReadStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].type, "video");
}

}  // namespace
}  // namespace veltrano::capture
