// The MP4 writer on FFmpeg: libx264 encodes, libavformat writes the MP4 file, libyuv
// turns the BGRX frames into the encoder's 4:2:0 YUV.
//
// While recording the file is a fragmented MP4: every second of video becomes a fragment
// (its own index and samples), which goes to disk whole as the next one starts. Fragments
// are cut by time, not at key frames, so key frames come only as often as the editor's
// seeking needs them (X264Settings::keyFrameInterval): a forced key frame a second made a
// still screen's file about twice the size of an unfragmented one. A fragment that starts
// between key frames is decoded from the key frame before it, which is on disk already.
// A process killed at any moment leaves a file that plays up to the last fragment on disk,
// at most about two seconds before the end; a disk that fills leaves the file cut back to
// its whole fragments. Close rewrites a complete recording into an ordinary MP4 with one
// index at the front (the packets copied, nothing encoded again), which players seek in at
// once; when that rewrite cannot be made (no room for the copy) the fragmented file stays,
// and plays as it is.
//
// Sound goes into AAC tracks after the video (FFmpeg's own "aac" encoder). Each track runs
// from time 0 in samples of 1 / 48 000 s: silence is put in where its source had nothing, and
// its encoded packets wait in the writer until the fragment of their time is being gathered,
// so a fragment on disk holds the sound beside the video of the same second. The copy goes beside
// the file and replaces it only once it is on the disk (studio/data/session_folder.h), so a crash
// or a power cut during the stop leaves one whole video, and the library scan removes a copy the
// crash left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/capture/video_writer.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace veltrano::capture {

// How hard libx264 works. Measured with bench/capture/encoder_bench on a two-core machine
// at 1920 x 1080: "ultrafast" costs about 6 ms of processor time per frame on desktop
// content and about 11 ms on full-screen scrolling text, colour conversion (about 1 ms;
// libswscale took 7 to 12) included; the next preset, "superfast", costs about 15 and 30 ms,
// which at 60 fps (16.7 ms a frame, 33 ms of both cores) leaves nothing for grabbing and
// the X server.
struct X264Settings {
  std::string preset = "ultrafast";
  // No lookahead, no B-frames, no frames held back for synchronisation: what is handed
  // over is encoded and written at once, whatever the preset.
  std::string tune = "zerolatency";  // empty: none
  // Two encoder threads on two cores: the capture thread converts a frame and hands it
  // over while the previous one is still being encoded, and no more frames are kept in
  // flight than there are cores to work on them.
  int threads = 2;
  // Whole frames in parallel (not slices of one frame), so that WriteFrame returns without
  // waiting for the frame's encoding.
  bool slicedThreads = false;
  // Most frames from one key frame to the next (x264 adds more at scene changes). A seek in
  // the editor decodes from the key frame before its target, so it costs up to this many
  // frames whatever the frame rate; fewer key frames make smaller files, most of all on
  // still screens, where key frames are nearly all of the file. 250, x264's own default,
  // makes files the size of ffmpeg's own recordings (bench/capture/run_keyframe_bench.sh,
  // bench/editor/run_seek_bench.sh have the figures behind the choice). Has no bearing on
  // what a crash loses: fragments are cut every second whatever this is.
  int keyFrameInterval = 250;
};

// The colour conversion the writer uses, and the tags that declare it in the stream; the two
// go together. Shared with the encoder benchmark so it measures what recording pays.
// Converts a whole BGRX frame (stride width * 4) into `picture`, a YUV 4:2:0 frame of the
// same size; false when the sizes cannot be converted.
bool ConvertFrame(const uint8_t* bgrx, int32_t width, int32_t height, AVFrame& picture);
void SetColourTags(AVCodecContext& encoder);

class FfmpegMp4Writer final : public VideoWriter {
 public:
  FfmpegMp4Writer();
  explicit FfmpegMp4Writer(X264Settings settings);
  ~FfmpegMp4Writer() override;

  std::string_view Name() const override { return "ffmpeg"; }

