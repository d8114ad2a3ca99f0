/*
 * Reads and writes the sound choices as {"sound": {...}} in a JSON file. Loading takes each field
 * on its own, so one bad value keeps the others. Saving builds the whole object and hands it to
 * AtomicFileWriter after making the file's folder.
 */
#include "studio/settings/recorder_settings.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "studio/data/atomic_file.h"

namespace veltrano::studio {

namespace {

using Json = nlohmann::json;

// Only a JSON boolean counts for a bool, and only a JSON string for anything else: a number under
// "microphone" or null under "microphoneId" yields the fallback.
template <class T>
T valueOr(const Json& object, const char* key, T fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return found->is_boolean() ? found->get<bool>() : fallback;
  } else {
    return found->is_string() ? found->get<std::string>() : fallback;
  }
}

}  // namespace

SoundSettings loadSoundSettings(const std::filesystem::path& file, std::string* problem) {
  SoundSettings settings;
  std::error_code error;
  // An error while checking also lands here, giving the defaults with no problem reported.
  if (!std::filesystem::exists(file, error)) return settings;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    if (problem) *problem = "the recorder settings cannot be read";
    return settings;
  }
  const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  // Without exceptions, a parse failure gives a discarded value, which is not an object, so broken
  // text reaches the branch below instead of throwing.
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    if (problem) *problem = "the recorder settings are not a JSON object";
    return settings;
  }
  const auto sound = document.find("sound");
  // A valid object with no "sound" object is not reported; it gives the defaults silently.
  if (sound == document.end() || !sound->is_object()) return settings;
  settings.microphone = valueOr(*sound, "microphone", settings.microphone);
  settings.microphoneId = valueOr(*sound, "microphoneId", settings.microphoneId);
  settings.microphoneName = valueOr(*sound, "microphoneName", settings.microphoneName);
  settings.systemAudio = valueOr(*sound, "systemAudio", settings.systemAudio);
  return settings;
}

void saveSoundSettings(const std::filesystem::path& file, const SoundSettings& settings) {
  const Json document = {{"sound",
                          {{"microphone", settings.microphone},
                           {"microphoneId", settings.microphoneId},
                           {"microphoneName", settings.microphoneName},
                           {"systemAudio", settings.systemAudio}}}};
  // The sessions folder is made with the first recording; a choice may come before it.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  AtomicFileWriter writer(file);
  // Indents by two spaces; invalid UTF-8 in a microphone name is written as U+FFFD rather than
  // making dump throw.
  writer.write(document.dump(2, ' ', false, Json::error_handler_t::replace));
  writer.commit();
}

}  // namespace veltrano::studio
