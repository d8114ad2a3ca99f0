#include "host/capture/win32/mp4_sink_writer.h"

#include <codecapi.h>
#include <mfapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "host/capture/stream_time.h"
#include "host/capture/win32/audio_track_placement.h"
#include "log/log.h"
#include "media/mp4_file.h"
#include "studio/data/session_folder.h"

namespace veltrano::capture::win32 {
namespace {

// Media Foundation of Windows 7 and later, whose sink writer and H.264 encoder this uses.
static_assert(MF_VERSION == 0x20070);

constexpr char kStartupFailed[] = "Media Foundation 初始化失败";
constexpr char kSinkWriterFailed[] = "无法创建 MP4 写入器 (MFCreateSinkWriterFromURL)";
constexpr char kOutputTypeFailed[] = "无法配置 H.264 视频输出流";
constexpr char kInputTypeFailed[] = "无法配置 RGB32 编码输入格式";
constexpr char kBeginWritingFailed[] = "Media Foundation BeginWriting 失败";
// Media Foundation's sample times count 100-ns units.
constexpr int64_t kHundredNanosecondsPerSecond = 10'000'000;

// The AAC tracks: 48 kHz stereo at 160 kbit/s (the encoder offers 96, 128, 160 and 192),
// fed 16-bit PCM.
constexpr UINT32 kAacBytesPerSecond = 20000;
// AAC low complexity, level 2: what every player decodes.
constexpr UINT32 kAacProfileLevel = 0x29;
constexpr int64_t kAudioBytesPerFrame = kAudioChannels * 2;
// Silence goes into a track a second at a time.
constexpr int64_t kSilencePieceFrames = kAudioSampleRate;
// A track that lags this far behind the video gets silence up to that distance: the file's
// fragments interleave the tracks, so a source that went quiet for good must not hold the
// video back in memory until Close (or lose it in a crash). Blocks come a few tens of
// milliseconds after the frames of their time, far inside it.
constexpr int64_t kMaxAudioLagFrames = 3 * kAudioSampleRate;

std::string HexCode(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return code;
}

// Adds an AAC stream with a 16-bit PCM input to `writer`. The failing step and its code go
// to `failure`.
bool AddAacStream(IMFSinkWriter& writer, DWORD& stream, std::string& failure) {
  ComRef<IMFMediaType> output;
  HRESULT result = MFCreateMediaType(output.Put());
  if (SUCCEEDED(result)) {
    output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    output->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    output->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    output->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kAudioSampleRate);
    output->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, kAudioChannels);
    output->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kAacBytesPerSecond);
    output->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);  // raw AAC, as MP4 stores it
    output->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, kAacProfileLevel);
    result = writer.AddStream(output.Get(), &stream);
  }
  if (FAILED(result)) {
    failure = "the AAC output stream: " + HexCode(result);
    return false;
  }
  ComRef<IMFMediaType> input;
  result = MFCreateMediaType(input.Put());
  if (SUCCEEDED(result)) {
    input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    input->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    input->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    input->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kAudioSampleRate);
    input->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, kAudioChannels);
    input->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(kAudioBytesPerFrame));
    input->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                     static_cast<UINT32>(kAudioSampleRate * kAudioBytesPerFrame));
    input->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    result = writer.SetInputMediaType(stream, input.Get(), nullptr);
  }
  if (FAILED(result)) {
    failure = "the PCM input of the AAC stream: " + HexCode(result);
    return false;
  }
  return true;
}

int16_t ToPcm16(float sample) {
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<int16_t>(std::lround(clamped * 32767.0f));
}

