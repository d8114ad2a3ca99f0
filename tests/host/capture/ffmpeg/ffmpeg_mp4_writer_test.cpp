// The MP4 writer against the real FFmpeg: files are read back with ffprobe (what a player
// sees of the container) and decoded with libavcodec (what the frames hold).
#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace veltrano::capture {
namespace {

namespace fs = std::filesystem;

constexpr char kCreateFailed[] = "无法创建 MP4 写入器 (avio_open)";
constexpr char kStreamFailed[] = "无法配置 H.264 视频输出流";

// ---- Helpers -------------------------------------------------------------------------

// Runs a program without a shell and returns what it printed; exitCode -1 when it could
// not be started.
struct ProgramOutput {
  int exitCode = -1;
  std::string text;
};

ProgramOutput RunProgram(const std::vector<std::string>& argv) {
  ProgramOutput output;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return output;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  char chunk[4096];
  ssize_t count = 0;
  while ((count = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
    output.text.append(chunk, static_cast<size_t>(count));
  }
  close(pipeEnds[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    output.exitCode = WEXITSTATUS(status);
  }
  return output;
}

using Fields = std::map<std::string, std::string>;

// What ffprobe reports of a file: its streams and, in presentation order, its frames.
struct Probe {
  bool ok = false;
  std::vector<Fields> streams;
  std::vector<Fields> frames;
};

Probe ProbeFile(const fs::path& path) {
  const ProgramOutput output =
      RunProgram({"ffprobe", "-v", "error", "-show_entries",
                  "stream=index,codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
                  "sample_aspect_ratio,time_base,pix_fmt,color_space:frame=pts,pkt_duration",
                  "-show_frames", "-of", "compact=p=1:nk=0", path.string()});
  Probe probe;
  probe.ok = output.exitCode == 0;
  std::istringstream lines(output.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream parts(line);
    std::string section;
    std::getline(parts, section, '|');
    Fields fields;
    std::string part;
    while (std::getline(parts, part, '|')) {
      const size_t equals = part.find('=');
      if (equals != std::string::npos) {
        fields[part.substr(0, equals)] = part.substr(equals + 1);
      }
    }
    if (section == "stream") {
      probe.streams.push_back(fields);
    } else if (section == "frame") {
      probe.frames.push_back(fields);
    }
  }
  std::sort(probe.frames.begin(), probe.frames.end(), [](const Fields& a, const Fields& b) {
    return std::stoll(a.at("pts")) < std::stoll(b.at("pts"));
  });
  return probe;
}

struct Ratio {
  int64_t num = 0;
  int64_t den = 1;
};

Ratio ParseRatio(const std::string& text) {
  Ratio ratio;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    return ratio;
  }
  ratio.num = std::stoll(text.substr(0, slash));
  ratio.den = std::stoll(text.substr(slash + 1));
  return ratio;
}

// A frame whose left half is one grey level and whose right half carries a moving bar,
// so every frame differs from the one before and its level tells which frame it is.
std::vector<uint8_t> MakeFrame(int width, int height, int grey, int index) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &frame[(static_cast<size_t>(y) * width + x) * 4];
      uint8_t value = static_cast<uint8_t>(grey);
      if (x >= width / 2) {
        value = ((x + index * 7) / 16) % 2 == 0 ? 230 : 40;
      }
      pixel[0] = value;
      pixel[1] = value;
      pixel[2] = value;
      pixel[3] = 0;
    }
  }
  return frame;
}

// Grey level of the left half of frame n: steps far enough apart to survive the encoder.
int GreyOf(int n) {
  return 30 + (n * 40) % 200;
}

// Luma of the decoded frames at one point, in presentation order.
std::vector<int> DecodeLumaAt(const fs::path& path, int x, int y) {
  std::vector<int> luma;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    return luma;
  }
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = nullptr;
  if (streamIndex >= 0 && codec != nullptr) {
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[streamIndex]->codecpar);
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
      avcodec_free_context(&decoder);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&]() {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      luma.push_back(frame->data[0][y * frame->linesize[0] + x]);
      av_frame_unref(frame);
    }
  };
  while (decoder != nullptr && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == streamIndex) {
      avcodec_send_packet(decoder, packet);
      take();
    }
    av_packet_unref(packet);
  }
  if (decoder != nullptr) {
    avcodec_send_packet(decoder, nullptr);
    take();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return luma;
}

