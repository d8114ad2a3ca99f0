#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "host/capture/ffmpeg/ffmpeg_log.h"
#include "host/capture/stream_time.h"
#include "media/mp4_file.h"
#include "studio/data/session_folder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <libyuv/convert_from_argb.h>

namespace veltrano::capture {

namespace {

constexpr char kInitFailed[] = "FFmpeg 初始化失败 (未找到 libx264 编码器或 MP4 封装器)";
constexpr char kCreateFailed[] = "无法创建 MP4 写入器 (avio_open)";
constexpr char kStreamFailed[] = "无法配置 H.264 视频输出流";
constexpr char kInputFailed[] = "无法配置 BGRX 编码输入格式";
constexpr char kHeaderFailed[] = "FFmpeg avformat_write_header 失败";
constexpr char kAudioFailed[] = "无法配置 AAC 音频输出流";

// AAC at a rate that keeps speech and music clean in stereo; a small share of the video's.
constexpr int64_t kAudioBitRate = 160000;
constexpr char kAudioEncoder[] = "aac";
constexpr int32_t kMaxAudioTracks = 8;
// A block that starts this close to where its track has got to continues it: the stamps are
// whole microseconds, which round to a sample either way, and a sample of silence or one
// left out there would be a click for nothing.
constexpr int64_t kAudioSnapSamples = 2;

// Opens FFmpeg's AAC encoder for 48 kHz stereo planar floats; null when it cannot.
AVCodecContext* OpenAudioEncoder(bool globalHeader) {
  const AVCodec* codec = avcodec_find_encoder_by_name(kAudioEncoder);
  if (codec == nullptr) {
    return nullptr;
  }
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  if (encoder == nullptr) {
    return nullptr;
  }
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->sample_rate = kAudioSampleRate;
  av_channel_layout_default(&encoder->ch_layout, kAudioChannels);
  encoder->bit_rate = kAudioBitRate;
  encoder->time_base = AVRational{1, kAudioSampleRate};
  if (globalHeader) {
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // The fast coder costs half the processor time of the default one (about 0.6 s against
  // 1.4 s per minute of stereo noise at this rate on the two-core machine) at the same rate.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_coder", "fast", 0);
  const int opened = avcodec_open2(encoder, codec, &options);
  av_dict_free(&options);
  if (opened < 0 || encoder->frame_size <= 0) {
    avcodec_free_context(&encoder);
    return nullptr;
  }
  return encoder;
}

// x264 takes frames up to 16384 pixels on a side; larger sizes are refused before any
// file is made.
constexpr int32_t kMaxSide = 16384;

// The writer cuts the fragments itself (frag_custom), a fragment a second of video: a
// killed recording loses at most the fragment being gathered (up to a second) and what had
// not left the encoder. The first index holds no samples, so the file plays from its first
// fragment on; each fragment's offsets count from its own start, so a fragment is read
// without the ones before.
constexpr char kFragmentFlags[] = "frag_custom+empty_moov+default_base_moof";
constexpr int64_t kFragmentSeconds = 1;

// The least multiple of `step` (> 0) above `ticks`, which may be negative: fragments end on
// whole seconds of recording time.
int64_t NextMultipleAbove(int64_t ticks, int64_t step) {
  const int64_t floor = ticks >= 0 ? ticks / step : -((-ticks + step - 1) / step);
  return (floor + 1) * step;
}

std::string FileUrl(const std::filesystem::path& path) {
  // The "file:" protocol keeps a path that looks like a URL ("a:b.mp4", "rtmp://...") a
  // plain file name.
  return "file:" + path.string();
}

}  // namespace

// One sound track: its encoder, the samples gathered for the encoder's next frame, and the
// encoded packets that wait for the fragment of their time.
struct FfmpegMp4Writer::AudioTrack {
  AVStream* stream = nullptr;
  AVCodecContext* encoder = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> left;
  std::vector<float> right;
  // Samples of the track's time line that have their sound (encoded or gathered); the next
  // block continues from here.
  int64_t placedSamples = 0;
  // The first sample of the next frame the encoder gets.
  int64_t encodedSamples = 0;
  std::deque<AVPacket*> queued;  // time stamps in samples

