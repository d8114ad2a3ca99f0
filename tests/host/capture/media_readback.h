// Reading a recorded MP4 back with libavformat and libavcodec for the tests of the sound
// path: which streams it has, the decoded sound of one track on the file's time line, the
// brightness of the video's frames at their times, and where a known sound lies in a track
// (cross-correlation with a chirp, whose correlation has one sharp peak where a tone's would
// repeat every period).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace veltrano::capture::testing {

inline constexpr int kReadbackRate = 48000;

struct StreamInfo {
  std::string type;   // "video", "audio"
  std::string codec;  // "h264", "aac"
  int sampleRate = 0;
  int channels = 0;
  int64_t durationUs = -1;  // the stream's own figure, -1 when it gives none
};

inline std::vector<StreamInfo> ReadStreams(const std::filesystem::path& path) {
  std::vector<StreamInfo> streams;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.string().c_str(), nullptr, nullptr) < 0) {
    return streams;
  }
  avformat_find_stream_info(format, nullptr);
  for (unsigned index = 0; index < format->nb_streams; ++index) {
    const AVStream* stream = format->streams[index];
    StreamInfo info;
    const char* type = av_get_media_type_string(stream->codecpar->codec_type);
    info.type = type != nullptr ? type : "";
    info.codec = avcodec_get_name(stream->codecpar->codec_id);
    info.sampleRate = stream->codecpar->sample_rate;
    info.channels = stream->codecpar->ch_layout.nb_channels;
    if (stream->duration != AV_NOPTS_VALUE) {
      info.durationUs = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000000});
    }
    streams.push_back(info);
  }
  avformat_close_input(&format);
  return streams;
}

// Decoded sound of stream `streamIndex`: the left channel, or (channel 1) the right one,
// placed on the file's time line at 48 kHz from time 0 (sample n is at n / 48000 s; what
// the file has before 0 is left out, a stretch it skips stays 0).
struct DecodedSound {
  bool ok = false;
  std::vector<float> samples;
  int64_t EndUs() const { return static_cast<int64_t>(samples.size()) * 1000000 / kReadbackRate; }
};

inline DecodedSound DecodeSound(const std::filesystem::path& path, int streamIndex,
                                int channel = 0) {
  DecodedSound sound;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.string().c_str(), nullptr, nullptr) < 0) {
    return sound;
  }
  avformat_find_stream_info(format, nullptr);
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format->nb_streams) {
    avformat_close_input(&format);
    return sound;
  }
  const AVStream* stream = format->streams[streamIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (decoder == nullptr || avcodec_parameters_to_context(decoder, stream->codecpar) < 0 ||
      avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return sound;
  }
  sound.ok = true;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      const int64_t first = pts == AV_NOPTS_VALUE ? static_cast<int64_t>(sound.samples.size())
                                                  : av_rescale_q(pts, stream->time_base,
                                                                 AVRational{1, kReadbackRate});
      const int used = std::min(channel, frame->ch_layout.nb_channels - 1);
      for (int index = 0; index < frame->nb_samples; ++index) {
        const int64_t at = first + index;
        if (at < 0) {
          continue;
        }
        float value = 0.0F;
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
          value = reinterpret_cast<const float*>(frame->data[used])[index];
        } else if (frame->format == AV_SAMPLE_FMT_FLT) {
          value = reinterpret_cast<const float*>(
              frame->data[0])[index * frame->ch_layout.nb_channels + used];
        }
        if (static_cast<size_t>(at) >= sound.samples.size()) {
          sound.samples.resize(static_cast<size_t>(at) + 1, 0.0F);
        }
        sound.samples[static_cast<size_t>(at)] = value;
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == streamIndex) {
      avcodec_send_packet(decoder, packet);
      take();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return sound;
}

// Average luma of a decoded picture's centre square of `side` pixels, with the time the
// picture is shown from, in presentation order.
struct ShownPicture {
  int64_t timeUs = 0;
  double luma = 0.0;
};

