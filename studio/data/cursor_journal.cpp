/*
 * Parses the host's cursor journal into a JournalRecording and turns that into a StoppedCapture
 * for the project writer. readCursorJournal reads the whole file into memory and requires the head
 * as its first line. It then takes the first valid session line, keeps well-formed events, lets
 * each later mark replace the one before and keeps the earliest video end. Last, it clamps the
 * duration and drops the events at or after the end.
 */
#include "studio/data/cursor_journal.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "studio/data/utf8_path.h"

namespace veltrano::studio {

namespace {

constexpr std::string_view kHead = "veltrano-cursor-journal 1";
// A stop never reports less; a recovered session is made the same way.
constexpr std::int64_t kMinimumDurationUs = 100000;

// Splits on single spaces, so "M 5 2" gives {"M","5","2"}, while two spaces in a row give an empty
// field that later fails its parse.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) {
      break;
    }
    line.remove_prefix(space + 1);
  }
  return fields;
}

template <typename Number>
bool parse(std::string_view text, Number& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool isEventType(std::string_view type) {
  return type == "move" || type == "down" || type == "up" || type == "wheel";
}

}  // namespace

std::optional<JournalRecording> readCursorJournal(const std::filesystem::path& path,
                                                  std::string& reason) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    reason = "the cursor journal cannot be read";
    return std::nullopt;
  }
  std::ostringstream whole;
  whole << file.rdbuf();
  const std::string text = whole.str();
  std::string_view rest = text;

  JournalRecording journal;
  bool sawHead = false;
  bool sawSession = false;
  bool sawMark = false;
  std::int64_t videoEndUs = std::numeric_limits<std::int64_t>::max();
  // Whole lines only: a crash may have cut the last one.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // The first whole line must be the head, or the file is rejected at once.
    if (!sawHead) {
      if (line != kHead) {
        reason = "not a cursor journal";
        return std::nullopt;
      }
      sawHead = true;
      continue;
    }
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.empty()) {
      continue;
    }
    const std::string_view kind = fields[0];
    // A session line that fails its checks leaves sawSession false, so a later S line can still be
    // taken.
    if (kind == "S" && fields.size() == 4 && !sawSession) {
      sawSession = parse(fields[1], journal.width) && parse(fields[2], journal.height) &&
                   parse(fields[3], journal.fps) && journal.width > 0 && journal.height > 0 &&
                   journal.fps > 0;
    } else if (kind == "E" && fields.size() == 6) {
      CursorEvent event;
      // A malformed event line is skipped rather than failing the whole read.
      if (parse(fields[1], event.tUs) && isEventType(fields[2]) && parse(fields[3], event.button) &&
          parse(fields[4], event.xNorm) && parse(fields[5], event.yNorm)) {
        event.type = std::string(fields[2]);
        journal.events.push_back(std::move(event));
      }
    } else if (kind == "M" && fields.size() == 3) {
      std::int64_t timeUs = 0;
      std::int64_t frames = 0;
      if (parse(fields[1], timeUs) && parse(fields[2], frames)) {
        // Every valid mark overwrites the previous one, so the last mark in the file counts.
        journal.durationUs = timeUs;
        journal.frameCount = frames;
        sawMark = true;
      }
    } else if (kind == "V" && fields.size() == 2) {
      std::int64_t timeUs = 0;
      if (parse(fields[1], timeUs)) {
        videoEndUs = std::min(videoEndUs, timeUs);
      }
    }
  }
  if (!sawHead) {
    reason = "not a cursor journal";
    return std::nullopt;
  }
  if (!sawSession) {
    reason = "the cursor journal names no session";
    return std::nullopt;
  }
  if (!sawMark || journal.frameCount <= 0) {
    reason = "the cursor journal holds no recorded frame";
    return std::nullopt;
  }
  // As a stop does: the video, the track and the duration all end where the video ends.
  journal.durationUs = std::max(std::min(journal.durationUs, videoEndUs), kMinimumDurationUs);
  // Differs from durationUs only when the video ends before 100 ms: a mark at 50000 with V 30000
  // gives a duration of 100000 but drops the events from 30000 on.
  const std::int64_t endUs = std::min(journal.durationUs, videoEndUs);
  std::erase_if(journal.events, [endUs](const CursorEvent& event) { return event.tUs >= endUs; });
  return journal;
}

StoppedCapture stoppedCaptureFromJournal(const JournalRecording& journal,
                                         const std::filesystem::path& videoPath) {
  StoppedCapture capture;
  // Stored as UTF-8 text, whatever the platform's native path encoding.
  capture.videoPath = pathToUtf8(videoPath);
  capture.width = journal.width;
  capture.height = journal.height;
  capture.fps = journal.fps;
  capture.durationUs = journal.durationUs;
  capture.backend = kPrimaryFrameSourceName;
  capture.events = journal.events;
  return capture;
}

}  // namespace veltrano::studio
