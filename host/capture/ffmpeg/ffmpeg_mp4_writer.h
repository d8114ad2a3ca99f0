// The MP4 writer on FFmpeg: libx264 encodes, libavformat writes the MP4 file, libswscale
// turns the BGRX frames into the encoder's 4:2:0 YUV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "host/capture/video_writer.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace veltrano::capture {

// How hard libx264 works. The defaults keep 1080p at 60 fps well inside a frame interval
// on a two-core machine on which the capture thread (grab and colour conversion) runs too
// (bench/capture/encoder_bench measures the choices).
struct X264Settings {
  std::string preset = "ultrafast";
  std::string tune = "stillimage";  // empty: none
  // Encoder threads; with two threads the capture thread only hands the frame over and
  // the encoding overlaps the next grab.
  int threads = 2;
  // Slices of one frame in parallel instead of whole frames in parallel: no added delay,
  // at a small cost in size.
  bool slicedThreads = false;
};

class FfmpegMp4Writer final : public VideoWriter {
 public:
  FfmpegMp4Writer();
  explicit FfmpegMp4Writer(X264Settings settings);
  ~FfmpegMp4Writer() override;

  FfmpegMp4Writer(const FfmpegMp4Writer&) = delete;
  FfmpegMp4Writer& operator=(const FfmpegMp4Writer&) = delete;

  // Always writes MP4, whatever the path's extension. The path is a file path, never a
  // URL: "rtmp://x" is a file named so.
  bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps,
            uint32_t bitrateBps, std::string& error) override;
  bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                  int64_t sampleDurationUs) override;
  bool Close() override;

 private:
  struct Sample {
    int64_t timeTicks = 0;
    int64_t durationTicks = 0;
  };

  // Takes every packet the encoder has ready into the file. False when one was lost.
  bool DrainPackets();
  bool WritePacket();
  // Frees every FFmpeg object; leaves the file on disk.
  void FreeAll();
  // Open failed after the file was created: nothing of it is worth keeping.
  void Abandon();

  X264Settings settings_;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  SwsContext* converter_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::filesystem::path path_;
  bool file_created_ = false;
  bool writing_ = false;
  bool damaged_ = false;  // a packet never reached the file
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t fps_ = 60;
  int64_t timescale_ = 0;
  // The encoder sees frame numbers at fps/1 (so its rate control and the stream's timing
  // information are those of a constant-rate video); the given times are put back on the
  // packets on their way into the file.
  int64_t next_frame_number_ = 0;
  int64_t first_time_ticks_ = 0;
  int64_t last_time_ticks_ = 0;
  std::map<int64_t, Sample> pending_;  // by frame number, until no packet can refer to it
};

}  // namespace veltrano::capture
