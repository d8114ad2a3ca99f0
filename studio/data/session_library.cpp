// Finding the sessions of earlier runs again: every folder under the root that holds a
// project file and a video becomes a summary, read back from the project file.
//
// Project files carry the whole cursor track, several megabytes for a few minutes of
// recording, and a library holds hundreds of them. They are parsed with simdjson, which
// validates the UTF-8 and the JSON of a whole file many times faster than a DOM parser
// that builds objects. Folders are read by a few workers side by side.
//
// Most of that reading is done once: what the list needs of each project file is kept in
// the library index (library_index.h) and taken from there while the file is unchanged.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include <simdjson.h>

#include "media/mp4_file.h"
#include "studio/data/cursor_journal.h"
#include "studio/data/kettu_storage.h"
#include "studio/data/library_index.h"
#include "studio/data/session_folder.h"
#include "studio/data/utf8_path.h"

namespace veltrano::studio {

namespace {

// Reading is bound by memory bandwidth well before it is by cores.
constexpr unsigned kMaxWorkers = 4;

struct Candidate {
  std::filesystem::path sessionDir;
  std::filesystem::path kettuPath;
  std::filesystem::path videoPath;
};

// A folder's summary and what the index should hold for it from now on.
struct Found {
  KettuSessionSummary summary;
  std::optional<LibraryIndexEntry> entry;  // none when the project file's stamp is unknown
};

// A number read as an integer: a fraction is cut towards zero, and a value past the range
// of 64 bits is held at its end. Anything that is not a number has no integer.
std::optional<std::int64_t> integerOf(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64:
      return value.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64:
      return std::numeric_limits<std::int64_t>::max();
    case simdjson::dom::element_type::DOUBLE: {
      const double number = std::trunc(value.get_double().value_unsafe());
      if (number >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
      }
      if (number < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
      }
      return static_cast<std::int64_t>(number);
    }
    default:
      return std::nullopt;
  }
}

// Reads `key` of `object` into `target`; a missing key or null keeps the default.
bool readInteger(simdjson::dom::object object, std::string_view key, std::int64_t& target) {
  simdjson::dom::element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) {
    return true;
  }
  const std::optional<std::int64_t> integer = integerOf(value);
  if (!integer) {
    return false;
  }
  target = *integer;
  return true;
}

bool isNumericZero(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64:
      return value.get_int64().value_unsafe() == 0;
    case simdjson::dom::element_type::UINT64:
      return false;  // only values past the signed range are stored as unsigned
    case simdjson::dom::element_type::DOUBLE:
      return value.get_double().value_unsafe() == 0.0;
    default:
      return false;
  }
}

// A left-button press: "type" "down" with "button" absent, null or 0.
bool isClick(simdjson::dom::element event) {
  simdjson::dom::object object;
  if (event.get_object().get(object) != simdjson::SUCCESS) {
    return false;
  }
  std::string_view type;
  if (object.at_key("type").get_string().get(type) != simdjson::SUCCESS || type != "down") {
    return false;
  }
  simdjson::dom::element button;
  if (object.at_key("button").get(button) != simdjson::SUCCESS || button.is_null()) {
    return true;
  }
  return isNumericZero(button);
}

// The value of `key` when it is an array; absent and null read as empty. Fails when the
// key holds anything else.
bool readArray(simdjson::dom::object object, std::string_view key,
               std::optional<simdjson::dom::array>& target) {
  simdjson::dom::element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) {
    return true;
  }
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    return false;
  }
  target = array;
  return true;
}

// Reads `path` whole into `buffer`, followed by the zero padding simdjson reads past the
// end. Returns the length of the file's text.
std::optional<std::size_t> readPadded(const std::filesystem::path& path,
                                      std::vector<char>& buffer) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    return std::nullopt;
  }
  const std::streamoff size = file.tellg();
  if (size < 0) {
    return std::nullopt;
  }
  const std::size_t length = static_cast<std::size_t>(size);
  buffer.resize(length + simdjson::SIMDJSON_PADDING);
  file.seekg(0);
  if (!file.read(buffer.data(), size)) {
    return std::nullopt;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), '\0');
  return length;
}

