/*
 * Reads back the MP4 files the writer leaves, through libavformat and libavcodec. RewriteIndexed
 * copies the packets of a one-stream file, unencoded, into a new ordinary MP4, shifting every time
 * so the first frame is shown at a given tick. ProbePlayableVideo measures how much of a possibly
 * cut file plays. It gathers the whole video packets, then decodes from each key frame, last
 * first, until a group gives a frame. Both stop at the first packet that IsWhole rejects and open
 * files through FileUrl.
 */
#include "host/capture/ffmpeg/mp4_file.h"

#include <map>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace veltrano::capture {

namespace {

std::string FileUrl(const std::filesystem::path& path) {
  // The "file:" protocol keeps a path that looks like a URL ("a:b.mp4", "rtmp://...") a
  // plain file name. FFmpeg opens its files close-on-exec, so a program started meanwhile
  // does not keep them open.
  return "file:" + path.string();
}

// Everything a probe opens, freed on every way out.
struct ProbeState {
  AVFormatContext* input = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~ProbeState() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
  }
};

// One whole video packet as the probe saw it, in the stream's time base; the decode pass counts
// frames and finds end durations from these.
struct HeldPacket {
  int64_t shown = 0;
  int64_t duration = 0;
  bool key = false;
};

// A packet the demuxer flagged corrupt, or one with no bytes, counts as where the file's whole
// part ends.
bool IsWhole(const AVPacket& packet) {
  return (packet.flags & AV_PKT_FLAG_CORRUPT) == 0 && packet.size > 0;
}

// Falls back to the decoding time when the packet carries no presentation time.
int64_t ShownTime(const AVPacket& packet) {
  return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

}  // namespace

// Only a file with exactly one stream is rewritten. On any failure it returns false and removes
// `to`, but only if this call created it.
bool RewriteIndexed(const std::filesystem::path& from, const std::filesystem::path& to,
                    int64_t firstShownTicks, int64_t timescale, Mp4Tail tail) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, FileUrl(from).c_str(), nullptr, nullptr) < 0) {
    return false;
  }
  AVFormatContext* output = nullptr;
  bool done = input->nb_streams == 1 &&
              avformat_alloc_output_context2(&output, nullptr, "mp4", nullptr) >= 0 &&
              output != nullptr;
  AVStream* source = done ? input->streams[0] : nullptr;
  AVStream* copy = done ? avformat_new_stream(output, nullptr) : nullptr;
  done = copy != nullptr && avcodec_parameters_copy(copy->codecpar, source->codecpar) >= 0;
  bool created = false;
  if (done) {
    // Tag 0 lets the mp4 muxer pick its own codec tag instead of carrying the source's.
    copy->codecpar->codec_tag = 0;
    copy->time_base = source->time_base;
    copy->avg_frame_rate = source->avg_frame_rate;
    copy->sample_aspect_ratio = source->sample_aspect_ratio;
    output->url = av_strdup(FileUrl(to).c_str());
    done = output->url != nullptr && avio_open(&output->pb, output->url, AVIO_FLAG_WRITE) >= 0;
    created = done;
  }
  if (done) {
    AVDictionary* options = nullptr;
    // The movie timescale is set to the stream's own tick rate, so movie-level times are counted
    // in the same ticks as the samples.
    av_dict_set_int(&options, "movie_timescale", source->time_base.den, 0);
    done = avformat_write_header(output, &options) >= 0;
    av_dict_free(&options);
  }
  AVPacket* packet = done ? av_packet_alloc() : nullptr;
  done = done && packet != nullptr;
  bool first = true;
  int64_t shift = 0;
  while (done) {
    const int read = av_read_frame(input, packet);
    if (read == AVERROR_EOF) {
      break;
    }
    const bool whole = read >= 0 && IsWhole(*packet);
    if (!whole) {
      // A crash cuts the file anywhere: in the middle of a packet, or of a fragment's
      // index. What came before is whole.
      if (read >= 0) {
        av_packet_unref(packet);
      }
      // With cutAtFirstFault the packets before the fault make a finished copy; with any other
      // tail the rewrite fails.
      done = tail == Mp4Tail::cutAtFirstFault;
      break;
    }
    packet->stream_index = 0;
    if (first) {
      // The first packet in decoding order is the first frame shown.
      first = false;
      // Example: timescale 3 000 000, source time base 1/3 000 000, firstShownTicks 150 000, first
      // pts 0: shift is 150 000, and every later pts and dts moves by the same amount.
      shift = av_rescale_q(firstShownTicks, AVRational{1, static_cast<int>(timescale)},
                           source->time_base) -
              packet->pts;
    }
    packet->pts += shift;
    packet->dts += shift;
    av_packet_rescale_ts(packet, source->time_base, copy->time_base);
    // A byte position in the old file means nothing in the new one, so the muxer is left to set
    // it.
    packet->pos = -1;
    done = av_interleaved_write_frame(output, packet) >= 0;
  }
  av_packet_free(&packet);
  // A file with no whole packet gets no trailer and counts as failed, so an empty copy is removed
  // below.
  done = done && !first && av_write_trailer(output) >= 0;
  if (output != nullptr) {
    if (output->pb != nullptr && avio_closep(&output->pb) < 0) {
      done = false;
    }
    avformat_free_context(output);
  }
  avformat_close_input(&input);
  if (!done && created) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
  }
  return done;
}