// Limited-range luma of a grey level, as a player expects it.
int LumaOfGrey(int grey) {
  return 16 + (grey * 219 + 127) / 255;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ =
        fs::temp_directory_path() / ("veltrano-writer-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
};

// Slot n's time at `fps`, truncated to whole microseconds as a pacing loop computes it.
int64_t SlotUs(int64_t n, int fps) {
  return n * 1000000 / fps;
}

// Presentation time of a probed frame as an exact fraction of a second, compared with
// `num` / `den` seconds without rounding.
::testing::AssertionResult FrameAt(const Fields& frame, const Ratio& timeBase, int64_t num,
                                   int64_t den) {
  const int64_t pts = std::stoll(frame.at("pts"));
  if (pts * timeBase.num * den == num * timeBase.den) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pts " << pts << " x " << timeBase.num << "/"
                                       << timeBase.den << " s is not " << num << "/" << den << " s";
}

// ---- The file ------------------------------------------------------------------------

TEST_F(WriterTest, TwoSecondsAt60FpsGiveAnH264TrackWithEveryFrameOnItsSlot) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 1920, 1080, 60, 14000000, error)) << error;
  EXPECT_TRUE(error.empty());
  for (int n = 0; n < 120; ++n) {
    ASSERT_TRUE(
        writer.WriteFrame(MakeFrame(1920, 1080, GreyOf(n), n), SlotUs(n, 60), SlotUs(1, 60)))
        << n;
  }
  ASSERT_TRUE(writer.Close());

  const Probe probe = ProbeFile(path);
  ASSERT_TRUE(probe.ok);
  ASSERT_EQ(probe.streams.size(), 1u) << "a video track and nothing else";
  const Fields& stream = probe.streams[0];
  EXPECT_EQ(stream.at("codec_type"), "video");
  EXPECT_EQ(stream.at("codec_name"), "h264");
  EXPECT_EQ(stream.at("width"), "1920");
  EXPECT_EQ(stream.at("height"), "1080");
  EXPECT_EQ(stream.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(stream.at("r_frame_rate"), "60/1");
  EXPECT_EQ(stream.at("avg_frame_rate"), "60/1");
  EXPECT_EQ(stream.at("sample_aspect_ratio"), "1:1");
  EXPECT_EQ(stream.at("color_space"), "smpte170m");

  const Ratio timeBase = ParseRatio(stream.at("time_base"));
  ASSERT_EQ(probe.frames.size(), 120u);
  for (int n = 0; n < 120; ++n) {
    EXPECT_TRUE(FrameAt(probe.frames[n], timeBase, n, 60)) << "frame " << n;
  }
  EXPECT_TRUE(FrameAt(Fields{{"pts", probe.frames[119].at("pkt_duration")}}, timeBase, 1, 60))
      << "the last frame lasts one slot";

  // The frames are the ones given, in the order given.
  const std::vector<int> luma = DecodeLumaAt(path, 100, 500);
  ASSERT_EQ(luma.size(), 120u);
  for (int n = 0; n < 120; ++n) {
    EXPECT_NEAR(luma[n], LumaOfGrey(GreyOf(n)), 4) << "frame " << n;
  }
}

// The top-level boxes of an MP4 file, in file order; "short" for one that runs past the end.
std::vector<std::string> TopLevelBoxes(const fs::path& path) {
  std::vector<std::string> boxes;
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  const uint64_t length = static_cast<uint64_t>(file.tellg());
  uint64_t at = 0;
  while (at + 8 <= length) {
    unsigned char head[16] = {};
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(head), 16);
    uint64_t size =
        (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) {
        size = (size << 8) | head[i];
      }
    }
    if (size < 8 || at + size > length) {
      boxes.push_back("short");
      break;
    }
    boxes.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
    at += size;
  }
  return boxes;
}

// The frames of the writer's MP4 still being written, as a killed process would leave it: a
// copy of the bytes on disk at that moment.
fs::path SnapshotOf(const fs::path& path) {
  fs::path copy = path;
  copy += ".snapshot.mp4";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  return copy;
}

TEST_F(WriterTest, WhileRecordingTheFileOnDiskPlaysUpToAtMostTwoSecondsBeforeTheLastFrame) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 30, 2000000, error)) << error;
  // Looked at after 0.5 s, 1.5 s ... 5.5 s of video.
  for (int n = 0; n < 180; ++n) {
    ASSERT_TRUE(writer.WriteFrame(MakeFrame(320, 240, GreyOf(n), n), SlotUs(n, 30), SlotUs(1, 30)));
    if (n % 30 != 14) {
      continue;
    }
    const fs::path copy = SnapshotOf(path);
    const Probe probe = ProbeFile(copy);
    ASSERT_TRUE(probe.ok) << "after frame " << n;
    // Every frame up to two seconds before the last one written plays, at its slot.
    const int written = n + 1;
    EXPECT_GE(static_cast<int>(probe.frames.size()), written - 60) << "after frame " << n;
    ASSERT_FALSE(probe.frames.empty() && written > 60) << "after frame " << n;
    const Ratio timeBase = ParseRatio(probe.streams.at(0).at("time_base"));
    for (size_t i = 0; i < probe.frames.size(); ++i) {
      EXPECT_TRUE(FrameAt(probe.frames[i], timeBase, static_cast<int64_t>(i), 30))
          << "frame " << i << " after frame " << n;
    }
    const std::vector<int> luma = DecodeLumaAt(copy, 40, 120);
    ASSERT_EQ(luma.size(), probe.frames.size());
    for (size_t i = 0; i < luma.size(); ++i) {
      EXPECT_NEAR(luma[i], LumaOfGrey(GreyOf(static_cast<int>(i))), 4) << "frame " << i;
    }
  }
  ASSERT_TRUE(writer.Close());
}