  ~AudioTrack() {
    for (AVPacket* waiting : queued) {
      av_packet_free(&waiting);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
  }
};

void SetColourTags(AVCodecContext& encoder) {
  // What ConvertFrame does: the BT.601 matrix into limited range (16..235 luma). The
  // screen's own colours are sRGB, whose primaries are those of BT.709; the matrix only
  // says how those RGB values were turned into YUV. The transfer stays BT.709, which players
  // treat as the screen's curve, as they did before.
  encoder.colorspace = AVCOL_SPC_SMPTE170M;
  encoder.color_range = AVCOL_RANGE_MPEG;
  encoder.color_primaries = AVCOL_PRI_BT709;
  encoder.color_trc = AVCOL_TRC_BT709;
}

bool ConvertFrame(const uint8_t* bgrx, int32_t width, int32_t height, AVFrame& picture) {
  // libyuv's "ARGB" is the byte order B, G, R, A in memory: our BGRX rows as they are.
  // The fourth byte is never read for colour. ARGBToI420 averages each 2 x 2 block for the
  // chroma, as the bilinear scaler did, in a small fraction of the time (see
  // bench/capture/encoder_bench).
  return libyuv::ARGBToI420(bgrx, width * 4, picture.data[0], picture.linesize[0], picture.data[1],
                            picture.linesize[1], picture.data[2], picture.linesize[2], width,
                            height) == 0;
}

FfmpegMp4Writer::FfmpegMp4Writer() = default;

FfmpegMp4Writer::FfmpegMp4Writer(X264Settings settings) : settings_(std::move(settings)) {}

FfmpegMp4Writer::~FfmpegMp4Writer() {
  Close();
}

bool FfmpegMp4Writer::Open(const std::filesystem::path& path, int32_t width, int32_t height,
                           int32_t fps, uint32_t bitrateBps, std::string& error) {
  Close();
  RouteFfmpegLogToHostLog();
  width_ = width;
  height_ = height;
  fps_ = fps;
  damaged_ = false;
  file_failed_ = false;
  whole_bytes_ = 0;
  whole_end_ticks_ = -1;
  kept_end_us_ = -1;
  next_frame_number_ = 0;
  first_time_ticks_ = 0;
  last_time_ticks_ = 0;
  pending_.clear();
  next_fragment_ticks_ = -1;
  fragment_open_ = false;
  video_end_ticks_ = 0;
  audio_tracks_.clear();

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  const AVOutputFormat* container = av_guess_format("mp4", nullptr, nullptr);
  if (codec == nullptr || container == nullptr) {
    error = kInitFailed;
    return false;
  }

  // 4:2:0 needs even sizes; a size the encoder cannot take is refused before any file is
  // made, with the text of the step that cannot be done.
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > kMaxSide ||
      height > kMaxSide || fps <= 0 || fps > 1000) {
    error = kStreamFailed;
    return false;
  }
  timescale_ = StreamTimescale(fps);

  if (avformat_alloc_output_context2(&format_, container, nullptr, nullptr) < 0 ||
      format_ == nullptr) {
    error = kInitFailed;
    return false;
  }
  const std::string url = FileUrl(path);
  path_ = path;
  if (avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) {
    FreeAll();
    error = kCreateFailed;
    return false;
  }
  file_created_ = true;

