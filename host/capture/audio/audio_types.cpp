/*
 * Gives each source state its fixed lowercase name, for the log and the status.
 */
#include "host/capture/audio/audio_types.h"

namespace veltrano::capture {

std::string_view AudioSourceStateName(AudioSourceState state) {
  switch (state) {
    case AudioSourceState::kIdle:
      return "idle";
    case AudioSourceState::kCapturing:
      return "capturing";
    case AudioSourceState::kNoDevice:
      return "noDevice";
    case AudioSourceState::kDeviceGone:
      return "deviceGone";
    case AudioSourceState::kServerUnavailable:
      return "serverUnavailable";
    case AudioSourceState::kServerGone:
      return "serverGone";
    case AudioSourceState::kFailed:
      return "failed";
  }
  // Reached only for a value outside the listed enumerators, which is then named as a failure.
  return "failed";
}

}  // namespace veltrano::capture