TEST_F(WriterTest, AStoppedRecordingIsAnOrdinaryMp4WithOneIndex) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 30, 2000000, error)) << error;
  for (int n = 0; n < 75; ++n) {
    ASSERT_TRUE(writer.WriteFrame(MakeFrame(320, 240, GreyOf(n), n), SlotUs(n, 30), SlotUs(1, 30)));
  }
  ASSERT_TRUE(writer.Close());
  const std::vector<std::string> boxes = TopLevelBoxes(path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "ftyp");
  EXPECT_EQ(boxes.back(), "moov") << "one pass: the index follows the samples";
  for (const std::string& box : boxes) {
    EXPECT_NE(box, "moof");
    EXPECT_NE(box, "short");
  }
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
  EXPECT_EQ(ProbeFile(path).frames.size(), 75u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
      << "nothing of the rewrite is left beside the file";
}

TEST_F(WriterTest, ClosingTellsHowFarTheRewriteHasComeUpToTheWhole) {
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 30, 2000000, error)) << error;
  for (int n = 0; n < 75; ++n) {
    ASSERT_TRUE(writer.WriteFrame(MakeFrame(320, 240, GreyOf(n), n), SlotUs(n, 30), SlotUs(1, 30)));
  }
  std::vector<double> told;
  writer.SetFinishProgress([&told](double fraction) { told.push_back(fraction); });
  ASSERT_TRUE(writer.Close());
  ASSERT_GE(told.size(), 10u) << "a rewrite of many fragments told next to nothing";
  EXPECT_LT(told.front(), 0.1);
  EXPECT_GT(told[told.size() - 2], 0.9) << "the last sample lies near the end of the file";
  EXPECT_EQ(told.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(std::count(told.begin(), told.end(), 1.0), 1) << "the end is told once";
}

// The file may grow to a limit only, as on a full disk. The writer says so at the first frame
// that does not reach it; the file is cut back to its whole fragments, which play, and the
// writer names where they end.
TEST_F(WriterTest, AFullDiskLeavesTheWholeSecondsThatReachedIt) {
  const fs::path path = folder_ / "full.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 30, 2000000, error)) << error;

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 600 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  // Noise in the right quarter keeps the encoder at its bit rate, about 250 kB a second.
  uint32_t seed = 7;
  int refusedAt = -1;
  for (int n = 0; n < 600 && refusedAt < 0; ++n) {
    std::vector<uint8_t> frame = MakeFrame(320, 240, GreyOf(n), n);
    for (int y = 0; y < 240; ++y) {
      for (int x = 240; x < 320; ++x) {
        seed = seed * 1664525u + 1013904223u;
        frame[(static_cast<size_t>(y) * 320 + x) * 4 + 1] = static_cast<uint8_t>(seed >> 24);
      }
    }
    if (!writer.WriteFrame(frame, SlotUs(n, 30), SlotUs(1, 30))) {
      refusedAt = n;
    }
  }
  const bool fileFailed = writer.FileFailed();
  const bool closed = writer.Close();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);

  ASSERT_GT(refusedAt, 30) << "a full disk is said at the frame that did not fit";
  EXPECT_TRUE(fileFailed);
  EXPECT_FALSE(closed);
  const int64_t keptEndUs = writer.KeptEndUs();
  ASSERT_GT(keptEndUs, 0);
  EXPECT_EQ(keptEndUs % 1000000, 0) << "fragments are whole seconds: " << keptEndUs;
  EXPECT_LE(keptEndUs, SlotUs(refusedAt, 30));
  EXPECT_GE(keptEndUs, SlotUs(refusedAt, 30) - 2000000);

  const Probe probe = ProbeFile(path);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(static_cast<int64_t>(probe.frames.size()), keptEndUs * 30 / 1000000);
  for (const std::string& box : TopLevelBoxes(path)) {
    EXPECT_NE(box, "short") << "no fragment is cut in the middle";
  }
  const std::vector<int> luma = DecodeLumaAt(path, 40, 120);
  ASSERT_EQ(luma.size(), probe.frames.size());
  for (size_t i = 0; i < luma.size(); ++i) {
    EXPECT_NEAR(luma[i], LumaOfGrey(GreyOf(static_cast<int>(i))), 4) << "frame " << i;
  }
}

TEST_F(WriterTest, ColoursAreConvertedWithTheMatrixTheFileDeclares) {
  // Pure red has a luma of 63 under BT.709 and 82 under BT.601.
  const fs::path path = folder_ / "red.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 30, 4000000, error)) << error;
  std::vector<uint8_t> red(320 * 240 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i + 2] = 255;
  }
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(writer.WriteFrame(red, SlotUs(n, 30), SlotUs(1, 30)));
  }
  ASSERT_TRUE(writer.Close());
  const std::vector<int> luma = DecodeLumaAt(path, 160, 120);
  ASSERT_EQ(luma.size(), 5u);
  EXPECT_NEAR(luma[0], 82, 3);
}

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// What a player gets back: the stream's colour tags and the last frame turned into RGB by
// FFmpeg with the matrix and range those tags name.
struct DecodedPicture {
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rgb24, stride width * 3