  stream_ = avformat_new_stream(format_, nullptr);
  encoder_ = avcodec_alloc_context3(codec);
  if (stream_ == nullptr || encoder_ == nullptr) {
    Abandon();
    error = kStreamFailed;
    return false;
  }
  encoder_->width = width;
  encoder_->height = height;
  encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder_->time_base = AVRational{1, fps};
  encoder_->framerate = AVRational{fps, 1};
  encoder_->sample_aspect_ratio = AVRational{1, 1};
  encoder_->bit_rate = static_cast<int64_t>(bitrateBps);
  // Fragments do not wait for key frames; see X264Settings::keyFrameInterval.
  encoder_->gop_size = std::max(1, settings_.keyFrameInterval);
  // The file declares the conversion that ConvertFrame does, so players turn the pictures
  // back into the colours that were on screen.
  SetColourTags(*encoder_);
  encoder_->thread_count = settings_.threads;
  encoder_->thread_type = settings_.slicedThreads ? FF_THREAD_SLICE : FF_THREAD_FRAME;
  if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", settings_.preset.c_str(), 0);
  if (!settings_.tune.empty()) {
    av_dict_set(&options, "tune", settings_.tune.c_str(), 0);
  }
  const int opened = avcodec_open2(encoder_, codec, &options);
  av_dict_free(&options);
  if (opened < 0 || avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) {
    Abandon();
    error = kStreamFailed;
    return false;
  }
  stream_->time_base = AVRational{1, static_cast<int>(timescale_)};
  stream_->avg_frame_rate = AVRational{fps, 1};
  stream_->sample_aspect_ratio = AVRational{1, 1};

  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  bool inputReady = picture_ != nullptr && packet_ != nullptr;
  if (inputReady) {
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width;
    picture_->height = height;
    picture_->color_range = encoder_->color_range;
    picture_->colorspace = encoder_->colorspace;
    picture_->color_primaries = encoder_->color_primaries;
    picture_->color_trc = encoder_->color_trc;
    inputReady = av_frame_get_buffer(picture_, 0) >= 0;
  }
  if (!inputReady) {
    Abandon();
    error = kInputFailed;
    return false;
  }
  if (!OpenAudioTracks()) {
    Abandon();
    error = kAudioFailed;
    return false;
  }

