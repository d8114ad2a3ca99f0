// The MP4 reading and rewriting against the real FFmpeg, x264 and libyuv: a short H.264
// recording is written fragmented, as the recorder writes it (BGRX frames turned into I420 by
// libyuv, encoded by libx264, a fragment cut each second), then read back, measured and
// rewritten. The same test runs on Linux against Debian's libraries and on Windows (under
// Wine) against the ones cross-built from Debian's sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "media/mp4_file.h"
#include "tests/media/mp4_read_back.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <libyuv/convert_from_argb.h>

namespace veltrano::media {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRate = 10;
constexpr int kSeconds = 3;
constexpr int kFrames = kRate * kSeconds;
constexpr int64_t kMicroseconds = 1000000;
constexpr int kNoiseRows = 32;

using namespace read_back;

// The colour every frame is painted.
constexpr Colour kPaint{200, 40, 90};

class TempFolder {
 public:
  TempFolder() {
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      path_ = base /
              ("veltrano-mp4-test-" + std::to_string(std::rand()) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) {
        break;
      }
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `frames` frames of kPaint at kRate, fragmented the way the recorder does: an empty
// first index, then a fragment each second, each holding its own offsets. False on any fault.
bool WriteFragmented(const std::filesystem::path& path, int frames) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
  if (codec == nullptr || mp4 == nullptr) {
    ADD_FAILURE() << "libx264 or the MP4 muxer is not built in";
    return false;
  }
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, mp4, nullptr, nullptr) < 0) {
    return false;
  }
  AVStream* stream = avformat_new_stream(format, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = stream != nullptr && encoder != nullptr && picture != nullptr && packet != nullptr;
  if (ok) {
    encoder->width = kWidth;
    encoder->height = kHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, kRate};
    encoder->framerate = AVRational{kRate, 1};
    encoder->gop_size = kRate;
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    ok = avcodec_open2(encoder, codec, &options) >= 0 &&
         avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    av_dict_free(&options);
  }
  if (ok) {
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    ok = av_frame_get_buffer(picture, 0) >= 0 &&
         avio_open(&format->pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE) >= 0;
  }
  if (ok) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    ok = avformat_write_header(format, &options) >= 0;
    av_dict_free(&options);
  }
  std::vector<uint8_t> bgrx(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < bgrx.size(); i += 4) {
    bgrx[i] = static_cast<uint8_t>(kPaint.b);
    bgrx[i + 1] = static_cast<uint8_t>(kPaint.g);
    bgrx[i + 2] = static_cast<uint8_t>(kPaint.r);
    bgrx[i + 3] = 0;
  }
  const auto drain = [&] {
    for (;;) {
      const int received = avcodec_receive_packet(encoder, packet);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
        return true;
      }
      if (received < 0) {
        return false;
      }
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) {
        return false;
      }
    }
  };
  uint32_t noise = 12345;
  for (int i = 0; ok && i < frames; ++i) {
    // Noise in the top rows gives every frame bytes of its own; the rest stays kPaint.
    for (size_t at = 0; at < static_cast<size_t>(kWidth) * kNoiseRows * 4; ++at) {
      noise = noise * 1664525u + 1013904223u;
      bgrx[at] = static_cast<uint8_t>(noise >> 24);
    }
    ok = av_frame_make_writable(picture) >= 0 &&
         libyuv::ARGBToI420(bgrx.data(), kWidth * 4, picture->data[0], picture->linesize[0],
                            picture->data[1], picture->linesize[1], picture->data[2],
                            picture->linesize[2], kWidth, kHeight) == 0;
    picture->pts = i;
    ok = ok && avcodec_send_frame(encoder, picture) >= 0 && drain();
    // A fragment closes after each whole second of frames.
    if (ok && (i + 1) % kRate == 0) {
      ok = av_interleaved_write_frame(format, nullptr) >= 0 && av_write_frame(format, nullptr) >= 0;
    }
  }
  ok = ok && avcodec_send_frame(encoder, nullptr) >= 0 && drain() && av_write_trailer(format) >= 0;
  if (format != nullptr && format->pb != nullptr) {
    ok = avio_closep(&format->pb) >= 0 && ok;
  }
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&encoder);
  avformat_free_context(format);
  return ok;
}

class Mp4FileTest : public testing::Test {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_ERROR);
    // A name outside any code page but UTF-8's: Windows must open it by its wide name.
    fragmented_ = folder_.path() / u8"录制 1.mp4";
    const auto written = folder_.path() / "written.mp4";
    ASSERT_TRUE(WriteFragmented(written, kFrames));
    std::filesystem::rename(written, fragmented_);
  }

  TempFolder folder_;
  std::filesystem::path fragmented_;
};

