#include "media/mp4_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace veltrano::media {

namespace {

std::string FileUrl(const std::filesystem::path& path) {
  // The "file:" protocol keeps a path that looks like a URL ("a:b.mp4", "rtmp://...") a
  // plain file name. FFmpeg opens its files close-on-exec, so a program started meanwhile
  // does not keep them open.
  return "file:" + path.string();
}

bool IsWhole(const AVPacket& packet) {
  return (packet.flags & AV_PKT_FLAG_CORRUPT) == 0 && packet.size > 0;
}

int64_t ShownTime(const AVPacket& packet) {
  return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

// A video held in memory, read by libavformat through its own I/O callbacks.
struct MemoryFile {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t at = 0;
};

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  MemoryFile& file = *static_cast<MemoryFile*>(opaque);
  const size_t count = std::min(static_cast<size_t>(size), file.bytes->size() - file.at);
  if (count == 0) {
    return AVERROR_EOF;
  }
  std::memcpy(buffer, file.bytes->data() + file.at, count);
  file.at += count;
  return static_cast<int>(count);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  MemoryFile& file = *static_cast<MemoryFile*>(opaque);
  const auto size = static_cast<int64_t>(file.bytes->size());
  if ((whence & AVSEEK_SIZE) != 0) {
    return size;
  }
  int64_t to = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      to += static_cast<int64_t>(file.at);
      break;
    case SEEK_END:
      to += size;
      break;
    default:
      return -1;
  }
  if (to < 0 || to > size) {
    return -1;
  }
  file.at = static_cast<size_t>(to);
  return to;
}

// Everything a probe opens, freed on every way out.
struct ProbeState {
  AVFormatContext* input = nullptr;
  AVIOContext* memory = nullptr;  // the input's I/O when it reads from memory
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~ProbeState() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    if (memory != nullptr) {
      av_freep(&memory->buffer);
      avio_context_free(&memory);
    }
  }
};

// The parts of a fragmented MP4 file: the head (type and index) before the first fragment,
// and each fragment (its index and its samples) that the file holds whole.
struct Layout {
  bool fragmented = false;
  uint64_t headBytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> fragments;  // [begin, end) in the file
};

Layout ReadLayout(std::ifstream& file, uint64_t length) {
  Layout layout;
  uint64_t at = 0;
  uint64_t fragmentBegin = 0;
  bool inFragment = false;
  while (at + 8 <= length) {
    unsigned char head[16] = {};
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(head), 16);
    uint64_t size = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) |
                    (uint64_t{head[2]} << 8) | head[3];
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) {
        size = (size << 8) | head[i];
      }
    } else if (size == 0) {
      size = length - at;
    }
    if (size < 8 || at + size > length) {
      break;  // cut by the crash
    }
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "moof") {
      if (!layout.fragmented) {
        layout.fragmented = true;
        layout.headBytes = at;
      }
      fragmentBegin = at;
      inFragment = true;
    } else if (type == "mdat" && inFragment) {
      layout.fragments.emplace_back(fragmentBegin, at + size);
      inFragment = false;
    }
    at += size;
  }
  return layout;
}

// Opens `state.input` on the bytes of `file`.
bool OpenMemory(ProbeState& state, MemoryFile& file) {
  constexpr int kBufferBytes = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (buffer == nullptr) {
    return false;
  }
  state.memory = avio_alloc_context(buffer, kBufferBytes, 0, &file, ReadMemory, nullptr, SeekMemory);
  if (state.memory == nullptr) {
    av_free(buffer);
    return false;
  }
  state.input = avformat_alloc_context();
  if (state.input == nullptr) {
    return false;
  }
  state.input->pb = state.memory;
  // On failure libavformat frees the context it was given.
  return avformat_open_input(&state.input, nullptr, nullptr, nullptr) >= 0;
}

