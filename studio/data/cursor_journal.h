// Reading back the cursor journal that the host writes beside the video while it records
// (its format is described with the host's writer, host/capture/cursor_journal.h): the
// track, the frame size and rate, and the recorded duration, for a session whose host ended
// before the project file was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/data/records.h"
#include "studio/data/session_folder.h"

namespace veltrano::studio {

struct JournalRecording {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  // The time of the last mark, cut at an early end of the video, and at least 100 ms as a
  // stop makes it; the events end before it.
  std::int64_t durationUs = 0;
  std::int64_t frameCount = 0;  // of the last mark
  std::vector<CursorEvent> events;

  friend bool operator==(const JournalRecording&, const JournalRecording&) = default;
};

// Reads the journal's whole lines. Fails with the reason in words when the file cannot be
// read, is not a journal, names no valid session or holds no mark with a frame.
std::optional<JournalRecording> readCursorJournal(const std::filesystem::path& path,
                                                  std::string& reason);

// The stop that the journal stands for, as the project file's writer takes it: the frame
// source is the platform's first one, as for any session found on disk.
StoppedCapture stoppedCaptureFromJournal(const JournalRecording& journal,
                                         const std::filesystem::path& videoPath);

}  // namespace veltrano::studio
