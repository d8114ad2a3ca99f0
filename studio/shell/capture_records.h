// The capture channel's records as the UI keeps them, and the parsers that make them from
// the host's reply maps. A parser gives every missing or null key its default, and fails
// with a CaptureError of kind typeError on the first key, in its fixed reading order,
// whose value has the wrong kind. Keys the UI does not keep are still kind-checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelko/encodable_value.h"
#include "studio/data/records.h"

namespace veltrano::studio {

// One monitor or window that can be recorded.
struct CaptureTarget {
  std::string type = "monitor";  // "monitor" or "window"
  std::int64_t id = 0;           // the host's handle of the monitor or window
  std::string title = "显示器";
  std::int64_t width = 1920;
  std::int64_t height = 1080;

  bool isMonitor() const { return type == "monitor"; }

  friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

// The host's "lastErrorCode" for a video file that took no more data (a full disk).
inline constexpr std::string_view kFileFailedErrorCode = "fileFailed";

// One input the host can record sound from: a microphone, or an output's monitor.
struct AudioInput {
  std::string id;
  std::string name;
  bool isMonitor = false;
  bool isDefault = false;

  friend bool operator==(const AudioInput&, const AudioInput&) = default;
};

// The host's answer to "listAudioInputs". `serverAvailable` is false when no sound server
// answered (`error` says why); a host that does not know the call lists nothing the same way.
struct AudioInputList {
  bool serverAvailable = false;
  std::string error = "";
  std::vector<AudioInput> inputs = {};

  friend bool operator==(const AudioInputList&, const AudioInputList&) = default;
};

// The sound a recording is asked to take.
struct AudioChoice {
  bool microphone = false;
  std::string microphoneId = "";  // empty: the system's default input
  bool systemAudio = false;

  friend bool operator==(const AudioChoice&, const AudioChoice&) = default;
};

// One sound source of the running recording: "microphone" or "system"; "capturing" or the
// fault that ended it ("noDevice", "deviceGone", "serverUnavailable", "serverGone",
// "failed"); the highest level since the poll before, 0 to 1.
struct AudioSourceStatus {
  std::string kind = "microphone";
  std::string state = "idle";
  double peak = 0.0;

  friend bool operator==(const AudioSourceStatus&, const AudioSourceStatus&) = default;
};

// The host engine's live state, fresh from each poll.
struct CaptureStatus {
  bool isRecording = false;
  bool isPaused = false;
  std::int64_t elapsedMs = 0;
  std::int64_t frameCount = 0;
  std::int64_t mouseEventCount = 0;
  std::string backend = "dxgi";
  // The engine's failure while the session still counts as recording (the video may have
  // ended at its last frame), or empty.
  std::string lastError = "";
  // "fileFailed" when the video file took no more data (a full disk), "sourceLost" when the
  // screen could no longer be read, or empty.
  std::string lastErrorCode = "";
  // The recording is over and the host is still finishing its file.
  bool isStopping = false;
  // How far that finishing has come, 0 to 1, or -1 when the host cannot tell.
  double stopProgress = -1.0;
  // What writes the video: "mediafoundation", "ffmpeg", or empty before the file is open
  // (and from a host that does not say).
  std::string writer = "";
  // The recording's sound sources, microphone first; empty without sound.
  std::vector<AudioSourceStatus> audio = {};

  friend bool operator==(const CaptureStatus&, const CaptureStatus&) = default;
};

// fromMap<CaptureTarget>, fromMap<CaptureStatus>, fromMap<StoppedCapture>,
// fromMap<CursorEvent>, fromMap<AudioInputList>, fromMap<AudioInput>,
// fromMap<AudioSourceStatus> and fromMap<RecordedAudioTrack>. Reading order:
//   CaptureTarget:  type, id, title, width, height, left, top
//   CaptureStatus:  isRecording, isPaused, elapsedMs, frameCount, mouseEventCount, backend,
//                   lastError, lastErrorCode, isStopping, stopProgress, writer, audio
//   StoppedCapture: events, videoPath, width, height, fps, durationUs, frameCount, backend,
//                   lastError, lastErrorCode, audioTracks
//   CursorEvent:    tUs, xNorm, yNorm, type, button
//   AudioInputList: serverAvailable, error, inputs
//   AudioInput:     id, name, isMonitor, isDefault
//   AudioSourceStatus: kind, state, peak
//   RecordedAudioTrack: kind, stream, deviceId, state, detail
// A peak is held to 0..1 (a NaN reads 0). Elements of the lists that are not maps are
// skipped.
// Integers are accepted in either width. A cursor position may be any number; it is
// clamped to 0..1, and a NaN, which has no place on the screen, takes the default 0.5.
template <class Record>
Record fromMap(const pelko::EncodableMap& map);

template <>
CaptureTarget fromMap<CaptureTarget>(const pelko::EncodableMap& map);
template <>
CaptureStatus fromMap<CaptureStatus>(const pelko::EncodableMap& map);
template <>
StoppedCapture fromMap<StoppedCapture>(const pelko::EncodableMap& map);
template <>
CursorEvent fromMap<CursorEvent>(const pelko::EncodableMap& map);
template <>
AudioInputList fromMap<AudioInputList>(const pelko::EncodableMap& map);
template <>
AudioInput fromMap<AudioInput>(const pelko::EncodableMap& map);
template <>
AudioSourceStatus fromMap<AudioSourceStatus>(const pelko::EncodableMap& map);
template <>
RecordedAudioTrack fromMap<RecordedAudioTrack>(const pelko::EncodableMap& map);

}  // namespace veltrano::studio