  Rgb MeanAround(int centreX, int centreY, int radius) const {
    int64_t sums[3] = {0, 0, 0};
    int count = 0;
    for (int y = centreY - radius; y < centreY + radius; ++y) {
      for (int x = centreX - radius; x < centreX + radius; ++x) {
        const uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        for (int c = 0; c < 3; ++c) {
          sums[c] += pixel[c];
        }
        ++count;
      }
    }
    return Rgb{static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count),
               static_cast<int>(sums[2] / count)};
  }
};

DecodedPicture DecodeLastPictureAsRgb(const fs::path& path) {
  DecodedPicture picture;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    return picture;
  }
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = nullptr;
  if (streamIndex >= 0 && codec != nullptr) {
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    picture.colorspace = parameters->color_space;
    picture.range = parameters->color_range;
    picture.primaries = parameters->color_primaries;
    picture.transfer = parameters->color_trc;
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
      avcodec_free_context(&decoder);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* last = av_frame_alloc();
  auto take = [&]() {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      av_frame_unref(last);
      av_frame_move_ref(last, frame);
    }
  };
  while (decoder != nullptr && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == streamIndex) {
      avcodec_send_packet(decoder, packet);
      take();
    }
    av_packet_unref(packet);
  }
  if (decoder != nullptr) {
    avcodec_send_packet(decoder, nullptr);
    take();
  }
  if (last->width > 0) {
    picture.width = last->width;
    picture.height = last->height;
    picture.rgb.resize(static_cast<size_t>(last->width) * last->height * 3);
    SwsContext* converter =
        sws_getContext(last->width, last->height, static_cast<AVPixelFormat>(last->format),
                       last->width, last->height, AV_PIX_FMT_RGB24,
                       SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                       nullptr);
    // The matrix and range come from the stream, as a player takes them.
    const int* matrix = sws_getCoefficients(picture.colorspace);
    sws_setColorspaceDetails(converter, matrix, picture.range == AVCOL_RANGE_JPEG ? 1 : 0,
                             matrix, 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[1] = {picture.rgb.data()};
    const int strides[1] = {last->width * 3};
    sws_scale(converter, last->data, last->linesize, 0, last->height, planes, strides);
    sws_freeContext(converter);
  }
  av_frame_free(&last);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return picture;
}