std::optional<ProjectFacts> parseProjectFacts(simdjson::dom::parser& parser,
                                              const std::vector<char>& buffer, std::size_t length) {
  simdjson::dom::element document;
  // Validates the whole text, UTF-8 included, before anything is read from it.
  if (parser.parse(buffer.data(), length, false).get(document) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  simdjson::dom::object root;
  if (document.get_object().get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  ProjectFacts facts;
  simdjson::dom::element sourceValue;
  if (root.at_key("source").get(sourceValue) == simdjson::SUCCESS && !sourceValue.is_null()) {
    simdjson::dom::object source;
    if (sourceValue.get_object().get(source) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    if (!readInteger(source, "width", facts.width) ||
        !readInteger(source, "height", facts.height) || !readInteger(source, "fps", facts.fps) ||
        !readInteger(source, "durationUs", facts.durationUs)) {
      return std::nullopt;
    }
  }
  std::optional<simdjson::dom::array> events;
  std::optional<simdjson::dom::array> segments;
  if (!readArray(root, "cursorEvents", events) || !readArray(root, "zoomSegments", segments)) {
    return std::nullopt;
  }
  if (events) {
    for (simdjson::dom::element event : *events) {
      facts.clickCount += isClick(event) ? 1 : 0;
    }
  }
  if (segments) {
    facts.zoomSegmentCount = static_cast<std::int64_t>(segments->size());
  }
  return facts;
}

// One worker's tools, kept across folders so their memory is reused.
struct Reader {
  simdjson::dom::parser parser;
  std::vector<char> buffer;

  // `indexed`: what the index holds for this folder, if anything. Its facts are used only
  // while the project file's stamp is the one they were read at.
  std::optional<Found> read(const Candidate& candidate, const LibraryIndexEntry* indexed) {
    // Taken before reading: a file that changes during the read then fails to match next
    // time and is read again.
    const std::optional<ProjectFileStamp> stamp = stampOfProjectFile(candidate.kettuPath);
    std::optional<ProjectFacts> facts;
    if (stamp && indexed != nullptr && indexed->stamp == *stamp) {
      facts = indexed->facts;
    } else {
      const std::optional<std::size_t> length = readPadded(candidate.kettuPath, buffer);
      if (!length) {
        return std::nullopt;
      }
      facts = parseProjectFacts(parser, buffer, *length);
      if (!facts) {
        return std::nullopt;
      }
    }
    std::error_code error;
    const std::filesystem::file_time_type modified =
        std::filesystem::last_write_time(candidate.videoPath, error);
    if (error) {
      return std::nullopt;
    }
    KettuSessionSummary summary;
    summary.sessionDir = candidate.sessionDir;
    summary.videoPath = candidate.videoPath;
    summary.kettuPath = candidate.kettuPath;
    summary.width = facts->width;
    summary.height = facts->height;
    summary.fps = facts->fps;
    summary.durationUs = facts->durationUs;
    summary.clickCount = facts->clickCount;
    summary.zoomSegmentCount = facts->zoomSegmentCount;
    summary.backend = kPrimaryFrameSourceName;
    summary.createdAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(modified));
    Found found{std::move(summary), std::nullopt};
    if (stamp) {
      found.entry = LibraryIndexEntry{*stamp, *facts};
    }
    return found;
  }
};

std::vector<Candidate> listCandidates(const std::filesystem::path& rootDir) {
  std::vector<Candidate> candidates;
  std::error_code error;
  std::filesystem::directory_iterator entries(rootDir, error);
  if (error) {
    throw KettuStorageError(rootDir, "cannot list the sessions: " + error.message());
  }
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    // Follows links, so a link to a folder counts as a folder.
    std::error_code entryError;
    if (entries->is_directory(entryError)) {
      const std::filesystem::path& folder = entries->path();
      Candidate candidate{folder, folder / kProjectFileName, folder / kVideoFileName};
      if (std::filesystem::exists(candidate.kettuPath, entryError) &&
          std::filesystem::exists(candidate.videoPath, entryError)) {
        candidates.push_back(std::move(candidate));
      }
    }
  }
  if (error) {
    throw KettuStorageError(rootDir, "cannot list the sessions: " + error.message());
  }
  return candidates;
}

std::vector<KettuSessionSummary> listSessions(const std::filesystem::path& rootDir);

// Every folder directly under the root, in name order; none when it cannot be listed
// (listing the sessions then says why).
std::vector<std::filesystem::path> listFolders(const std::filesystem::path& rootDir) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  std::filesystem::directory_iterator entries(rootDir, error);
  for (const std::filesystem::directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    std::error_code entryError;
    if (entries->is_directory(entryError)) {
      folders.push_back(entries->path());
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::filesystem::path fileIn(const std::filesystem::path& folder, std::string_view name) {
  return folder / std::filesystem::path(std::string(name));
}

// Makes the project file of a stopped session from its journal, cut to what the video
// plays. The reason in words when it cannot; nothing in the folder has changed then.
std::optional<std::string> recover(const std::filesystem::path& sessionDir) {
  const std::filesystem::path videoPath = fileIn(sessionDir, kVideoFileName);
  std::error_code error;
  const std::uintmax_t videoBytes = std::filesystem::file_size(videoPath, error);
  if (error || videoBytes == 0) {
    return std::string("the video is empty or cannot be read");
  }
  std::string reason;
  const std::optional<JournalRecording> journal =
      readCursorJournal(fileIn(sessionDir, kCursorJournalFileName), reason);
  if (!journal) {
    return reason;
  }
  // The journal runs up to half a second past the last frame that reached the disk, and
  // a crash in the first second leaves a video without any frame at all.
  const std::optional<std::int64_t> playableEndUs = media::PlayableEndUs(videoPath);
  if (!playableEndUs) {
    return std::string("the video holds no frame that plays");
  }
  StoppedCapture stopped = stoppedCaptureFromJournal(*journal, videoPath);
  stopped.durationUs = std::min(stopped.durationUs, *playableEndUs);
  std::erase_if(stopped.events, [end = stopped.durationUs](const CursorEvent& event) {
    return event.tUs >= end;
  });
  try {
    KettuStorage().finalizeKettuBundle(stopped, kRecoveredLabel, kRecoveredPreset,
                                       fileIn(sessionDir, kProjectFileName), sessionDir);
  } catch (const std::exception& failure) {
    return std::string("the project file cannot be written: ") + failure.what();
  }
  return std::nullopt;
}

}  // namespace

std::vector<KettuSessionSummary> KettuStorage::loadExistingSessions(
    const std::filesystem::path& rootDir) {
  return scanSessionLibrary(rootDir).sessions;
}

SessionLibraryScan KettuStorage::scanSessionLibrary(const std::filesystem::path& rootDir) {
  SessionLibraryScan scan;
  std::vector<std::filesystem::path> recovered;
  std::error_code rootError;
  if (std::filesystem::is_directory(rootDir, rootError)) {
    for (const std::filesystem::path& folder : listFolders(rootDir)) {
      SessionFolderState state = sessionFolderState(folder);
      if (state == SessionFolderState::empty || state == SessionFolderState::recording) {
        continue;
      }
      removeLeftovers(folder, false);
      if (state == SessionFolderState::rewriting) {
        state = sessionFolderState(folder);
      }
      if (state != SessionFolderState::stopping) {
        continue;
      }
      if (const std::optional<std::string> reason = recover(folder)) {
        scan.damaged.push_back(DamagedSession{folder, *reason});
      } else {
        recovered.push_back(folder);
      }
    }
  }
  scan.sessions = listSessions(rootDir);
  for (KettuSessionSummary& session : scan.sessions) {
    // Its project file reads: a journal still beside it is one the crash left.
    removeLeftovers(session.sessionDir, true);
    if (std::find(recovered.begin(), recovered.end(), session.sessionDir) != recovered.end()) {
      session.recovered = true;
      ++scan.recoveredCount;
    }
  }
  return scan;
}

std::int64_t KettuStorage::finishRecoveredSessions(const std::filesystem::path& rootDir) {
  std::int64_t rewritten = 0;
  for (const std::filesystem::path& folder : listFolders(rootDir)) {
    if (sessionFolderState(folder) != SessionFolderState::recovering) {
      continue;
    }
    const RewriteOutcome outcome = replaceWithRewrittenCopy(
        fileIn(folder, kVideoFileName),
        [](const std::filesystem::path& from, const std::filesystem::path& to) {
          // Up to where the recovery found the video to play, which is where the project
          // file ends: a fragment cut by the crash is left out. The fragments start at the
          // first frame; the project file counts from there too.
          const std::optional<std::int64_t> endUs = media::PlayableEndUs(from);
          return endUs && media::RewriteIndexed(from, to, 0, 1000000,
                                                  media::Mp4Tail::cutAtFirstFault, endUs);
        });
    rewritten += outcome == RewriteOutcome::replaced ? 1 : 0;
  }
  return rewritten;
}

namespace {

std::vector<KettuSessionSummary> listSessions(const std::filesystem::path& rootDir) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(rootDir, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return {};  // nothing recorded yet
  }
  if (error) {
    throw KettuStorageError(rootDir, "cannot list the sessions: " + error.message());
  }
  if (!std::filesystem::is_directory(status)) {
    return {};
  }
  const std::vector<Candidate> candidates = listCandidates(rootDir);
  const LibraryIndex oldIndex = readLibraryIndex(rootDir);
  std::vector<std::string> folderNames;
  folderNames.reserve(candidates.size());
  for (const Candidate& candidate : candidates) {
    folderNames.push_back(pathToUtf8(candidate.sessionDir.filename()));
  }

  std::vector<std::optional<Found>> found(candidates.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    Reader reader;
    for (std::size_t index = next++; index < candidates.size(); index = next++) {
      try {
        const auto indexed = oldIndex.find(folderNames[index]);
        found[index] = reader.read(candidates[index],
                                   indexed != oldIndex.end() ? &indexed->second : nullptr);
      } catch (const std::exception&) {
        // One unreadable session (out of memory on a huge file, say) must not hide the
        // others.
      }
    }
  };
  const unsigned workerCount = static_cast<unsigned>(std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers, candidates.size()}));
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < workerCount; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers only means a slower scan
    }
  }
  work();
  helpers.clear();

  std::vector<KettuSessionSummary> sessions;
  LibraryIndex newIndex;
  for (std::size_t index = 0; index < found.size(); ++index) {
    if (found[index]) {
      sessions.push_back(std::move(found[index]->summary));
      if (found[index]->entry) {
        newIndex.insert_or_assign(folderNames[index], *found[index]->entry);
      }
    }
  }
  // Written only when it changed: new, changed and removed sessions, or an index that was
  // missing or broken. Failing to write it (a read-only root, a full disk) only means the
  // next listing reads more.
  if (newIndex != oldIndex) {
    try {
      writeLibraryIndex(rootDir, newIndex);
    } catch (const std::exception&) {
    }
  }
  // Newest video first; folders with equal times in reverse name order, so the later of
  // two sessions prepared within one second comes first.
  std::sort(sessions.begin(), sessions.end(),
            [](const KettuSessionSummary& a, const KettuSessionSummary& b) {
              if (a.createdAt != b.createdAt) {
                return a.createdAt > b.createdAt;
              }
              return a.sessionDir > b.sessionDir;
            });
  return sessions;
}

}  // namespace

}  // namespace veltrano::studio