// Decodes the video of `state.input` from where it stands (or from its last key frame,
// when `fromLastKey`) to its end. Where the last frame that decodes stops being shown, in
// microseconds; none when no frame decodes.
std::optional<int64_t> DecodedEndUs(ProbeState& state, bool fromLastKey) {
  const int stream = av_find_best_stream(state.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  state.packet = av_packet_alloc();
  state.frame = av_frame_alloc();
  if (stream < 0 || state.packet == nullptr || state.frame == nullptr) {
    return std::nullopt;
  }
  AVStream* video = state.input->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
  state.decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (state.decoder == nullptr ||
      avcodec_parameters_to_context(state.decoder, video->codecpar) < 0) {
    return std::nullopt;
  }
  state.decoder->thread_count = 1;
  if (!fromLastKey) {
    // A fragment read alone need not start at a key frame (fragments are cut by time, key
    // frames come seconds apart); in the file its pictures build on the fragments before,
    // which are whole. Its own bytes decoding is what is asked, so pictures whose references
    // are missing here are shown rather than dropped.
    state.decoder->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  }
  if (avcodec_open2(state.decoder, codec, nullptr) < 0) {
    return std::nullopt;
  }
  if (fromLastKey &&
      av_seek_frame(state.input, stream, std::numeric_limits<int64_t>::max(),
                    AVSEEK_FLAG_BACKWARD) < 0) {
    return std::nullopt;
  }
  std::map<int64_t, int64_t> durations;  // of the packets read, by the time they are shown
  std::optional<int64_t> lastShown;
  const auto takeFrames = [&] {
    while (avcodec_receive_frame(state.decoder, state.frame) >= 0) {
      const int64_t shown = state.frame->best_effort_timestamp;
      if (shown != AV_NOPTS_VALUE && durations.contains(shown) &&
          (!lastShown || shown > *lastShown)) {
        lastShown = shown;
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
      durations[ShownTime(*state.packet)] = state.packet->duration;
      // A packet the decoder refuses only means its picture does not play.
      avcodec_send_packet(state.decoder, state.packet);
      takeFrames();
    }
    av_packet_unref(state.packet);
  }
  avcodec_send_packet(state.decoder, nullptr);
  takeFrames();
  if (!lastShown) {
    return std::nullopt;
  }
  return av_rescale_q(*lastShown + durations[*lastShown], video->time_base,
                      AVRational{1, 1000000});
}

}  // namespace

bool RewriteIndexed(const std::filesystem::path& from, const std::filesystem::path& to,
                    int64_t firstShownTicks, int64_t timescale, Mp4Tail tail,
                    std::optional<int64_t> endUs, const std::function<void(double)>& progress) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, FileUrl(from).c_str(), nullptr, nullptr) < 0) {
    return false;
  }
  AVFormatContext* output = nullptr;
  // The video comes first; sound tracks after it are copied beside it.
  bool done =
      input->nb_streams >= 1 && input->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
      avformat_alloc_output_context2(&output, nullptr, "mp4", nullptr) >= 0 && output != nullptr;
  AVStream* source = done ? input->streams[0] : nullptr;
  std::vector<AVStream*> copies;
  for (unsigned index = 0; done && index < input->nb_streams; ++index) {
    const AVStream* fromStream = input->streams[index];
    AVStream* copyStream = avformat_new_stream(output, nullptr);
    done = copyStream != nullptr &&
           avcodec_parameters_copy(copyStream->codecpar, fromStream->codecpar) >= 0;
    if (done) {
      copyStream->codecpar->codec_tag = 0;
      copyStream->time_base = fromStream->time_base;
      copyStream->avg_frame_rate = fromStream->avg_frame_rate;
      copyStream->sample_aspect_ratio = fromStream->sample_aspect_ratio;
      copies.push_back(copyStream);
    }
  }
  bool created = false;
  if (done) {
    output->url = av_strdup(FileUrl(to).c_str());
    done = output->url != nullptr && avio_open(&output->pb, output->url, AVIO_FLAG_WRITE) >= 0;
    created = done;
  }
  if (done) {
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", source->time_base.den, 0);
    done = avformat_write_header(output, &options) >= 0;
    av_dict_free(&options);
  }
  AVPacket* packet = done ? av_packet_alloc() : nullptr;
  done = done && packet != nullptr;
  bool first = true;
  int64_t shift = 0;
  std::vector<bool> ended(copies.size(), false);
  // The share read so far, told in whole per mille so a long file is not told every packet;
  // the whole is told once the index is written too.
  const int64_t totalBytes = progress && input->pb != nullptr ? avio_size(input->pb) : -1;
  int64_t toldPerMille = -1;
  while (done) {
    const int read = av_read_frame(input, packet);
    if (read == AVERROR_EOF) {
      break;
    }
    // Where the packet lay in the file: the demuxer may have read far ahead of it.
    if (read >= 0 && totalBytes > 0 && packet->pos >= 0) {
      const int64_t perMille = std::min<int64_t>(packet->pos * 1000 / totalBytes, 999);
      if (perMille > toldPerMille) {
        toldPerMille = perMille;
        progress(static_cast<double>(perMille) / 1000.0);
      }
    }
    const bool whole = read >= 0 && IsWhole(*packet);
    if (!whole) {
      // A crash cuts the file anywhere: in the middle of a packet, or of a fragment's
      // index. What came before is whole.
      if (read >= 0) {
        av_packet_unref(packet);
      }
      done = tail == Mp4Tail::cutAtFirstFault;
      break;
    }
    const auto index = static_cast<size_t>(packet->stream_index);
    if (index >= copies.size()) {
      av_packet_unref(packet);
      continue;
    }
    const AVStream* fromStream = input->streams[index];
    if (endUs &&
        av_rescale_q(ShownTime(*packet), fromStream->time_base, AVRational{1, 1000000}) >= *endUs) {
      // Each track ends at the cut; the copy is over once every one has got there.
      av_packet_unref(packet);
      ended[index] = true;
      if (std::all_of(ended.begin(), ended.end(), [](bool end) { return end; })) {
        break;
      }
      continue;
    }
    if (ended[index]) {
      av_packet_unref(packet);
      continue;
    }
    if (index == 0) {
      if (first) {
        // The first packet in decoding order is the first frame shown.
        first = false;
        shift = av_rescale_q(firstShownTicks, AVRational{1, static_cast<int>(timescale)},
                             source->time_base) -
                packet->pts;
      }
      // Only the video's start was lost in the fragmented file; the sound runs from 0.
      packet->pts += shift;
      packet->dts += shift;
    }
    av_packet_rescale_ts(packet, fromStream->time_base, copies[index]->time_base);
    packet->pos = -1;
    done = av_interleaved_write_frame(output, packet) >= 0;
  }
  av_packet_free(&packet);
  done = done && !first && av_write_trailer(output) >= 0;
  if (done && totalBytes > 0) progress(1.0);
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