TEST_F(Mp4FileTest, FragmentedRecordingReadsBackWhole) {
  const auto boxes = TopLevelBoxes(fragmented_);
  EXPECT_EQ(Count(boxes, "moof"), kSeconds) << "one fragment per second";
  const auto back = Read(fragmented_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, kWidth);
  EXPECT_EQ(back->height, kHeight);
  EXPECT_EQ(av_cmp_q(back->rate, AVRational{kRate, 1}), 0)
      << back->rate.num << "/" << back->rate.den;
  EXPECT_EQ(back->packets, kFrames);
  EXPECT_EQ(back->frames, kFrames);
  EXPECT_EQ(back->endUs, kSeconds * kMicroseconds);
  // The colour survives libyuv's conversion and the encoder (H.264 is lossy: a few steps).
  EXPECT_NEAR(back->centre[0], ExpectedY(kPaint), 3);
  EXPECT_NEAR(back->centre[1], ExpectedU(kPaint), 3);
  EXPECT_NEAR(back->centre[2], ExpectedV(kPaint), 3);
}

TEST_F(Mp4FileTest, PlayableEndIsTheLastFramesEnd) {
  EXPECT_EQ(PlayableEndUs(fragmented_), kSeconds * kMicroseconds);
}

TEST_F(Mp4FileTest, RewriteMakesOneIndexAfterTheSamples) {
  const auto indexed = folder_.path() / u8"录制 1 indexed.mp4";
  std::vector<double> progress;
  ASSERT_TRUE(RewriteIndexed(fragmented_, indexed, 0, kRate * 1000, Mp4Tail::mustBeWhole,
                             std::nullopt, [&](double share) { progress.push_back(share); }));
  const auto boxes = TopLevelBoxes(indexed);
  EXPECT_EQ(Count(boxes, "moof"), 0);
  ASSERT_EQ(Count(boxes, "moov"), 1);
  ASSERT_EQ(Count(boxes, "mdat"), 1);
  EXPECT_GT(IndexOf(boxes, "moov"), IndexOf(boxes, "mdat"));
  const auto back = Read(indexed);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->frames, kFrames);
  EXPECT_EQ(back->width, kWidth);
  EXPECT_EQ(back->height, kHeight);
  EXPECT_EQ(back->endUs, kSeconds * kMicroseconds);
  EXPECT_EQ(PlayableEndUs(indexed), kSeconds * kMicroseconds);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(Mp4FileTest, RewriteLeavesOutWhatComesAfterTheEnd) {
  const auto indexed = folder_.path() / "cut.mp4";
  ASSERT_TRUE(RewriteIndexed(fragmented_, indexed, 0, kRate * 1000, Mp4Tail::mustBeWhole,
                             2 * kMicroseconds));
  const auto back = Read(indexed);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->frames, 2 * kRate);
  EXPECT_EQ(back->endUs, 2 * kMicroseconds);
}

// A recording a crash cut in the middle of its last fragment.
TEST_F(Mp4FileTest, CrashCutRecordingKeepsItsWholeFragments) {
  const auto cut = folder_.path() / u8"录制 cut.mp4";
  std::filesystem::copy_file(fragmented_, cut);
  // The last fragment holds a second of frames; the second half of its samples' bytes go,
  // and with them what the closing wrote after it.
  const auto boxes = TopLevelBoxes(fragmented_);
  const auto lastSamples =
      std::find_if(boxes.rbegin(), boxes.rend(), [](const Box& box) { return box.type == "mdat"; });
  ASSERT_NE(lastSamples, boxes.rend());
  const uint64_t cutAt = lastSamples->offset + lastSamples->size / 2;
  std::filesystem::resize_file(cut, cutAt);
  // The packets whose bytes are all still there, the first of them in the cut fragment.
  const auto original = Read(fragmented_);
  ASSERT_TRUE(original.has_value());
  const auto whole = static_cast<int>(
      std::count_if(original->packetEnds.begin(), original->packetEnds.end(),
                    [&](int64_t end) { return end <= static_cast<int64_t>(cutAt); }));
  ASSERT_GT(whole, (kSeconds - 1) * kRate);
  ASSERT_LT(whole, kFrames);

  EXPECT_EQ(PlayableEndUs(cut), (kSeconds - 1) * kMicroseconds);

  const auto strict = folder_.path() / "strict.mp4";
  EXPECT_FALSE(RewriteIndexed(cut, strict, 0, kRate * 1000, Mp4Tail::mustBeWhole));
  EXPECT_FALSE(std::filesystem::exists(strict)) << "a failed rewrite leaves no file";

  const auto kept = folder_.path() / "kept.mp4";
  ASSERT_TRUE(RewriteIndexed(cut, kept, 0, kRate * 1000, Mp4Tail::cutAtFirstFault));
  const auto back = Read(kept);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->packets, whole);
  EXPECT_EQ(back->frames, whole);
  EXPECT_EQ(back->endUs, whole * kMicroseconds / kRate);
}

TEST(Mp4FileBadInputTest, NotAVideoIsRefused) {
  TempFolder folder;
  const auto missing = folder.path() / "missing.mp4";
  const auto text = folder.path() / "text.mp4";
  std::ofstream(text) << "not a video at all";
  for (const auto& path : {missing, text}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_FALSE(PlayableEndUs(path).has_value());
    const auto out = folder.path() / "out.mp4";
    EXPECT_FALSE(RewriteIndexed(path, out, 0, 1000, Mp4Tail::cutAtFirstFault));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace veltrano::media