TEST_F(WriterTest, PatchesOfKnownColourComeBackFromTheDecoderAsTheyWereOnScreen) {
  // Saturated primaries and secondaries (where a wrong matrix shows most), greys across the
  // range (where a wrong range shows most: black and white clip or wash out) and the
  // muted colours of ordinary windows.
  const std::vector<Rgb> patches = {
      {0, 0, 0},       {255, 255, 255}, {128, 128, 128}, {32, 32, 32},
      {224, 224, 224}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},
      {0, 255, 255},   {255, 0, 255},   {255, 255, 0},   {255, 128, 0},
      {30, 90, 200},   {230, 180, 150}, {60, 120, 60},   {240, 240, 245},
  };
  constexpr int kColumns = 4;
  constexpr int kPatchSide = 96;
  constexpr int kWidth = kColumns * kPatchSide;
  const int height = static_cast<int>(patches.size() / kColumns) * kPatchSide;
  std::vector<uint8_t> screen(static_cast<size_t>(kWidth) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgb& colour = patches[(y / kPatchSide) * kColumns + x / kPatchSide];
      uint8_t* pixel = &screen[(static_cast<size_t>(y) * kWidth + x) * 4];
      pixel[0] = static_cast<uint8_t>(colour.blue);
      pixel[1] = static_cast<uint8_t>(colour.green);
      pixel[2] = static_cast<uint8_t>(colour.red);
      pixel[3] = 0;
    }
  }

  const fs::path path = folder_ / "patches.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, kWidth, height, 30, 8000000, error)) << error;
  ASSERT_TRUE(writer.WriteFrame(screen, SlotUs(0, 30), SlotUs(1, 30)));
  for (int n = 1; n < 6; ++n) {
    ASSERT_TRUE(writer.RepeatFrame(screen, SlotUs(n, 30), SlotUs(1, 30)));
  }
  ASSERT_TRUE(writer.Close());

  const DecodedPicture picture = DecodeLastPictureAsRgb(path);
  EXPECT_EQ(picture.colorspace, AVCOL_SPC_SMPTE170M);
  EXPECT_EQ(picture.range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(picture.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(picture.transfer, AVCOL_TRC_BT709);
  ASSERT_EQ(picture.width, kWidth);
  ASSERT_EQ(picture.height, height);
  // Eight-bit limited range loses a little of each channel on the way and back.
  constexpr int kTolerance = 6;
  for (size_t i = 0; i < patches.size(); ++i) {
    const int column = static_cast<int>(i) % kColumns;
    const int row = static_cast<int>(i) / kColumns;
    const Rgb decoded = picture.MeanAround(column * kPatchSide + kPatchSide / 2,
                                           row * kPatchSide + kPatchSide / 2, 16);
    const Rgb& source = patches[i];
    EXPECT_NEAR(decoded.red, source.red, kTolerance) << "patch " << i;
    EXPECT_NEAR(decoded.green, source.green, kTolerance) << "patch " << i;
    EXPECT_NEAR(decoded.blue, source.blue, kTolerance) << "patch " << i;
  }
}

TEST_F(WriterTest, KeepsToTheAverageBitRateItIsGiven) {
  // Changing detail everywhere would take many megabytes per second at the encoder's own
  // quality target; held to 1 Mbit/s, three seconds stay near 375 kB.
  const fs::path path = folder_ / "rate.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 640, 360, 30, 1000000, error)) << error;
  uint32_t seed = 12345;
  std::vector<uint8_t> frame(640 * 360 * 4);
  for (int n = 0; n < 90; ++n) {
    for (uint8_t& byte : frame) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    ASSERT_TRUE(writer.WriteFrame(frame, SlotUs(n, 30), SlotUs(1, 30)));
  }
  ASSERT_TRUE(writer.Close());
  const auto bytes = fs::file_size(path);
  EXPECT_LT(bytes, 375000u * 2) << "far above 1 Mbit/s";
  EXPECT_GT(bytes, 375000u / 3) << "far below 1 Mbit/s";
}

// ---- Times ---------------------------------------------------------------------------

// One frame of a schedule: the time handed to the writer, the exact time, num / den
// seconds, at which the file must show it, and which picture it carries (-1: a picture of
// its own; otherwise the picture of that earlier frame, written again).
struct TimedFrame {
  int64_t givenUs;
  int64_t num;
  int64_t den;
  int picture = -1;
};

// Frame slot n at `fps`, handed over truncated to whole microseconds: shown at n / fps s.
TimedFrame Slot(int64_t n, int fps, int picture = -1) {
  return TimedFrame{SlotUs(n, fps), n, fps, picture};
}
// A time off the slots: shown at exactly that many microseconds.
TimedFrame Exactly(int64_t timeUs) {
  return TimedFrame{timeUs, timeUs, 1000000};
}

int PictureOf(const std::vector<TimedFrame>& frames, size_t i) {
  return frames[i].picture >= 0 ? frames[i].picture : static_cast<int>(i);
}

struct TimingCase {
  const char* name;
  int fps;
  std::vector<TimedFrame> frames;
  X264Settings settings;
};

void PrintTo(const TimingCase& c, std::ostream* out) {
  *out << c.name;
}

X264Settings WithBFrames() {
  // The slower presets reorder frames, so decoding times differ from presentation times.
  X264Settings settings;
  settings.preset = "medium";
  settings.tune = "";
  return settings;
}

class WriterTimingTest : public WriterTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(WriterTimingTest, EveryFrameIsShownAtTheTimeItWasGiven) {
  const TimingCase& c = GetParam();
  const fs::path path = folder_ / "timing.mp4";
  FfmpegMp4Writer writer(c.settings);
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, c.fps, 2000000, error)) << error;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    ASSERT_TRUE(writer.WriteFrame(MakeFrame(320, 240, GreyOf(PictureOf(c.frames, i)), 0),
                                  c.frames[i].givenUs, SlotUs(1, c.fps)))
        << i;
  }
  ASSERT_TRUE(writer.Close());

  const Probe probe = ProbeFile(path);
  ASSERT_TRUE(probe.ok);
  ASSERT_EQ(probe.streams.size(), 1u);
  const Ratio timeBase = ParseRatio(probe.streams[0].at("time_base"));
  ASSERT_EQ(probe.frames.size(), c.frames.size());
  for (size_t i = 0; i < c.frames.size(); ++i) {
    EXPECT_TRUE(FrameAt(probe.frames[i], timeBase, c.frames[i].num, c.frames[i].den))
        << "frame " << i;
  }
  // Each frame holds the picture given with it.
  const std::vector<int> luma = DecodeLumaAt(path, 40, 120);
  ASSERT_EQ(luma.size(), c.frames.size());
  for (size_t i = 0; i < luma.size(); ++i) {
    EXPECT_NEAR(luma[i], LumaOfGrey(GreyOf(PictureOf(c.frames, i))), 4) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, WriterTimingTest,
    ::testing::Values(
        TimingCase{"GapOfTwoSlots",
                   60,
                   {Slot(0, 60), Slot(1, 60), Slot(2, 60), Slot(5, 60), Slot(6, 60)},
                   X264Settings{}},
        TimingCase{"RepeatedFrame",
                   60,
                   {Slot(0, 60), Slot(1, 60), Slot(2, 60, 1), Slot(3, 60, 1), Slot(4, 60)},
                   X264Settings{}},
        TimingCase{"FirstFrameLate", 30, {Slot(2, 30), Slot(3, 30), Slot(4, 30)}, X264Settings{}},
        // n x 16666 us, the schedule of a truncated 60 fps interval: from n = 2 on, more
        // than a microsecond off the slots, so kept to the microsecond.
        TimingCase{"TruncatedIntervalSchedule",
                   60,
                   {Slot(0, 60), Slot(1, 60), Exactly(33332), Exactly(49998), Exactly(66664)},
                   X264Settings{}},
        TimingCase{"OddMicroseconds",
                   30,
                   {Slot(0, 30), Exactly(33335), Exactly(70001), Slot(3, 30), Exactly(133331)},
                   X264Settings{}},
        TimingCase{"GapWithReorderingEncoder",
                   60,
                   {Slot(0, 60), Slot(1, 60), Slot(2, 60), Slot(5, 60), Slot(6, 60), Slot(7, 60),
                    Slot(8, 60), Slot(9, 60), Slot(10, 60), Slot(13, 60), Slot(14, 60)},
                   WithBFrames()},
        TimingCase{"FirstFrameLateWithReorderingEncoder",
                   30,
                   {Slot(2, 30), Slot(3, 30), Slot(4, 30), Slot(5, 30), Slot(6, 30), Slot(7, 30),
                    Exactly(266000)},
                   WithBFrames()}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST_F(WriterTest, ARepeatShowsTheLastPictureAndAFirstRepeatIsConvertedWhole) {
  const fs::path path = folder_ / "repeats.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 30, 2000000, error)) << error;
  const std::vector<uint8_t> dark = MakeFrame(320, 240, 40, 0);
  const std::vector<uint8_t> light = MakeFrame(320, 240, 200, 0);
  // Nothing was converted yet, so this repeat must convert its frame.
  ASSERT_TRUE(writer.RepeatFrame(dark, SlotUs(0, 30), SlotUs(1, 30)));
  ASSERT_TRUE(writer.RepeatFrame(dark, SlotUs(1, 30), SlotUs(1, 30)));
  ASSERT_TRUE(writer.WriteFrame(light, SlotUs(2, 30), SlotUs(1, 30)));
  ASSERT_TRUE(writer.RepeatFrame(light, SlotUs(3, 30), SlotUs(1, 30)));
  ASSERT_TRUE(writer.RepeatFrame(light, SlotUs(5, 30), SlotUs(1, 30)));
  EXPECT_FALSE(writer.RepeatFrame(light, SlotUs(5, 30), SlotUs(1, 30))) << "same time";
  ASSERT_TRUE(writer.Close());

  const Probe probe = ProbeFile(path);
  ASSERT_TRUE(probe.ok);
  const Ratio timeBase = ParseRatio(probe.streams[0].at("time_base"));
  const std::vector<int64_t> slots = {0, 1, 2, 3, 5};
  ASSERT_EQ(probe.frames.size(), slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_TRUE(FrameAt(probe.frames[i], timeBase, slots[i], 30)) << "frame " << i;
  }
  const std::vector<int> luma = DecodeLumaAt(path, 40, 120);
  const std::vector<int> greys = {40, 40, 200, 200, 200};
  ASSERT_EQ(luma.size(), greys.size());
  for (size_t i = 0; i < luma.size(); ++i) {
    EXPECT_NEAR(luma[i], LumaOfGrey(greys[i]), 4) << "frame " << i;
  }
}

TEST_F(WriterTest, RefusesAFrameThatDoesNotComeAfterThePreviousOne) {
  const fs::path path = folder_ / "order.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 60, 2000000, error)) << error;
  const auto frame = MakeFrame(320, 240, 100, 0);
  ASSERT_TRUE(writer.WriteFrame(frame, SlotUs(0, 60), SlotUs(1, 60)));
  ASSERT_TRUE(writer.WriteFrame(frame, SlotUs(1, 60), SlotUs(1, 60)));
  EXPECT_FALSE(writer.WriteFrame(frame, SlotUs(1, 60), SlotUs(1, 60))) << "same time";
  EXPECT_FALSE(writer.WriteFrame(frame, SlotUs(0, 60), SlotUs(1, 60))) << "earlier time";
  EXPECT_FALSE(writer.WriteFrame(frame, -1, SlotUs(1, 60))) << "negative time";
  EXPECT_FALSE(writer.WriteFrame(frame, SlotUs(2, 60), 0)) << "no duration";
  const std::vector<uint8_t> shortFrame(320 * 240 * 4 - 1);
  EXPECT_FALSE(writer.WriteFrame(shortFrame, SlotUs(2, 60), SlotUs(1, 60))) << "short frame";
  ASSERT_TRUE(writer.WriteFrame(frame, SlotUs(2, 60), SlotUs(1, 60)));
  ASSERT_TRUE(writer.Close());

  const Probe probe = ProbeFile(path);
  ASSERT_EQ(probe.frames.size(), 3u) << "only the accepted frames are in the file";
  const Ratio timeBase = ParseRatio(probe.streams.at(0).at("time_base"));
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(FrameAt(probe.frames[n], timeBase, n, 60));
  }
}

// ---- Failures ------------------------------------------------------------------------

TEST_F(WriterTest, APathInAMissingFolderFailsOpenAndLeavesNothing) {
  const fs::path path = folder_ / "missing" / "recording.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  EXPECT_FALSE(writer.Open(path, 640, 360, 60, 14000000, error));
  EXPECT_EQ(error, kCreateFailed);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  EXPECT_FALSE(writer.WriteFrame(MakeFrame(640, 360, 10, 0), 0, 16666));
  EXPECT_TRUE(writer.Close()) << "nothing was being written";
  EXPECT_TRUE(writer.Close());
}

struct BadSizeCase {
  int32_t width;
  int32_t height;
  int32_t fps;
};

class WriterBadSizeTest : public WriterTest, public ::testing::WithParamInterface<BadSizeCase> {};

TEST_P(WriterBadSizeTest, IsRefusedBeforeAnyFileIsMade) {
  const BadSizeCase& c = GetParam();
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  EXPECT_FALSE(writer.Open(path, c.width, c.height, c.fps, 14000000, error));
  EXPECT_EQ(error, kStreamFailed);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(writer.Close());
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriterBadSizeTest,
                         ::testing::Values(BadSizeCase{641, 360, 60}, BadSizeCase{640, 361, 60},
                                           BadSizeCase{0, 360, 60}, BadSizeCase{640, -2, 60},
                                           BadSizeCase{20000, 360, 60}, BadSizeCase{640, 360, 0},
                                           BadSizeCase{640, 360, -30}));

TEST_F(WriterTest, AFailureAfterTheFileWasCreatedRemovesIt) {
  // An encoder set-up that cannot work: the file had been made already, and goes again.
  X264Settings settings;
  settings.preset = "no-such-preset";
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer(settings);
  std::string error;
  EXPECT_FALSE(writer.Open(path, 640, 360, 60, 14000000, error));
  EXPECT_EQ(error, kStreamFailed);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(writer.Close());
}

TEST_F(WriterTest, WriteFrameBeforeOpenAndAfterCloseWritesNothing) {
  const fs::path path = folder_ / "recording.mp4";
  const auto frame = MakeFrame(320, 240, 100, 0);
  FfmpegMp4Writer writer;
  EXPECT_FALSE(writer.WriteFrame(frame, 0, 16666));
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, 60, 2000000, error)) << error;
  ASSERT_TRUE(writer.WriteFrame(frame, 0, 16666));
  ASSERT_TRUE(writer.Close());
  const auto size = fs::file_size(path);
  EXPECT_FALSE(writer.WriteFrame(frame, 16666, 16666));
  EXPECT_TRUE(writer.Close()) << "a second Close does nothing";
  EXPECT_EQ(fs::file_size(path), size);
  const Probe probe = ProbeFile(path);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.frames.size(), 1u);
}