  FfmpegMp4Writer(const FfmpegMp4Writer&) = delete;
  FfmpegMp4Writer& operator=(const FfmpegMp4Writer&) = delete;

  // Always writes MP4, whatever the path's extension. The path is a file path, never a
  // URL: "rtmp://x" is a file named so.
  bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps,
            uint32_t bitrateBps, std::string& error) override;
  bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                  int64_t sampleDurationUs) override;
  // Sends the picture converted for the last frame again: no colour conversion, and an
  // unchanged picture costs the encoder little.
  bool RepeatFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                   int64_t sampleDurationUs) override;
  bool Close() override;
  // The rewrite after the samples is the slow part of Close; it reports the share copied.
  void SetFinishProgress(std::function<void(double)> progress) override {
    finish_progress_ = std::move(progress);
  }
  bool FileFailed() const override { return file_failed_; }
  int64_t KeptEndUs() const override { return kept_end_us_; }

  bool SetAudioTrackCount(int32_t count) override;
  bool WriteAudio(int32_t track, const AudioBlock& block) override;

 private:
  struct AudioTrack;
  struct Sample {
    int64_t timeTicks = 0;
    int64_t durationTicks = 0;
  };

  // Takes every packet the encoder has ready into the file. False when one was lost.
  bool DrainPackets();
  // The checks and the encoding shared by WriteFrame and RepeatFrame; `convert` false sends
  // the picture as it is.
  bool Encode(std::span<const uint8_t> frame, int64_t sampleTimeUs, int64_t sampleDurationUs,
              bool convert);
  bool WritePacket();
  // Sends the fragment gathered so far to the file when a packet decoded at `decodeTicks`
  // belongs to the next one. False when the file refused it.
  bool CutFragmentBefore(int64_t decodeTicks);
  // Sets up the audio tracks' streams and encoders; false when one cannot be made.
  bool OpenAudioTracks();
  // Appends `frames` frames of silence (`samples` null) or of interleaved `samples` to the
  // track, encoding every whole encoder frame.
  bool AppendAudio(AudioTrack& track, const float* samples, int64_t frames);
  // Encodes the track's gathered samples as one frame (`count` of them, the whole frame
  // except at the end); null `count` 0 flushes the encoder.
  bool EncodeAudioFrame(AudioTrack& track, int32_t count);
  // Moves the packets the track's encoder has ready into its queue.
  bool ReceiveAudioPackets(AudioTrack& track);
  // Writes the queued audio packets that lie before the end of the fragment being
  // gathered (all of them when `everything`).
  bool WriteQueuedAudio(bool everything);
  // At Close: every track padded with silence to the end of the video, and flushed.
  bool FinishAudio();
  // Frees every FFmpeg object; leaves the file on disk.
  void FreeAll();
  // Open failed after the file was created: nothing of it is worth keeping.
  void Abandon();
  // The file could not be completed: cuts it back to its whole fragments and sets
  // kept_end_us_.
  void KeepWholeFragments();

  X264Settings settings_;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::filesystem::path path_;
  bool file_created_ = false;
  bool writing_ = false;
  bool damaged_ = false;              // a packet never reached the file
  bool file_failed_ = false;          // the file refused data
  // The file's length when its last whole fragment was on disk, and the recording time
  // where the frames of those fragments end.
  int64_t whole_bytes_ = 0;
  int64_t whole_end_ticks_ = -1;
  int64_t kept_end_us_ = -1;
  std::function<void(double)> finish_progress_;
  bool picture_holds_frame_ = false;  // picture_ is the conversion of the last frame accepted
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
  // Decoding time, in ticks, from which the next packet goes into a new fragment; -1 before
  // the first packet. Whether a packet went into the fragment being gathered.
  int64_t next_fragment_ticks_ = -1;
  bool fragment_open_ = false;
  // Where the last frame given stops being shown, in ticks.
  int64_t video_end_ticks_ = 0;
  int32_t audio_track_count_ = 0;
  std::vector<std::unique_ptr<AudioTrack>> audio_tracks_;
};

}  // namespace veltrano::capture
