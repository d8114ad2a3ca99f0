// Sound capture through PulseAudio's client library (PipeWire's pulse server answers it
// the same way). Each source runs its own threaded main loop: the library's thread reads the
// stream and calls the sink. Losing the server or the device is seen by the library's state
// callbacks and becomes the source's state; nothing ever waits on a server that is gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "host/capture/audio/audio_source.h"

namespace veltrano::capture {

// The inputs of the server `server` (empty: the user's own): every capture device and every
// output's monitor, defaults marked. Returns within a few seconds also when no server runs.
AudioInputList ListPulseAudioInputs(const std::string& server);

class PulseAudioSource final : public AudioSource {
 public:
  PulseAudioSource();
  ~PulseAudioSource() override;
  PulseAudioSource(const PulseAudioSource&) = delete;
  PulseAudioSource& operator=(const PulseAudioSource&) = delete;

  AudioSourceState Start(const AudioSourceRequest& request, const SessionTimeline& timeline,
                         AudioBlockSink sink) override;
  void Stop() override;
  AudioSourceState State() const override;
  std::string Detail() const override;
  std::string DeviceId() const override;
  float TakePeak() override;

  // The library's side; public for its C callbacks only.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::capture
