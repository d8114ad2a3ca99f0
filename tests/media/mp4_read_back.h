// Reading a recorded MP4 file back in tests, with libavformat and libavcodec alone (on
// Windows under Wine there is no ffprobe to ask): its streams, every frame decoded, colours
// at chosen points, and the file's top-level boxes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace veltrano::media::read_back {

// A colour on screen, and what the BT.601 limited-range matrix the recorder writes with
// makes of it.
struct Colour {
  int r, g, b;
};
inline int ExpectedY(Colour c) {
  return ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
}
inline int ExpectedU(Colour c) {
  return ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
}
inline int ExpectedV(Colour c) {
  return ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
}

inline std::string FileUrl(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return "file:" + std::string(name.begin(), name.end());
}

struct Point {
  int x, y;
};
using Yuv = std::array<int, 3>;

// What reading a file back with libavformat and decoding every frame finds.
struct ReadBack {
  int codecId = 0;  // AVCodecID of the video stream
  int width = 0;
  int height = 0;
  AVRational rate{0, 1};
  int packets = 0;
  int frames = 0;
  int64_t endUs = 0;                // where the last packet stops being shown
  std::vector<int64_t> packetEnds;  // the file offset after each packet's bytes
  Yuv centre{};                     // Y, U, V of the first frame's centre
  std::vector<Yuv> atPoints;        // Y, U, V of the last frame at each point asked for
};

// None when the file does not open or holds no H.264 video that a decoder opens for.
inline std::optional<ReadBack> Read(const std::filesystem::path& path,
                                    const std::vector<Point>& points = {}) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, FileUrl(path).c_str(), nullptr, nullptr) < 0) {
    return std::nullopt;
  }
  std::optional<ReadBack> result;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int index = avformat_find_stream_info(input, nullptr) >= 0
                        ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                        : -1;
  const AVStream* video = index >= 0 ? input->streams[index] : nullptr;
  const AVCodec* codec =
      video != nullptr ? avcodec_find_decoder(video->codecpar->codec_id) : nullptr;
  if (codec != nullptr && video->codecpar->codec_id == AV_CODEC_ID_H264) {
    decoder = avcodec_alloc_context3(codec);
  }
  if (decoder != nullptr && avcodec_parameters_to_context(decoder, video->codecpar) >= 0 &&
      avcodec_open2(decoder, codec, nullptr) >= 0) {
    ReadBack back;
    back.codecId = video->codecpar->codec_id;
    back.width = video->codecpar->width;
    back.height = video->codecpar->height;
    back.rate = video->avg_frame_rate;
    const auto sample = [&](int x, int y) -> Yuv {
      return {frame->data[0][y * frame->linesize[0] + x],
              frame->data[1][(y / 2) * frame->linesize[1] + x / 2],
              frame->data[2][(y / 2) * frame->linesize[2] + x / 2]};
    };
    const auto take = [&] {
      while (avcodec_receive_frame(decoder, frame) >= 0) {
        if (back.frames++ == 0) {
          back.centre = sample(frame->width / 2, frame->height / 2);
        }
        back.atPoints.clear();
        for (const Point& point : points) {
          back.atPoints.push_back(sample(point.x, point.y));
        }
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(input, packet) >= 0) {
      if (packet->stream_index == index) {
        ++back.packets;
        back.packetEnds.push_back(packet->pos + packet->size);
        back.endUs = std::max(back.endUs, av_rescale_q(packet->pts + packet->duration,
                                                       video->time_base, AVRational{1, 1000000}));
        avcodec_send_packet(decoder, packet);
        take();
      }
      av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    result = back;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return result;
}

struct Box {
  std::string type;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The top-level boxes of an MP4 file, in order: "ftyp", "moov", "moof", "mdat"...
inline std::vector<Box> TopLevelBoxes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Box> boxes;
  uint64_t offset = 0;
  std::array<unsigned char, 8> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) |
                    (uint64_t{header[2]} << 8) | header[3];
    std::string type(reinterpret_cast<const char*>(header.data() + 4), 4);
    uint64_t headerSize = 8;
    if (size == 1) {
      std::array<unsigned char, 8> large{};
      if (!in.read(reinterpret_cast<char*>(large.data()), large.size())) {
        break;
      }
      size = 0;
      for (unsigned char byte : large) {
        size = (size << 8) | byte;
      }
      headerSize = 16;
    }
    boxes.push_back(Box{type, offset, size});
    if (size < headerSize) {
      break;
    }
    offset += size;
    in.seekg(static_cast<std::streamoff>(offset));
  }
  return boxes;
}

inline int Count(const std::vector<Box>& boxes, const std::string& type) {
  return static_cast<int>(
      std::count_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; }));
}

inline ptrdiff_t IndexOf(const std::vector<Box>& boxes, const std::string& type) {
  return std::find_if(boxes.begin(), boxes.end(),
                      [&](const Box& box) { return box.type == type; }) -
         boxes.begin();
}

}  // namespace veltrano::media::read_back