TEST_F(WriterTest, OpeningAgainStartsANewFile) {
  FfmpegMp4Writer writer;
  std::string error;
  const auto frame = MakeFrame(320, 240, 100, 0);
  ASSERT_TRUE(writer.Open(folder_ / "first.mp4", 320, 240, 60, 2000000, error)) << error;
  ASSERT_TRUE(writer.WriteFrame(frame, 0, 16666));
  ASSERT_TRUE(writer.WriteFrame(frame, 16666, 16666));
  // Opening a writer that is open finishes the first file.
  ASSERT_TRUE(writer.Open(folder_ / "second.mp4", 256, 144, 30, 2000000, error)) << error;
  ASSERT_TRUE(writer.WriteFrame(MakeFrame(256, 144, 100, 0), 0, 33333));
  ASSERT_TRUE(writer.Close());
  const Probe first = ProbeFile(folder_ / "first.mp4");
  const Probe second = ProbeFile(folder_ / "second.mp4");
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(first.frames.size(), 2u);
  EXPECT_EQ(second.frames.size(), 1u);
  EXPECT_EQ(second.streams.at(0).at("width"), "256");
}

TEST_F(WriterTest, APathThatLooksLikeAUrlIsAFileName) {
  // Relative, so that the text before the colon could pass for a protocol name.
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  FfmpegMp4Writer writer;
  std::string error;
  const bool opened = writer.Open("tcp:recording.mp4", 320, 240, 60, 2000000, error);
  const bool wrote = opened && writer.WriteFrame(MakeFrame(320, 240, 50, 0), 0, 16666);
  const bool closed = writer.Close();
  fs::current_path(before);
  ASSERT_TRUE(opened) << error;
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "tcp:recording.mp4"));
}

