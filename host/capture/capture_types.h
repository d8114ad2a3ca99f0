// Records that cross the capture engine's public surface: what the command handler asks
// for, and what status and stop report back. Host-side only; the UI module keeps its own
// records and the channel's wire form is the contract between the two.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::capture {

// Screen rectangle in physical pixels of the virtual screen; right and bottom exclusive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One event of the cursor track. `type` is "move", "down", "up" or "wheel"; `button` is
// 0 left, 1 middle, 2 right (0 for moves and wheel steps).
struct CursorEvent {
  int64_t tUs = 0;
  double xNorm = 0.0;
  double yNorm = 0.0;
  std::string type;
  int32_t button = 0;
  friend bool operator==(const CursorEvent&, const CursorEvent&) = default;
};

// What a recording targets. The command handler turns the channel's text into this once;
// everything behind it works with the value.
enum class CaptureTargetType { kMonitor, kWindow };

// "monitor" or "window", as the log and the channel write it.
inline std::string_view TargetTypeName(CaptureTargetType type) {
  return type == CaptureTargetType::kWindow ? "window" : "monitor";
}

// The sound a recording takes, each source on its own audio track: the microphone (the
// default input or a chosen one) and the system audio (what the computer plays).
struct AudioChoice {
  bool microphone = false;
  std::string microphoneId;  // an input's id as the input list gives it; empty: the default
  bool systemAudio = false;
};

struct CaptureRequest {
  CaptureTargetType targetType = CaptureTargetType::kMonitor;
  int64_t targetId = 0;  // monitor or window id; 0 means none (the primary monitor)
  int32_t fps = 60;
  int32_t bitrateBps = 14000000;
  std::filesystem::path outputVideoPath;
  AudioChoice audio;
};

// A sound source of the current or last session, as the status shows it: its kind
// ("microphone", "system"), its state ("capturing", or a fault such as "deviceGone"; the
// names of AudioSourceStateName) and the highest level it heard since the status before,
// 0 to 1, for a live meter.
struct AudioSourceStatus {
  std::string kind;
  std::string state;
  double peak = 0.0;
  friend bool operator==(const AudioSourceStatus&, const AudioSourceStatus&) = default;
};

// A sound source of a stopped recording. `stream` is its track's stream index in the file
// (the video is stream 0, the audio tracks follow in the order of the sources), or -1 when
// the source never captured and the file has no track for it. `state` is how it ended:
// "idle" when it recorded to the stop, else the fault ("noDevice", "deviceGone",
// "serverUnavailable", "serverGone", "failed"); `detail` is the system's own words on the
// fault, for the log.
struct RecordedAudioTrack {
  std::string kind;
  int32_t stream = -1;
  std::string deviceId;
  std::string state;
  std::string detail;
  friend bool operator==(const RecordedAudioTrack&, const RecordedAudioTrack&) = default;
};

// What kind of failure `lastError` is, so a caller can word it in its own language: the
// screen could no longer be read, or the video file took no more data (a full disk, a
// failing drive). Empty for any other failure.
inline constexpr std::string_view kErrorCodeSourceLost = "sourceLost";
inline constexpr std::string_view kErrorCodeFileFailed = "fileFailed";

struct CaptureStatus {
  bool isRecording = false;
  bool isPaused = false;
  int64_t elapsedMs = 0;
  int64_t frameCount = 0;
  int64_t mouseEventCount = 0;
  std::string backend;
  std::string lastError;
  std::string lastErrorCode;
  // The video writer of the current or last session ("mediafoundation", "ffmpeg"); empty
  // before one was opened.
  std::string writer;
  // The session's sound sources in the order of their tracks; empty without sound.
  std::vector<AudioSourceStatus> audio;
};

struct StoppedCapture {
  bool ok = false;
  std::string error;
  std::string videoPath;  // UTF-8
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 60;
  int64_t durationUs = 0;
  int64_t frameCount = 0;
  std::string backend;
  std::vector<CursorEvent> events;
  // Why a recording that stopped successfully ended before the stop (nothing could read the
  // screen any more, or the file took no more data); empty when it went on to the stop.
  std::string lastError;
  std::string lastErrorCode;
  // The video writer that wrote the file; empty when none could be opened.
  std::string writer;
  // Every sound source the recording asked for, microphone first; empty without sound.
  std::vector<RecordedAudioTrack> audioTracks;
};

}  // namespace veltrano::capture