// Frame size, rate and square pixels, which the encoder's output and its input share.
void SetFrameGeometry(IMFMediaType& type, int32_t width, int32_t height, int32_t fps) {
  MFSetAttributeSize(&type, MF_MT_FRAME_SIZE, static_cast<UINT32>(width),
                     static_cast<UINT32>(height));
  // fps/1, not the television rates (60000/1001): the frames lie on whole slots of fps.
  MFSetAttributeRatio(&type, MF_MT_FRAME_RATE, static_cast<UINT32>(fps), 1);
  MFSetAttributeRatio(&type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
}

// Asks the stream's encoder for a key frame every `fps` frames, a second of video, so the
// fragmented file's fragments (which start at key frames) stay about that short. An encoder
// that has no such setting keeps its own interval; the file is still fragmented.
void AskForKeyFrameEverySecond(IMFSinkWriter& writer, DWORD stream, int32_t fps) {
  ComRef<ICodecAPI> codec;
  if (FAILED(writer.GetServiceForStream(stream, GUID_NULL, IID_ICodecAPI,
                                        reinterpret_cast<void**>(codec.Put())))) {
    return;
  }
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = static_cast<ULONG>(fps);
  const GUID gopSize{STATIC_CODECAPI_AVEncMPVGOPSize};
  codec->SetValue(&gopSize, &value);
}

// What the sink writer reports when the file's disk has no room left.
bool IsDiskFull(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ||
         result == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL);
}

}  // namespace

Mp4SinkWriter::~Mp4SinkWriter() {
  Close();
}

bool Mp4SinkWriter::Open(const std::filesystem::path& path, int32_t width, int32_t height,
                         int32_t fps, uint32_t bitrateBps, std::string& error) {
  Close();
  width_ = width;
  height_ = height;
  fps_ = fps;
  path_ = path;
  wrote_frame_ = false;
  file_failed_ = false;
  first_time_ = 0;
  last_time_ = 0;
  video_end_ = 0;
  kept_end_us_ = -1;
  std::error_code ignored;
  existed_before_open_ = std::filesystem::exists(path, ignored);

  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    error = kStartupFailed;
    return false;
  }
  media_started_ = true;

  // Hardware encoders where there are any; no throttling, so WriteSample does not hold the
  // capture loop back while the encoder catches up (the pending samples wait in memory).
  // The container is the fragmented MP4, whatever the extension says; without the
  // attributes the file would not survive a crash, so a writer that cannot set them fails.
  ComRef<IMFAttributes> attributes;
  if (FAILED(MFCreateAttributes(attributes.Put(), 3)) ||
      FAILED(attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_FMPEG4))) {
    return FailOpen(kSinkWriterFailed, error);
  }
  attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
  attributes->SetUINT32(MF_SINK_WRITER_DISABLE_THROTTLING, 1);
  if (FAILED(
          MFCreateSinkWriterFromURL(path.c_str(), nullptr, attributes.Get(), sink_writer_.Put()))) {
    return FailOpen(kSinkWriterFailed, error);
  }

  ComRef<IMFMediaType> output;
  MFCreateMediaType(output.Put());
  if (!output) {
    return FailOpen(kOutputTypeFailed, error);
  }
  output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  output->SetUINT32(MF_MT_AVG_BITRATE, bitrateBps);
  output->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  output->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING, static_cast<UINT32>(fps));
  SetFrameGeometry(*output.Get(), width, height, fps);
  if (FAILED(sink_writer_->AddStream(output.Get(), &stream_index_))) {
    return FailOpen(kOutputTypeFailed, error);
  }

  ComRef<IMFMediaType> input;
  MFCreateMediaType(input.Put());
  if (!input) {
    return FailOpen(kInputTypeFailed, error);
  }
  input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  input->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  // Positive: the first row in memory is the top row, as the frame sources deliver it.
  input->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(width) * 4);
  SetFrameGeometry(*input.Get(), width, height, fps);
  if (FAILED(sink_writer_->SetInputMediaType(stream_index_, input.Get(), nullptr))) {
    return FailOpen(kInputTypeFailed, error);
  }

  AskForKeyFrameEverySecond(*sink_writer_.Get(), stream_index_, fps);

  audio_tracks_.clear();
  for (int32_t track = 0; track < audio_track_count_; ++track) {
    AudioTrack added;
    std::string failure;
    if (!AddAacStream(*sink_writer_.Get(), added.stream, failure)) {
      // SetAudioTrackCount found the tracks accepted, so this is rare; the recording still
      // gets its video, on a sink writer without them.
      logging::WriteLogLine("Media Foundation writer: the sink writer refused " + failure +
                            "; the video is written without sound");
      FailOpen(kSinkWriterFailed, error);
      error.clear();
      audio_track_count_ = 0;
      return Open(path, width, height, fps, bitrateBps, error);
    }
    audio_tracks_.push_back(added);
  }

  if (FAILED(sink_writer_->BeginWriting())) {
    return FailOpen(kBeginWritingFailed, error);
  }
  writing_ = true;
  return true;
}

