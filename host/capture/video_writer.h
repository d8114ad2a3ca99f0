// Turns the capture thread's frames into an H.264 video track in an MP4 file (Media
// Foundation on Windows, or FFmpeg with libx264 where Media Foundation cannot write;
// FFmpeg on Linux). Used by the capture thread alone:
// Open once, one WriteFrame per frame slot, Close when the loop ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/capture/audio/audio_types.h"

namespace veltrano::capture {

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;

  // What writes the file ("mediafoundation", "ffmpeg"), for the status, the stop and the log.
  virtual std::string_view Name() const = 0;

  // Creates the file and sets up an H.264 stream of `width` x `height` (even, at least 64)
  // at the declared rate `fps`/1 with the average bit rate `bitrateBps`, square pixels and
  // no audio. On failure returns false with `error` set to a user-facing text and leaves
  // no file behind; Close is still safe.
  virtual bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps,
                    uint32_t bitrateBps, std::string& error) = 0;

  // Encodes one frame of width * height * 4 bytes (B, G, R, X; rows top to bottom, stride
  // width * 4) shown from `sampleTimeUs` for `sampleDurationUs`, both in microseconds of
  // recording time. Sample times must rise from frame to frame. False, with nothing
  // written, when the writer is not open, the frame is too small or the time does not
  // rise; false also when the encoder or the file refused the frame.
  virtual bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                          int64_t sampleDurationUs) = 0;
  // The same as WriteFrame for a frame whose bytes equal those of the last frame this writer
  // accepted (a still screen, or a slot the capture thread fills while catching up). A
  // writer may reuse the work it did for that frame instead of converting it again.
  virtual bool RepeatFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                           int64_t sampleDurationUs) {
    return WriteFrame(frame, sampleTimeUs, sampleDurationUs);
  }

  // Finalises the file (every pending frame encoded, the index written) and releases
  // everything. Safe to call twice and after a failed Open. False only when a file was
  // being written and could not be completed: the file on disk then plays at most up to
  // KeptEndUs.
  virtual bool Close() = 0;

  // Receives how far Close has come in finishing the file, 0 to 1, on the thread that calls
  // Close; set before Close. A writer whose Close is quick reports nothing.
  virtual void SetFinishProgress(std::function<void(double fraction)> progress) {
    static_cast<void>(progress);
  }

  // True once the file refused data (a full disk, a write error): nothing more reaches it,
  // so writing on only loses frames. A frame the encoder alone refused leaves it false.
  virtual bool FileFailed() const { return false; }
  // After a Close that returned false: the recording time where the part of the video that
  // still plays from the file ends (what reached the disk before the failure), or -1 when
  // nothing of it plays.
  virtual int64_t KeptEndUs() const { return -1; }

  // ---- Sound ----
  // Asks for `count` AAC audio tracks (kAudioSampleRate, kAudioChannels) after the video
  // track; called before Open. False when this writer writes no sound: it then writes the
  // video alone. The default writer has none.
  virtual bool SetAudioTrackCount(int32_t count) { return count == 0; }
  // Encodes a block of audio track `track` (0-based among the audio tracks), called by the
  // thread that writes the frames. A track's blocks come in rising startUs. The writer
  // fills the time before a block that its track does not cover yet (the start of the
  // recording, a stretch the source lost) with silence, so every track runs from 0 without
  // holes, and leaves out what overlaps what it already has. The sound goes into the file
  // beside the video of the same time, so a crash keeps it as far as it keeps the video.
  // False when the writer is not open, has no such track, or the encoder or the file
  // refused the block.
  virtual bool WriteAudio(int32_t track, const AudioBlock& block) {
    static_cast<void>(track);
    static_cast<void>(block);
    return false;
  }
};

}  // namespace veltrano::capture