  // The file's own clock runs at the stream's rate too: the delay before a first frame
  // that comes late is kept exactly, not rounded to the default millisecond.
  AVDictionary* muxerOptions = nullptr;
  av_dict_set_int(&muxerOptions, "movie_timescale", timescale_, 0);
  av_dict_set(&muxerOptions, "movflags", kFragmentFlags, 0);
  // Each packet leaves FFmpeg's buffer at once; the muxer itself holds a fragment's
  // samples until the fragment is complete, so what reaches the file are whole fragments.
  format_->flush_packets = 1;
  // Every track keeps its own times. By default FFmpeg would shift them all by the first
  // packet's time (the video's first frame, which may come after the sound's time 0),
  // pushing the sound before 0, where a fragmented file cannot hold it.
  format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
  // A fragmented file says where each track starts in its fragments' decode times, so it
  // needs no edit list; without this the muxer, no longer shifting the tracks, would try
  // to write one and warn on every recording that it cannot.
  av_dict_set(&muxerOptions, "use_editlist", "0", 0);
  const int headerWritten = avformat_write_header(format_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (headerWritten < 0) {
    Abandon();
    error = kHeaderFailed;
    return false;
  }
  avio_flush(format_->pb);
  whole_bytes_ = avio_tell(format_->pb);
  writing_ = true;
  return true;
}

bool FfmpegMp4Writer::WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                                 int64_t sampleDurationUs) {
  return Encode(frame, sampleTimeUs, sampleDurationUs, true);
}

bool FfmpegMp4Writer::RepeatFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                                  int64_t sampleDurationUs) {
  return Encode(frame, sampleTimeUs, sampleDurationUs, !picture_holds_frame_);
}

bool FfmpegMp4Writer::Encode(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                             int64_t sampleDurationUs, bool convert) {
  if (!writing_) {
    return false;
  }
  const size_t frameBytes = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
  if (frame.size() < frameBytes || sampleTimeUs < 0 || sampleDurationUs <= 0) {
    return false;
  }
  const int64_t timeTicks = MicrosecondsToStreamTicks(sampleTimeUs, fps_);
  const int64_t durationTicks = MicrosecondsToStreamTicks(sampleDurationUs, fps_);
  // An MP4 track cannot show two frames at one time or go back in time.
  if (next_frame_number_ > 0 && timeTicks <= last_time_ticks_) {
    return false;
  }

  if (convert) {
    picture_holds_frame_ = false;
    // The encoder may still hold the previous picture; then this gives a fresh buffer.
    if (av_frame_make_writable(picture_) < 0) {
      return false;
    }
    if (!ConvertFrame(frame.data(), width_, height_, *picture_)) {
      return false;
    }
  }
  const int64_t number = next_frame_number_;
  picture_->pts = number;
  pending_[number] = Sample{timeTicks, durationTicks};
  if (avcodec_send_frame(encoder_, picture_) < 0) {
    pending_.erase(number);
    return false;
  }
  if (number == 0) {
    first_time_ticks_ = timeTicks;
  }
  last_time_ticks_ = timeTicks;
  video_end_ticks_ = timeTicks + durationTicks;
  next_frame_number_ = number + 1;
  picture_holds_frame_ = true;
  return DrainPackets();
}

bool FfmpegMp4Writer::DrainPackets() {
  bool allWritten = true;
  while (true) {
    const int received = avcodec_receive_packet(encoder_, packet_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
      break;
    }
    if (received < 0) {
      damaged_ = true;
      return false;
    }
    if (!WritePacket()) {
      damaged_ = true;
      allWritten = false;
    }
  }
  return allWritten;
}

bool FfmpegMp4Writer::WritePacket() {
  // The encoder numbers frames; the file gets the times they were given. A decoding time
  // before the first frame (the encoder's reordering delay) lies that many frame slots
  // before the first frame's time.
  const auto shown = pending_.find(packet_->pts);
  if (shown == pending_.end()) {
    av_packet_unref(packet_);
    return false;
  }
  const Sample sample = shown->second;
  const int64_t decodeNumber = packet_->dts;
  int64_t decodeTicks = 0;
  if (decodeNumber < 0) {
    decodeTicks = first_time_ticks_ + decodeNumber * (timescale_ / fps_);
  } else {
    const auto decoded = pending_.find(decodeNumber);
    if (decoded == pending_.end()) {
      av_packet_unref(packet_);
      return false;
    }
    decodeTicks = decoded->second.timeTicks;
    // Packets come in decoding order and no frame is shown before it is decoded, so no
    // later packet refers to a frame number up to this one.
    pending_.erase(pending_.begin(), pending_.upper_bound(decodeNumber));
  }
  const AVRational ticks{1, static_cast<int>(timescale_)};
  packet_->pts = av_rescale_q(sample.timeTicks, ticks, stream_->time_base);
  packet_->dts = av_rescale_q(decodeTicks, ticks, stream_->time_base);
  packet_->duration = av_rescale_q(sample.durationTicks, ticks, stream_->time_base);
  packet_->stream_index = stream_->index;
  if (!CutFragmentBefore(decodeTicks)) {
    av_packet_unref(packet_);
    return false;
  }
  // Written as it comes, not through FFmpeg's interleaving queue: that holds packets back
  // until every stream has one, which would carry them past the cut of their fragment. The
  // MP4 muxer keeps each track's samples apart within a fragment anyway.
  const bool written = av_write_frame(format_, packet_) >= 0 && format_->pb->error >= 0;
  av_packet_unref(packet_);
  if (!written) {
    file_failed_ = true;
    return false;
  }
  fragment_open_ = true;
  // The sound of the fragment's time that is here already goes in beside its video; only
  // after the video's first packet, which sets the file's start.
  return WriteQueuedAudio(false);
}

bool FfmpegMp4Writer::CutFragmentBefore(int64_t decodeTicks) {
  const int64_t length = kFragmentSeconds * timescale_;
  if (next_fragment_ticks_ < 0) {
    // The encoder's reordering delay puts the first decoding times before the first
    // frame's time; the first fragment still runs to the end of that frame's second.
    next_fragment_ticks_ = NextMultipleAbove(std::max(decodeTicks, first_time_ticks_), length);
    return true;
  }
  if (decodeTicks < next_fragment_ticks_ || !fragment_open_) {
    return true;
  }
  // The fragment gathered so far goes to the file whole. Packets come in decoding order
  // and none is shown before it is decoded, so every frame shown before this packet's
  // decoding time is in the file now, whether or not it starts with a key frame.
  if (av_write_frame(format_, nullptr) < 0 || format_->pb->error < 0) {
    file_failed_ = true;
    return false;
  }
  fragment_open_ = false;
  whole_bytes_ = avio_tell(format_->pb);
  whole_end_ticks_ = decodeTicks;
  next_fragment_ticks_ = NextMultipleAbove(decodeTicks, length);
  return true;
}

bool FfmpegMp4Writer::SetAudioTrackCount(int32_t count) {
  if (writing_ || count < 0 || count > kMaxAudioTracks) {
    return false;
  }
  if (count > 0) {
    // Open must not fail for want of the encoder once the tracks were promised.
    AVCodecContext* probe = OpenAudioEncoder(false);
    if (probe == nullptr) {
      return false;
    }
    avcodec_free_context(&probe);
  }
  audio_track_count_ = count;
  return true;
}

bool FfmpegMp4Writer::OpenAudioTracks() {
  const bool globalHeader = (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  for (int32_t index = 0; index < audio_track_count_; ++index) {
    auto track = std::make_unique<AudioTrack>();
    track->stream = avformat_new_stream(format_, nullptr);
    track->encoder = OpenAudioEncoder(globalHeader);
    if (track->stream == nullptr || track->encoder == nullptr ||
        avcodec_parameters_from_context(track->stream->codecpar, track->encoder) < 0) {
      return false;
    }
    track->stream->time_base = AVRational{1, kAudioSampleRate};
    track->frame = av_frame_alloc();
    track->packet = av_packet_alloc();
    if (track->frame == nullptr || track->packet == nullptr) {
      return false;
    }
    track->frame->format = AV_SAMPLE_FMT_FLTP;
    track->frame->sample_rate = kAudioSampleRate;
    track->frame->nb_samples = track->encoder->frame_size;
    if (av_channel_layout_copy(&track->frame->ch_layout, &track->encoder->ch_layout) < 0 ||
        av_frame_get_buffer(track->frame, 0) < 0) {
      return false;
    }
    audio_tracks_.push_back(std::move(track));
  }
  return true;
}

bool FfmpegMp4Writer::WriteAudio(int32_t track, const AudioBlock& block) {
  if (!writing_ || track < 0 || track >= static_cast<int32_t>(audio_tracks_.size()) ||
      block.samples.size() % kAudioChannels != 0) {
    return false;
  }
  AudioTrack& audio = *audio_tracks_[static_cast<size_t>(track)];
  const int64_t frames = block.FrameCount();
  // The block's first sample on the track's time line, rounded to the nearest.
  const int64_t startSample = (block.startUs * kAudioSampleRate + 500000) / 1000000;
  int64_t skip = 0;
  if (startSample > audio.placedSamples + kAudioSnapSamples) {
    // The track had nothing for this stretch: silence, so the block plays at its time.
    if (!AppendAudio(audio, nullptr, startSample - audio.placedSamples)) {
      return false;
    }
  } else if (startSample < audio.placedSamples - kAudioSnapSamples) {
    // What the track has already is kept; the block's overlap with it is left out.
    skip = std::min(frames, audio.placedSamples - startSample);
  }
  return AppendAudio(audio, block.samples.data() + skip * kAudioChannels, frames - skip) &&
         WriteQueuedAudio(false);
}

bool FfmpegMp4Writer::AppendAudio(AudioTrack& track, const float* samples, int64_t frames) {
  const auto frameSize = static_cast<size_t>(track.encoder->frame_size);
  while (frames > 0) {
    // At most one encoder frame at a time: a long silence is never held whole.
    const auto take = static_cast<int64_t>(
        std::min<size_t>(static_cast<size_t>(frames), frameSize - track.left.size()));
    const size_t at = track.left.size();
    track.left.resize(at + static_cast<size_t>(take), 0.0F);  // silence unless given
    track.right.resize(at + static_cast<size_t>(take), 0.0F);
    if (samples != nullptr) {
      // Interleaved (left, right) into the encoder's planes.
      for (size_t index = 0; index < static_cast<size_t>(take); ++index) {
        track.left[at + index] = samples[index * kAudioChannels];
        track.right[at + index] = samples[index * kAudioChannels + 1];
      }
      samples += take * kAudioChannels;
    }
    frames -= take;
    track.placedSamples += take;
    if (track.left.size() == frameSize &&
        !EncodeAudioFrame(track, static_cast<int32_t>(frameSize))) {
      return false;
    }
  }
  return true;
}

bool FfmpegMp4Writer::EncodeAudioFrame(AudioTrack& track, int32_t count) {
  int sent = 0;
  if (count == 0) {
    sent = avcodec_send_frame(track.encoder, nullptr);
  } else {
    // The encoder may still hold the last frame's buffer; this gives a fresh one then.
    track.frame->nb_samples = track.encoder->frame_size;
    if (av_frame_make_writable(track.frame) < 0) {
      return false;
    }
    track.frame->nb_samples = count;
    std::copy_n(track.left.data(), count, reinterpret_cast<float*>(track.frame->data[0]));
    std::copy_n(track.right.data(), count, reinterpret_cast<float*>(track.frame->data[1]));
    track.frame->pts = track.encodedSamples;
    sent = avcodec_send_frame(track.encoder, track.frame);
    track.left.erase(track.left.begin(), track.left.begin() + count);
    track.right.erase(track.right.begin(), track.right.begin() + count);
    track.encodedSamples += count;
  }
  if (sent < 0) {
    return false;
  }
  return ReceiveAudioPackets(track);
}

bool FfmpegMp4Writer::ReceiveAudioPackets(AudioTrack& track) {
  while (true) {
    const int received = avcodec_receive_packet(track.encoder, track.packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
      return true;
    }
    if (received < 0) {
      return false;
    }
    // The encoder's first packet is its priming, stamped before time 0. A fragmented file
    // starts every track at 0 whatever its first stamp says (its index is written before any
    // sample), so keeping it would play the whole track that much late; without it the
    // first frame decodes alone, which touches only the track's first 21 ms.
    if (track.packet->pts < 0) {
      av_packet_unref(track.packet);
      continue;
    }
    AVPacket* waiting = av_packet_alloc();
    if (waiting == nullptr) {
      av_packet_unref(track.packet);
      return false;
    }
    av_packet_move_ref(waiting, track.packet);
    waiting->stream_index = track.stream->index;
    track.queued.push_back(waiting);
  }
}

bool FfmpegMp4Writer::WriteQueuedAudio(bool everything) {
  if (!everything && next_fragment_ticks_ < 0) {
    return true;  // no fragment is being gathered yet
  }
  bool allWritten = true;
  for (const std::unique_ptr<AudioTrack>& track : audio_tracks_) {
    while (!track->queued.empty()) {
      AVPacket* waiting = track->queued.front();
      const int64_t startTicks = av_rescale(waiting->pts, timescale_, kAudioSampleRate);
      if (!everything && startTicks >= next_fragment_ticks_) {
        break;
      }
      track->queued.pop_front();
      av_packet_rescale_ts(waiting, AVRational{1, kAudioSampleRate}, track->stream->time_base);
      const bool written = av_write_frame(format_, waiting) >= 0 && format_->pb->error >= 0;
      av_packet_free(&waiting);
      if (!written) {
        file_failed_ = true;
        damaged_ = true;
        allWritten = false;
        continue;
      }
      fragment_open_ = true;
    }
  }
  return allWritten;
}

bool FfmpegMp4Writer::FinishAudio() {
  // Every track ends where the video ends: silence after a source that stopped early, and
  // nothing of what a source heard after the last frame.
  const int64_t endSamples =
      (video_end_ticks_ * kAudioSampleRate + timescale_ - 1) / std::max<int64_t>(timescale_, 1);
  bool finished = true;
  for (const std::unique_ptr<AudioTrack>& track : audio_tracks_) {
    if (track->placedSamples < endSamples &&
        !AppendAudio(*track, nullptr, endSamples - track->placedSamples)) {
      finished = false;
    }
    const int64_t rest = std::min<int64_t>(static_cast<int64_t>(track->left.size()),
                                           endSamples - track->encodedSamples);
    if (rest > 0 && !EncodeAudioFrame(*track, static_cast<int32_t>(rest))) {
      finished = false;
    }
    track->left.clear();
    track->right.clear();
    if (!EncodeAudioFrame(*track, 0)) {
      finished = false;
    }
  }
  return WriteQueuedAudio(true) && finished;
}

bool FfmpegMp4Writer::Close() {
  bool complete = true;
  if (writing_) {
    writing_ = false;
    // Whatever the encoder still holds goes into the file before the index is written.
    if (avcodec_send_frame(encoder_, nullptr) < 0 || !DrainPackets()) {
      damaged_ = true;
    }
    if (!FinishAudio()) {
      damaged_ = true;
    }
    if (av_write_trailer(format_) < 0) {
      damaged_ = true;
    }
    if (avio_closep(&format_->pb) < 0) {
      damaged_ = true;
    }
    complete = !damaged_;
    FreeAll();
    if (complete) {
      // The fragmented file is whole and plays; the rewrite only makes it seek faster. It
      // replaces the file only once it is on the disk, so a crash or a power cut during
      // the stop leaves one whole video, never none.
      const int64_t firstShownTicks = first_time_ticks_;
      const int64_t timescale = timescale_;
      const std::function<void(double)> progress = finish_progress_;
      studio::replaceWithRewrittenCopy(
          path_, [firstShownTicks, timescale, &progress](const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
            return media::RewriteIndexed(from, to, firstShownTicks, timescale,
                                         media::Mp4Tail::mustBeWhole, std::nullopt, progress);
          });
    } else {
      KeepWholeFragments();
    }
  }
  FreeAll();
  return complete;
}

void FfmpegMp4Writer::KeepWholeFragments() {
  kept_end_us_ = -1;
  if (whole_end_ticks_ <= first_time_ticks_) {
    return;
  }
  std::error_code error;
  std::filesystem::resize_file(path_, static_cast<uintmax_t>(whole_bytes_), error);
  if (error) {
    return;
  }
  // The time scale is a whole number of ticks per microsecond; a slot's ticks give the
  // slot's time truncated to the microsecond, as the capture loop counts it.
  kept_end_us_ = whole_end_ticks_ / (timescale_ / 1000000);
}

void FfmpegMp4Writer::FreeAll() {
  if (format_ != nullptr) {
    if (format_->pb != nullptr) {
      avio_closep(&format_->pb);
    }
    avformat_free_context(format_);
    format_ = nullptr;
  }
  stream_ = nullptr;
  avcodec_free_context(&encoder_);
  av_frame_free(&picture_);
  av_packet_free(&packet_);
  audio_tracks_.clear();
  pending_.clear();
  writing_ = false;
  file_created_ = false;
  picture_holds_frame_ = false;
}

void FfmpegMp4Writer::Abandon() {
  const bool remove = file_created_;
  FreeAll();
  // Only a regular file is ours to delete: a path naming a device stays as it was.
  std::error_code ignored;
  if (remove && std::filesystem::is_regular_file(path_, ignored)) {
    std::filesystem::remove(path_, ignored);
  }
}

}  // namespace veltrano::capture