TEST_F(WriterTest, AFileThatCannotBeCompletedIsNotReportedComplete) {
  // The file may grow to 64 kB only, as on a full disk: writing fails part-way through.
  const fs::path path = folder_ / "full.mp4";
  FfmpegMp4Writer writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, 640, 360, 30, 8000000, error)) << error;

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  uint32_t seed = 7;
  std::vector<uint8_t> frame(640 * 360 * 4);
  bool anyRefused = false;
  for (int n = 0; n < 60; ++n) {
    for (uint8_t& byte : frame) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    anyRefused = !writer.WriteFrame(frame, SlotUs(n, 30), SlotUs(1, 30)) || anyRefused;
  }
  const bool closed = writer.Close();

  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  EXPECT_TRUE(anyRefused) << "a frame that did not reach the file is not reported written";
  EXPECT_FALSE(closed);
  EXPECT_TRUE(writer.Close()) << "nothing left to finish";
}

// ---- Fragments and key frames --------------------------------------------------------

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// The decoding time at which each fragment of a fragmented MP4 starts (the "tfdt" box in
// the "traf" of each top-level "moof"), in the track's ticks, in file order.
std::vector<uint64_t> FragmentStartTicks(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  // Calls `visit(type, body start, body end)` for each box in [begin, end).
  const auto eachBox = [&bytes](size_t begin, size_t end, const auto& visit) {
    for (size_t at = begin; at + 8 <= end;) {
      const size_t size = BigEndian32(&bytes[at]);
      if (size < 8 || at + size > end) {
        return;
      }
      visit(std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4), at + 8, at + size);
      at += size;
    }
  };
  std::vector<uint64_t> starts;
  eachBox(0, bytes.size(), [&](const std::string& type, size_t begin, size_t end) {
    if (type != "moof") {
      return;
    }
    eachBox(begin, end, [&](const std::string& inner, size_t trafBegin, size_t trafEnd) {
      if (inner != "traf") {
        return;
      }
      eachBox(trafBegin, trafEnd, [&](const std::string& leaf, size_t body, size_t bodyEnd) {
        if (leaf != "tfdt" || body + 8 > bodyEnd) {
          return;
        }
        // Version 1 carries the time in 64 bits, version 0 in 32.
        uint64_t ticks = BigEndian32(&bytes[body + 4]);
        if (bytes[body] == 1 && body + 12 <= bodyEnd) {
          ticks = (ticks << 32) | BigEndian32(&bytes[body + 8]);
        }
        starts.push_back(ticks);
      });
    });
  });
  return starts;
}