bool Mp4SinkWriter::FailOpen(const char* text, std::string& error) {
  error = text;
  // The sink writer holds the file open until it is released.
  const bool madeFile = static_cast<bool>(sink_writer_);
  sink_writer_.Reset();
  // A writer whose Open failed leaves no file behind: a half-made MP4 is no recording.
  std::error_code ignored;
  if ((madeFile || !existed_before_open_) && std::filesystem::is_regular_file(path_, ignored)) {
    std::filesystem::remove(path_, ignored);
  }
  return false;
}

bool Mp4SinkWriter::WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                               int64_t sampleDurationUs) {
  if (!writing_ || !sink_writer_) {
    return false;
  }
  const DWORD size = static_cast<DWORD>(width_) * 4 * static_cast<DWORD>(height_);
  if (frame.size() < size) {
    return false;
  }
  const int64_t sampleTime = MicrosecondsToHundredNanoseconds(sampleTimeUs, fps_);
  if (wrote_frame_ && sampleTime <= last_time_) {
    return false;
  }
  const int64_t sampleDuration = MicrosecondsToHundredNanoseconds(sampleDurationUs, fps_);

  ComRef<IMFMediaBuffer> buffer;
  if (FAILED(MFCreateMemoryBuffer(size, buffer.Put()))) {
    return false;
  }
  BYTE* memory = nullptr;
  if (FAILED(buffer->Lock(&memory, nullptr, nullptr))) {
    return false;
  }
  std::memcpy(memory, frame.data(), size);
  buffer->Unlock();
  buffer->SetCurrentLength(size);

  ComRef<IMFSample> sample;
  if (FAILED(MFCreateSample(sample.Put()))) {
    return false;
  }
  sample->AddBuffer(buffer.Get());
  sample->SetSampleTime(sampleTime);
  sample->SetSampleDuration(sampleDuration);
  const HRESULT written = sink_writer_->WriteSample(stream_index_, sample.Get());
  if (FAILED(written)) {
    if (IsDiskFull(written)) {
      file_failed_ = true;
    }
    return false;
  }
  if (!wrote_frame_) {
    first_time_ = sampleTime;
  }
  wrote_frame_ = true;
  last_time_ = sampleTime;
  video_end_ = sampleTime + sampleDuration;
  for (AudioTrack& track : audio_tracks_) {
    const int64_t behind = AudioFrameAt(sampleTime) - kMaxAudioLagFrames;
    if (!FillAudioUntil(track, behind)) {
      break;
    }
  }
  return true;
}

bool Mp4SinkWriter::SetAudioTrackCount(int32_t count) {
  if (count < 0) {
    return false;
  }
  audio_track_count_ = 0;
  if (count == 0) {
    return true;
  }
  // The same sink writer as Open's, on a temporary file of Media Foundation's own.
  std::string failure;
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    failure = "Media Foundation did not start";
  } else {
    {
      ComRef<IMFByteStream> scratch;
      ComRef<IMFAttributes> attributes;
      ComRef<IMFSinkWriter> probe;
      HRESULT result = MFCreateTempFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST,
                                        MF_FILEFLAGS_NONE, scratch.Put());
      if (SUCCEEDED(result)) {
        result = MFCreateAttributes(attributes.Put(), 1);
      }
      if (SUCCEEDED(result)) {
        result = attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_FMPEG4);
      }
      if (SUCCEEDED(result)) {
        result = MFCreateSinkWriterFromURL(L".mp4", scratch.Get(), attributes.Get(), probe.Put());
      }
      if (FAILED(result)) {
        failure = "no sink writer for the test: " + HexCode(result);
      } else {
        for (int32_t track = 0; track < count && failure.empty(); ++track) {
          DWORD stream = 0;
          AddAacStream(*probe.Get(), stream, failure);
        }
      }
    }
    MFShutdown();
  }
  if (!failure.empty()) {
    logging::WriteLogLine("Media Foundation writer: no sound tracks (" + failure +
                          "); the video is written alone");
    return false;
  }
  audio_track_count_ = count;
  return true;
}

