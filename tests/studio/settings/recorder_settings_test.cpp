/*
 * Tests how the recorder's sound settings are saved to and loaded from one file. A save followed
 * by a load gives back equal SoundSettings. A missing file quietly yields the defaults. A damaged
 * file falls back value by value and reports a problem only when the text is not a JSON object. A
 * save into a folder that cannot be made throws KettuStorageError and leaves earlier saves
 * readable.
 */
#include "studio/settings/recorder_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/data/kettu_storage.h"
#include "tests/studio/data/temporary_folder.h"

namespace veltrano::studio {
namespace {

void writeText(const std::filesystem::path& file, const std::string& text) {
  // Binary mode writes the bytes exactly, so each damaged text reaches the loader unchanged.
  std::ofstream stream(file, std::ios::binary);
  stream << text;
}

TEST(RecorderSettingsTest, WhatIsSavedIsLoadedAgain) {
  const testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / kRecorderSettingsFileName;
  // The id and label carry non-ASCII text, so the round trip also covers UTF-8 text.
  const SoundSettings chosen{true, "alsa_input.usb-麦克风", "USB 麦克风", true};
  saveSoundSettings(file, chosen);
  std::string problem;
  EXPECT_EQ(loadSoundSettings(file, &problem), chosen);
  EXPECT_EQ(problem, "");

  // A second save replaces the first whole.
  const SoundSettings changed{false, "", "", true};
  saveSoundSettings(file, changed);
  EXPECT_EQ(loadSoundSettings(file), changed);
  // Nothing but the file itself is left in the folder.
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries.push_back(entry.path());
  }
  EXPECT_EQ(entries, std::vector<std::filesystem::path>{file});
}

TEST(RecorderSettingsTest, NoFileGivesTheDefaultsQuietly) {
  const testing::TemporaryFolder folder;
  std::string problem;
  // An absent file is the first-run case: defaults, with problem left empty.
  EXPECT_EQ(loadSoundSettings(folder.path() / "none.json", &problem), SoundSettings{});
  EXPECT_EQ(problem, "");
}

// One damaged-file case: its name, the exact file text, the settings expected back, and whether a
// problem text must be reported.
struct DamagedCase {
  const char* name;
  const char* text;
  SoundSettings expected;
  bool reported;
};

TEST(RecorderSettingsTest, ADamagedFileFallsBackWithoutStoppingTheRecorder) {
  // Only texts that are not a JSON object are reported. Missing or wrongly typed sections fall
  // back silently. "partial" shows the defaults of absent values; in "mixed_kinds" "yes" and 7
  // fall back while systemAudio true is kept.
  const std::vector<DamagedCase> cases = {
      {"not_json", "{\"sound\": {\"microphone\": tr", {}, true},
      {"array", "[true]", {}, true},
      {"empty", "", {}, true},
      {"no_sound_key", "{\"other\": 1}", {}, false},
      {"sound_not_object", "{\"sound\": true}", {}, false},
      // Each wrongly typed value falls back on its own; the rest is kept.
      {"mixed_kinds",
       "{\"sound\": {\"microphone\": \"yes\", \"microphoneId\": 7, \"systemAudio\": true}}",
       {false, "", "", true},
       false},
      {"partial", "{\"sound\": {\"microphone\": true}}", {true, "", "", false}, false},
  };
  const testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / kRecorderSettingsFileName;
  for (const DamagedCase& test : cases) {
    writeText(file, test.text);
    std::string problem;
    EXPECT_EQ(loadSoundSettings(file, &problem), test.expected) << test.name;
    EXPECT_EQ(!problem.empty(), test.reported) << test.name << ": " << problem;
  }
}

TEST(RecorderSettingsTest, AMissingFolderIsMadeAndOneThatCannotBeIsAnError) {
  const testing::TemporaryFolder folder;
  // A folder that does not exist yet is made.
  const std::filesystem::path made = folder.path() / "Quorvel" / kRecorderSettingsFileName;
  saveSoundSettings(made, SoundSettings{false, "", "", true});
  EXPECT_TRUE(loadSoundSettings(made).systemAudio);
  // One that cannot be made (a file stands in its place) is an error.
  writeText(folder.path() / "blocked", "a file");
  const std::filesystem::path file = folder.path() / "blocked" / kRecorderSettingsFileName;
  EXPECT_THROW(saveSoundSettings(file, SoundSettings{true, "", "", false}), KettuStorageError);
  EXPECT_EQ(loadSoundSettings(made), (SoundSettings{false, "", "", true}));
}

}  // namespace
}  // namespace veltrano::studio