// Presentation times, in the stream's ticks, of the packets ffprobe finds flagged as key
// frames, in file order.
std::vector<int64_t> KeyFrameTicks(const fs::path& path) {
  const ProgramOutput output =
      RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "packet=pts,flags", "-of", "csv=p=0", path.string()});
  std::vector<int64_t> keys;
  std::istringstream lines(output.text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.find('K', comma) != std::string::npos) {
      keys.push_back(std::stoll(line.substr(0, comma)));
    }
  }
  return keys;
}

// A bar of stripes 16 pixels wide moving 7 pixels a frame over a still grey half: every
// frame differs from the one before, and none enough to look like a new scene to x264.
// The bar's level at x = 200 tells which frame it is.
int BarLumaAt200(int n) {
  return LumaOfGrey(((200 + n * 7) / 16) % 2 == 0 ? 230 : 40);
}

// Fragments go to disk every second while key frames come only every keyFrameInterval
// frames, so a still screen does not pay for a key frame a second; a fragment that begins
// between key frames still plays, decoded from the key frame before it.
TEST_F(WriterTest, FragmentsAreCutEverySecondWhileKeyFramesComeOnlyAtTheirInterval) {
  const X264Settings settings;
  const int fps = 30;
  const int keyInterval = settings.keyFrameInterval;
  ASSERT_GE(keyInterval, 2 * fps) << "the policy under test: fewer key frames than fragments";
  const fs::path path = folder_ / "recording.mp4";
  FfmpegMp4Writer writer(settings);
  std::string error;
  ASSERT_TRUE(writer.Open(path, 320, 240, fps, 2000000, error)) << error;
  // Half a second into the second after the one that holds the second key frame, as a kill
  // would find the file.
  const int wholeSeconds = keyInterval / fps + 1;
  const int snapshotAfter = wholeSeconds * fps + fps / 2;
  const int total = snapshotAfter + fps;
  fs::path snapshot;
  for (int n = 0; n < total; ++n) {
    ASSERT_TRUE(writer.WriteFrame(MakeFrame(320, 240, 100, n), SlotUs(n, fps), SlotUs(1, fps)));
    if (n == snapshotAfter) {
      snapshot = SnapshotOf(path);
    }
  }
  ASSERT_TRUE(writer.Close());

  const Probe probe = ProbeFile(snapshot);
  ASSERT_TRUE(probe.ok);
  const Ratio timeBase = ParseRatio(probe.streams.at(0).at("time_base"));
  ASSERT_EQ(timeBase.num, 1);
  const int64_t second = timeBase.den;
  ASSERT_EQ(second % fps, 0);

  // A fragment for each whole second on disk, starting at 0, 1, 2 ... s.
  std::vector<uint64_t> expectedStarts;
  for (int s = 0; s < wholeSeconds; ++s) {
    expectedStarts.push_back(static_cast<uint64_t>(s * second));
  }
  EXPECT_EQ(FragmentStartTicks(snapshot), expectedStarts);
  const std::vector<int64_t> keys{0, keyInterval * (second / fps)};
  EXPECT_EQ(KeyFrameTicks(snapshot), keys);

  // The killed file plays from its first key frame to the end of its last whole fragment,
  // every frame with its own picture, those after cuts between key frames included.
  const std::vector<int> luma = DecodeLumaAt(snapshot, 200, 120);
  ASSERT_EQ(luma.size(), static_cast<size_t>(wholeSeconds * fps));
  for (size_t n = 0; n < luma.size(); ++n) {
    EXPECT_NEAR(luma[n], BarLumaAt200(static_cast<int>(n)), 24) << "frame " << n;
  }

  // The stop's rewrite keeps the packets, and so the key frames, as they were.
  const Probe stopped = ProbeFile(path);
  ASSERT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.frames.size(), static_cast<size_t>(total));
  EXPECT_EQ(ParseRatio(stopped.streams.at(0).at("time_base")).den, second);
  EXPECT_EQ(KeyFrameTicks(path), keys);
  EXPECT_TRUE(FragmentStartTicks(path).empty()) << "one ordinary index after the stop";
}

}  // namespace
}  // namespace veltrano::capture