std::optional<PlayableVideo> ProbePlayableVideo(const std::filesystem::path& path) {
  ProbeState state;
  if (avformat_open_input(&state.input, FileUrl(path).c_str(), nullptr, nullptr) < 0) {
    return std::nullopt;
  }
  const int stream = av_find_best_stream(state.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  state.packet = av_packet_alloc();
  state.frame = av_frame_alloc();
  if (stream < 0 || state.packet == nullptr || state.frame == nullptr) {
    return std::nullopt;
  }
  AVStream* video = state.input->streams[stream];

  // Every packet the file holds whole, in file order, up to the first one it does not.
  std::vector<HeldPacket> held;
  while (av_read_frame(state.input, state.packet) >= 0) {
    const bool whole = IsWhole(*state.packet);
    if (state.packet->stream_index == stream) {
      if (!whole) {
        av_packet_unref(state.packet);
        break;
      }
      held.push_back(HeldPacket{ShownTime(*state.packet), state.packet->duration,
                                (state.packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(state.packet);
  }
  // Keyed by shown time, so a decoded frame's best-effort timestamp can be matched to a packet the
  // file holds whole.
  std::map<int64_t, int64_t> durations;
  for (const HeldPacket& packet : held) {
    durations[packet.shown] = packet.duration;
  }

  const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
  if (codec == nullptr) {
    return std::nullopt;
  }
  // From the last key frame back: the first group of pictures that decodes gives the end.
  for (size_t key = held.size(); key-- > 0;) {
    if (!held[key].key) {
      continue;
    }
    // Each attempt starts from a new decoder, so nothing from a group that failed to decode
    // carries into the next.
    avcodec_free_context(&state.decoder);
    state.decoder = avcodec_alloc_context3(codec);
    if (state.decoder == nullptr ||
        avcodec_parameters_to_context(state.decoder, video->codecpar) < 0) {
      return std::nullopt;
    }
    state.decoder->thread_count = 1;
    if (avcodec_open2(state.decoder, codec, nullptr) < 0 ||
        av_seek_frame(state.input, stream, held[key].shown, AVSEEK_FLAG_BACKWARD) < 0) {
      return std::nullopt;
    }
    bool decodedAny = false;
    int64_t lastShown = 0;
    const auto takeFrames = [&] {
      while (avcodec_receive_frame(state.decoder, state.frame) >= 0) {
        const int64_t shown = state.frame->best_effort_timestamp;
        if (shown != AV_NOPTS_VALUE && durations.contains(shown) &&
            (!decodedAny || shown > lastShown)) {
          lastShown = shown;
          decodedAny = true;
        }
        av_frame_unref(state.frame);
      }
    };
    while (av_read_frame(state.input, state.packet) >= 0) {
      if (state.packet->stream_index == stream) {
        if (!IsWhole(*state.packet)) {
          av_packet_unref(state.packet);
          break;
        }
        // A packet the decoder refuses only means its picture does not play.
        avcodec_send_packet(state.decoder, state.packet);
        takeFrames();
      }
      av_packet_unref(state.packet);
    }
    // The null packet drains the frames the decoder still holds back.
    avcodec_send_packet(state.decoder, nullptr);
    takeFrames();
    if (!decodedAny) {
      continue;
    }
    PlayableVideo playable;
    for (const HeldPacket& packet : held) {
      // Counts every held packet shown at or before the last decodable frame; packets after it,
      // which cannot play, are left out.
      playable.frameCount += packet.shown <= lastShown ? 1 : 0;
    }
    // Example: time base 1/3 000 000, lastShown 2 950 000, duration 50 000: end 3 000 000 ticks, 1
    // 000 000 µs.
    playable.endUs =
        av_rescale_q(lastShown + durations[lastShown], video->time_base, AVRational{1, 1000000});
    return playable;
  }
  // Reached when no key frame's group decodes a held frame, including when no packet is whole.
  return std::nullopt;
}

}  // namespace veltrano::capture