bool Mp4SinkWriter::AppendAudio(AudioTrack& track, const float* samples, int64_t frames) {
  while (frames > 0) {
    const int64_t piece = samples != nullptr ? frames : std::min(frames, kSilencePieceFrames);
    const DWORD size = static_cast<DWORD>(piece * kAudioBytesPerFrame);
    ComRef<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateMemoryBuffer(size, buffer.Put()))) {
      return false;
    }
    BYTE* memory = nullptr;
    if (FAILED(buffer->Lock(&memory, nullptr, nullptr))) {
      return false;
    }
    if (samples == nullptr) {
      std::memset(memory, 0, size);
    } else {
      for (int64_t i = 0; i < piece * kAudioChannels; ++i) {
        const int16_t value = ToPcm16(samples[i]);
        std::memcpy(memory + i * 2, &value, 2);
      }
    }
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    ComRef<IMFSample> sample;
    if (FAILED(MFCreateSample(sample.Put()))) {
      return false;
    }
    sample->AddBuffer(buffer.Get());
    const int64_t time = AudioFrameTime(track.nextFrame);
    sample->SetSampleTime(time);
    sample->SetSampleDuration(AudioFrameTime(track.nextFrame + piece) - time);
    const HRESULT written = sink_writer_->WriteSample(track.stream, sample.Get());
    if (FAILED(written)) {
      if (IsDiskFull(written)) {
        file_failed_ = true;
      }
      return false;
    }
    track.nextFrame += piece;
    frames -= piece;
    if (samples != nullptr) {
      samples += piece * kAudioChannels;
    }
  }
  return true;
}

bool Mp4SinkWriter::FillAudioUntil(AudioTrack& track, int64_t frame) {
  return frame <= track.nextFrame || AppendAudio(track, nullptr, frame - track.nextFrame);
}

bool Mp4SinkWriter::WriteAudio(int32_t track, const AudioBlock& block) {
  if (!writing_ || !sink_writer_ || track < 0 ||
      track >= static_cast<int32_t>(audio_tracks_.size())) {
    return false;
  }
  AudioTrack& into = audio_tracks_[static_cast<size_t>(track)];
  const AudioPlacement placement =
      PlaceAudioBlock(into.nextFrame, block.startUs, block.FrameCount());
  if (placement.keepFrames == 0) {
    return true;
  }
  return AppendAudio(into, nullptr, placement.silenceFrames) &&
         AppendAudio(into, block.samples.data() + placement.skipFrames * kAudioChannels,
                     placement.keepFrames);
}

bool Mp4SinkWriter::Close() {
  bool complete = true;
  const bool hadFrames = writing_ && sink_writer_ && wrote_frame_;
  if (writing_ && sink_writer_) {
    // Every sound track runs to the video's end.
    if (wrote_frame_) {
      for (AudioTrack& track : audio_tracks_) {
        FillAudioUntil(track, AudioFrameAt(video_end_));
      }
    }
    const HRESULT finalized = sink_writer_->Finalize();
    complete = SUCCEEDED(finalized) || !wrote_frame_;
  }
  writing_ = false;
  audio_tracks_.clear();
  // Releasing the sink writer closes the file, which the rewrite reads.
  sink_writer_.Reset();
  if (media_started_) {
    MFShutdown();
    media_started_ = false;
  }
  if (!hadFrames) {
    return complete;
  }
  if (!complete) {
    // The fragments on disk still play; the cursor track is cut where they end.
    const std::optional<int64_t> playable = media::PlayableEndUs(path_);
    kept_end_us_ = playable ? *playable : -1;
    return false;
  }
  // The fragmented file is whole and plays; the rewrite only makes it open and seek faster.
  const int64_t firstShown = first_time_;
  const std::function<void(double)> progress = finish_progress_;
  studio::replaceWithRewrittenCopy(
      path_, [firstShown, &progress](const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
        return media::RewriteIndexed(from, to, firstShown, kHundredNanosecondsPerSecond,
                                     media::Mp4Tail::mustBeWhole, std::nullopt, progress);
      });
  return true;
}

}  // namespace veltrano::capture::win32
