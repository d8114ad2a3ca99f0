// The recorder's choices that outlive the program: which sound a recording takes. Kept in a
// small JSON file in the sessions folder, beside the library index.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano::studio {

inline constexpr std::string_view kRecorderSettingsFileName = "recorder-settings.json";

struct SoundSettings {
  bool microphone = false;
  // The chosen microphone's id as the host lists it; empty: the system's default.
  std::string microphoneId = "";
  // The name it had when chosen, so that the page can say which one is gone.
  std::string microphoneName = "";
  bool systemAudio = false;

  friend bool operator==(const SoundSettings&, const SoundSettings&) = default;
};

// The settings in `file`. A missing file gives the defaults quietly; a file that cannot be
// read or is not what this program writes gives the defaults too, with the reason in
// `problem` (when given), so a damaged file never keeps the recorder from starting. Values
// of the wrong kind fall back one by one.
SoundSettings loadSoundSettings(const std::filesystem::path& file, std::string* problem = nullptr);

// Replaces `file` whole (never half written), making its folder when there is none yet;
// raises KettuStorageError when it cannot.
void saveSoundSettings(const std::filesystem::path& file, const SoundSettings& settings);

}  // namespace veltrano::studio