inline std::vector<ShownPicture> DecodePictureLuma(const std::filesystem::path& path, int side) {
  std::vector<ShownPicture> pictures;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.string().c_str(), nullptr, nullptr) < 0) {
    return pictures;
  }
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = nullptr;
  if (streamIndex >= 0 && codec != nullptr) {
    decoder = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(decoder, format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
      avcodec_free_context(&decoder);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      const int x0 = std::max(0, frame->width / 2 - side / 2);
      const int y0 = std::max(0, frame->height / 2 - side / 2);
      double sum = 0.0;
      int count = 0;
      for (int y = y0; y < std::min(frame->height, y0 + side); ++y) {
        for (int x = x0; x < std::min(frame->width, x0 + side); ++x) {
          sum += frame->data[0][static_cast<ptrdiff_t>(y) * frame->linesize[0] + x];
          ++count;
        }
      }
      pictures.push_back(
          {av_rescale_q(frame->best_effort_timestamp, format->streams[streamIndex]->time_base,
                        AVRational{1, 1000000}),
           count > 0 ? sum / count : 0.0});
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
  std::sort(pictures.begin(), pictures.end(),
            [](const ShownPicture& a, const ShownPicture& b) { return a.timeUs < b.timeUs; });
  return pictures;
}

// A rising sweep from 500 Hz to 4 kHz, `durationMs` long at 48 kHz, faded in and out over
// 5 ms so it starts and ends without a click.
inline std::vector<float> MakeChirp(int durationMs = 100, float amplitude = 0.5F) {
  const int count = kReadbackRate * durationMs / 1000;
  const double seconds = static_cast<double>(durationMs) / 1000.0;
  const double low = 500.0;
  const double high = 4000.0;
  const int fade = kReadbackRate * 5 / 1000;
  std::vector<float> chirp(static_cast<size_t>(count));
  for (int index = 0; index < count; ++index) {
    const double t = static_cast<double>(index) / kReadbackRate;
    const double phase = 2.0 * M_PI * (low * t + (high - low) * t * t / (2.0 * seconds));
    double gain = amplitude;
    if (index < fade) {
      gain *= static_cast<double>(index) / fade;
    } else if (count - index < fade) {
      gain *= static_cast<double>(count - index) / fade;
    }
    chirp[static_cast<size_t>(index)] = static_cast<float>(gain * std::sin(phase));
  }
  return chirp;
}

// Where `pattern` starts in `sound`, in microseconds: the lag of the largest
// cross-correlation within `fromUs` .. `toUs`, when that peak is a clear match (its
// normalised correlation above 0.5); none otherwise.
inline std::optional<int64_t> FindPattern(const std::vector<float>& sound,
                                          const std::vector<float>& pattern, int64_t fromUs,
                                          int64_t toUs) {
  const int64_t first = std::max<int64_t>(0, fromUs * kReadbackRate / 1000000);
  const int64_t last =
      std::min<int64_t>(toUs * kReadbackRate / 1000000,
                        static_cast<int64_t>(sound.size()) - static_cast<int64_t>(pattern.size()));
  double patternEnergy = 0.0;
  for (const float value : pattern) {
    patternEnergy += static_cast<double>(value) * value;
  }
  double best = 0.0;
  int64_t bestLag = -1;
  for (int64_t lag = first; lag <= last; ++lag) {
    double sum = 0.0;
    double energy = 0.0;
    for (size_t index = 0; index < pattern.size(); ++index) {
      const double value = sound[static_cast<size_t>(lag) + index];
      sum += value * pattern[index];
      energy += value * value;
    }
    const double normalised = energy > 0.0 ? sum / std::sqrt(energy * patternEnergy) : 0.0;
    if (normalised > best) {
      best = normalised;
      bestLag = lag;
    }
  }
  if (bestLag < 0 || best < 0.5) {
    return std::nullopt;
  }
  return bestLag * 1000000 / kReadbackRate;
}

// Where sound starts in `sound` within `fromUs` .. `toUs`: the first sample louder than
// `threshold`, in microseconds; none when all is quieter. For a sound that a device chain may
// have filtered or turned in phase, where a correlation with what was played no longer
// holds but its onset does.
inline std::optional<int64_t> OnsetUs(const std::vector<float>& sound, int64_t fromUs, int64_t toUs,
                                      float threshold = 0.1F) {
  const auto first = static_cast<size_t>(std::max<int64_t>(0, fromUs * kReadbackRate / 1000000));
  const auto last = std::min(sound.size(), static_cast<size_t>(toUs * kReadbackRate / 1000000));
  for (size_t index = first; index < last; ++index) {
    if (std::fabs(sound[index]) > threshold) {
      return static_cast<int64_t>(index) * 1000000 / kReadbackRate;
    }
  }
  return std::nullopt;
}

// The loudest absolute sample of `sound` in `fromUs` .. `toUs`.
inline float PeakBetween(const std::vector<float>& sound, int64_t fromUs, int64_t toUs) {
  const auto first = static_cast<size_t>(std::max<int64_t>(0, fromUs * kReadbackRate / 1000000));
  const auto last = std::min(sound.size(), static_cast<size_t>(toUs * kReadbackRate / 1000000));
  float peak = 0.0F;
  for (size_t index = first; index < last; ++index) {
    peak = std::max(peak, std::fabs(sound[index]));
  }
  return peak;
}

}  // namespace veltrano::capture::testing
