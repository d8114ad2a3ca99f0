// Sound capture on Windows through the audio engine's shared mode (WASAPI). The microphone
// is a capture endpoint; the system audio is the loopback of an output (render endpoint):
// what the engine mixes for it, before the device plays it. Each source runs its own thread
// in COM's multithreaded apartment, which opens the endpoint, reads its packets and stamps
// them with the instant the engine says their first frame was captured (on the performance
// counter, the clock MonotonicClockNow reads on Windows).
//
// A source recording the default endpoint follows the user's switches: when the default
// changes or the device in use disappears it reopens on the new default. A chosen endpoint
// is never replaced; its loss is reported (kDeviceGone).
#pragma once

#include <memory>
#include <string>

#include "host/capture/audio/audio_source.h"

namespace veltrano::capture {

// The active capture endpoints and, as monitors, the active output endpoints, with the
// names Windows shows; the default of each marked (the console role's). serverAvailable is
// false when the audio service cannot be reached. May be called from any thread (the work
// runs on a thread of its own, so the caller's COM apartment does not matter).
AudioInputList ListWasapiInputs();

class WasapiAudioSource final : public AudioSource {
 public:
  WasapiAudioSource();
  ~WasapiAudioSource() override;
  WasapiAudioSource(const WasapiAudioSource&) = delete;
  WasapiAudioSource& operator=(const WasapiAudioSource&) = delete;

  // `request.server` means nothing here (Windows has one audio engine). A deviceId that
  // names an output endpoint records its loopback, whatever the kind.
  AudioSourceState Start(const AudioSourceRequest& request, const SessionTimeline& timeline,
                         AudioBlockSink sink) override;
  void Stop() override;
  AudioSourceState State() const override;
  std::string Detail() const override;
  std::string DeviceId() const override;
  float TakePeak() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::capture
