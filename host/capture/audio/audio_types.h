// Records of sound capture: the sample blocks a source delivers, the inputs it can record
// from, and what it asks for and reports. Portable; each system's source fills them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::capture {

// Every source delivers 48 kHz stereo as 32-bit floats, interleaved (left, right), whatever
// the device runs at: the sound server converts, and the encoder later takes floats as they
// are (AAC encoders work on planar or packed floats), so no source needs a converter of its
// own.
inline constexpr int32_t kAudioSampleRate = 48000;
inline constexpr int32_t kAudioChannels = 2;

// A run of consecutive frames. `startUs` is the stream time of the first frame: session
// time in microseconds, paused spans left out, on the same clock as the video's frames.
// Consecutive blocks of one source follow each other without a gap unless the source lost
// frames (an overrun) or a pause lies between them.
struct AudioBlock {
  int64_t startUs = 0;
  std::vector<float> samples;  // interleaved, kAudioChannels per frame

  int64_t FrameCount() const { return static_cast<int64_t>(samples.size()) / kAudioChannels; }
  // Length in microseconds, rounded down.
  int64_t DurationUs() const { return FrameCount() * 1000000 / kAudioSampleRate; }
};

// Called for every block, on the source's own thread. It must return quickly (copy or
// queue the block): the source reads no more sound while it runs.
using AudioBlockSink = std::function<void(AudioBlock&& block)>;

enum class AudioSourceKind {
  kMicrophone,  // a capture device: the default one or a chosen one
  kSystem,      // what the computer plays: the monitor of the default (or a chosen) output
};

inline std::string_view AudioSourceKindName(AudioSourceKind kind) {
  return kind == AudioSourceKind::kSystem ? "system" : "microphone";
}

// Where a source stands. Trouble with the device or the server is a state, never a
// failure of the recording: a recording goes on without a source that cannot capture.
enum class AudioSourceState {
  kIdle,               // not started, or stopped after capturing normally
  kCapturing,          // delivering blocks
  kNoDevice,           // the chosen device (or any default device) does not exist
  kDeviceGone,         // the device vanished while capturing; nothing more comes
  kServerUnavailable,  // no sound server answered at the start
  kServerGone,         // the connection to the server broke while capturing
  kFailed,             // the server refused the stream for another reason (see Detail)
};

// "idle", "capturing", "noDevice", "deviceGone", "serverUnavailable", "serverGone", "failed":
// for the log and, later, the status's wire form.
std::string_view AudioSourceStateName(AudioSourceState state);

// True for the states in which the source has ended for good because of a fault.
inline bool IsAudioFault(AudioSourceState state) {
  return state != AudioSourceState::kIdle && state != AudioSourceState::kCapturing;
}

struct AudioSourceRequest {
  AudioSourceKind kind = AudioSourceKind::kMicrophone;
  // The input's id as AudioInput::id gives it (for the system audio, an output's monitor).
  // Empty: the system's default (the default input; the default output's monitor), followed
  // when the user switches it or it goes away; a chosen input is never replaced, its loss
  // is reported.
  std::string deviceId;
  // The sound server to connect to; empty: the user's own (the client library's default).
  std::string server;
};

// One input the user can record from.
struct AudioInput {
  std::string id;           // what AudioSourceRequest::deviceId takes
  std::string description;  // the name the system shows users
  bool isMonitor = false;   // the sound of an output rather than a capture device
  bool isDefault = false;   // the system's default input (or, for a monitor, output)
};

struct AudioInputList {
  // False when no sound server answered; `error` says why.
  bool serverAvailable = false;
  std::string error;
  std::vector<AudioInput> inputs;
};

}  // namespace veltrano::capture
