// The MP4 writer on Windows: the Media Foundation sink writer encodes the frames as H.264
// (a hardware encoder where the system has one) into an MP4 file. The frames arrive as
// RGB32 with a positive stride, which is the capture thread's layout, so the sink writer's
// own colour converter turns them into the encoder's input.
//
// While recording the file is a fragmented MP4 (Windows 8 and later): each fragment carries
// its own index, so a crash, a killed process or a power cut keeps the video up to the last
// fragment on disk instead of losing all of it, and the studio's recovery repairs it. A key
// frame every second keeps the fragments short. At the stop the fragmented file is
// rewritten into an ordinary indexed MP4 (browsers open those quickly), the way the FFmpeg
// writer does, and it replaces the fragmented one only once it is whole on disk.
//
// Sound goes into AAC tracks after the video, one per source, through Media Foundation's AAC
// encoder; the sink writer takes 16-bit PCM, which the encoder requires as its input. Each
// track runs from 0 without holes: the writer fills what a source did not deliver with
// silence, and pads every track to the video's end at Close.
//
// Media Foundation is started in Open and shut down in Close, on the capture thread, inside
// its COM initialisation for the multithreaded apartment.
#pragma once

#include <windows.h>

#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/capture/video_writer.h"
#include "host/capture/win32/com_ref.h"

namespace veltrano::capture::win32 {

class Mp4SinkWriter final : public VideoWriter {
 public:
  Mp4SinkWriter() = default;
  ~Mp4SinkWriter() override;

  std::string_view Name() const override { return "mediafoundation"; }

  Mp4SinkWriter(const Mp4SinkWriter&) = delete;
  Mp4SinkWriter& operator=(const Mp4SinkWriter&) = delete;

  // The container follows from the path's extension (".mp4"). On failure the error is the
  // text of the step that failed: Media Foundation's start, the sink writer, the H.264
  // output stream, the RGB32 input, or the start of writing. Media Foundation would leave
  // the file the sink writer created; as every VideoWriter, this one deletes it again, so a
  // failed Open leaves no file behind.
  bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps,
            uint32_t bitrateBps, std::string& error) override;
  // One new memory buffer and one new sample per frame, with its own copy of the pixels:
  // with throttling off the encoder may hold many samples, and each must stay valid however
  // long it does. Times go into the file in 100-ns units, frame slots exactly on the slot.
  bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                  int64_t sampleDurationUs) override;
  // Finalises the file (pending frames encoded, the last fragment written), releases the
  // sink writer and shuts Media Foundation down, each only when it is owed, then rewrites
  // the file indexed (reporting its progress). False when the file held frames and could
  // not be finalised: it then plays up to its last whole fragment (KeptEndUs). A failed
  // rewrite leaves the fragmented file, which plays as well.
  bool Close() override;
  void SetFinishProgress(std::function<void(double fraction)> progress) override {
    finish_progress_ = std::move(progress);
  }
  bool FileFailed() const override { return file_failed_; }
  // Makes sure the system's sink writer takes the AAC tracks (it needs an AAC encoder, which
  // Windows N without the media pack lacks): a sink writer on a temporary file is set up
  // with them and dropped. False, logged, when it refuses them: the video is written alone.
  bool SetAudioTrackCount(int32_t count) override;
  // Sample times of the tracks count frames at 48 kHz, so the blocks' microseconds are
  // rounded to the nearest frame; a block's frames that overlap what the track already
  // holds are left out.
  bool WriteAudio(int32_t track, const AudioBlock& block) override;
  int64_t KeptEndUs() const override { return kept_end_us_; }

 private:
  // Open failed: releases what it made and deletes the file it left.
  bool FailOpen(const char* text, std::string& error);

  struct AudioTrack {
    DWORD stream = 0;
    int64_t nextFrame = 0;  // the first frame at 48 kHz the track does not hold yet
  };
  // Appends `frames` frames to `track`: `samples` (interleaved stereo floats) or, when
  // null, silence. Silence goes in pieces of a second.
  bool AppendAudio(AudioTrack& track, const float* samples, int64_t frames);
  // Appends silence until `frame` when the track holds less.
  bool FillAudioUntil(AudioTrack& track, int64_t frame);

  ComRef<IMFSinkWriter> sink_writer_;
  DWORD stream_index_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t fps_ = 60;
  std::filesystem::path path_;
  // The file is ours to delete when Open fails: the sink writer made it, or it was not
  // there before Open.
  bool existed_before_open_ = false;
  bool media_started_ = false;  // MFStartup succeeded; MFShutdown is owed
  bool writing_ = false;        // BeginWriting succeeded; Finalize is owed
  bool wrote_frame_ = false;
  int64_t first_time_ = 0;         // 100-ns units, of the first frame accepted
  int64_t last_time_ = 0;          // 100-ns units, of the last frame accepted
  int64_t video_end_ = 0;          // 100-ns units, where the last frame accepted stops showing
  int32_t audio_track_count_ = 0;  // asked for before Open
  std::vector<AudioTrack> audio_tracks_;  // the ones the open file has
  int64_t kept_end_us_ = -1;
  std::function<void(double)> finish_progress_;
  bool file_failed_ = false;
};

}  // namespace veltrano::capture::win32
