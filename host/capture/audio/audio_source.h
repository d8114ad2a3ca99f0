// A source of sound for a recording: the microphone or the system audio, on its own thread,
// delivering blocks stamped on the session's stream time (audio_types.h). Each system has
// its implementation (PulseAudio on Linux).
#pragma once

#include <string>

#include "host/capture/audio/audio_types.h"
#include "host/capture/audio/session_timeline.h"

namespace veltrano::capture {

// Start and Stop are called from one thread (the recording's control thread); the other
// calls from any thread.
class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Starts capturing `request`'s device and returns once it captures or could not: the
  // state says which (kCapturing, or a fault with Detail() saying why). Blocks go to `sink`
  // on the source's thread, stamped against `timeline`; both must outlive the capture. A
  // source is started once.
  virtual AudioSourceState Start(const AudioSourceRequest& request, const SessionTimeline& timeline,
                                 AudioBlockSink sink) = 0;
  // Ends the capture. When it returns the sink is not called any more. A fault state stays;
  // a source that captured until now becomes kIdle. Safe at any time, also after a fault or
  // without a start, and more than once.
  virtual void Stop() = 0;

  // Any thread.
  virtual AudioSourceState State() const = 0;
  // The technical reason of a fault (the sound server's own words), for the log.
  virtual std::string Detail() const = 0;
  // The device the source records from (its id), once known.
  virtual std::string DeviceId() const = 0;
  // The highest absolute sample value (0 to 1) read since the last call, for a level
  // meter; read and reset at once. Paused time counts: the meter shows what the device
  // hears.
  virtual float TakePeak() = 0;
};

}  // namespace veltrano::capture