std::optional<int64_t> PlayableEndUs(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    return std::nullopt;
  }
  const std::streamoff length = file.tellg();
  if (length <= 0) {
    return std::nullopt;
  }
  const Layout layout = ReadLayout(file, static_cast<uint64_t>(length));
  if (!layout.fragmented) {
    ProbeState state;
    if (avformat_open_input(&state.input, FileUrl(path).c_str(), nullptr, nullptr) < 0) {
      return std::nullopt;
    }
    return DecodedEndUs(state, true);
  }
  // The head and one fragment make a file of their own: from the last fragment back, the
  // first whose pictures decode gives the end (their references lie in earlier fragments). A few tries: a file whose last seconds do
  // not decode is broken beyond what a crash does.
  constexpr size_t kMaxTries = 3;
  for (size_t tried = 0; tried < kMaxTries && tried < layout.fragments.size(); ++tried) {
    const auto [begin, end] = layout.fragments[layout.fragments.size() - 1 - tried];
    std::vector<uint8_t> bytes(layout.headBytes + (end - begin));
    file.clear();
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(layout.headBytes));
    file.seekg(static_cast<std::streamoff>(begin));
    file.read(reinterpret_cast<char*>(bytes.data() + layout.headBytes),
              static_cast<std::streamsize>(end - begin));
    if (!file) {
      return std::nullopt;
    }
    MemoryFile memory{&bytes, 0};
    ProbeState state;
    if (!OpenMemory(state, memory)) {
      continue;
    }
    if (const std::optional<int64_t> endUs = DecodedEndUs(state, false)) {
      return endUs;
    }
  }
  return std::nullopt;
}

}  // namespace veltrano::media
