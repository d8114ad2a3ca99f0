// Session storage: where recordings live, a new folder per recording, the project file
// written when a recording stops, and the sessions of earlier runs found again.
//
// Layout: <root>/session-YYYYMMDD-HHMMSS/{recording.mp4, project.kettu, exports...}, and
// <root>/library-index.json, the summaries of those folders (library_index.h).
//
// Every operation blocks on the file system; the UI runs them off its main thread and
// awaits them. Failures raise KettuStorageError.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "studio/data/records.h"
#include "studio/data/session_folder.h"

namespace veltrano::studio {

// A storage operation that failed: the path it failed on and why, in words.
class KettuStorageError : public std::runtime_error {
 public:
  KettuStorageError(std::filesystem::path path, const std::string& reason);

  const std::filesystem::path& path() const { return _path; }
  const std::string& reason() const { return _reason; }

 private:
  std::filesystem::path _path;
  std::string _reason;
};

// What a look at the sessions root found.
struct SessionLibraryScan {
  std::vector<KettuSessionSummary> sessions;  // as loadExistingSessions lists them
  std::int64_t recoveredCount = 0;            // of those, made again in this scan
  std::vector<DamagedSession> damaged;        // in folder name order
};

// The label and preset of a recording made again from its journal: the journal does not
// record what the page had selected.
inline constexpr std::string_view kRecoveredLabel = "Veltrano Native Capture";
inline constexpr MotionPresetId kRecoveredPreset = MotionPresetId::saas;

// Where a new session's files go.
struct SessionPaths {
  std::filesystem::path kettuPath;
  std::filesystem::path sessionDir;
  std::filesystem::path videoPath;

  friend bool operator==(const SessionPaths&, const SessionPaths&) = default;
};

class KettuStorage {
 public:
  // The current time; session folders are named after it in local time.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  KettuStorage();
  explicit KettuStorage(Clock clock);

  // The root of all sessions: Quorvel in the user's documents folder (on Linux the one the
  // desktop names, log/user_folders.h), or Quorvel in the temporary folder when the home
  // folder is not known. Not created here.
  static std::filesystem::path defaultRootDir();
  // Where earlier versions put the sessions and that is not the default root now: on Linux
  // ~/Documents/Quorvel when the desktop's documents folder is another one and that folder
  // exists. Its sessions are listed beside the others; nothing is moved.
  static std::vector<std::filesystem::path> earlierRootDirs();

  // Creates a new, empty session folder named after the local time, and the root with it
  // if needed. A folder that already exists is never handed out again, so two sessions
  // prepared within the same second get "session-...-HHMMSS" and "session-...-HHMMSS-2".
  SessionPaths prepareSessionPaths(const std::filesystem::path& rootDir) const;

  // Makes the zoom segments, writes the project file to `kettuPath` and summarises the
  // session. The file is replaced whole or not at all: the text goes to a temporary file
  // beside it, reaches the disk, and is then renamed over the old one, so a full disk or a
  // crash never leaves a truncated project file behind. Only then is the cursor journal in
  // `sessionDir` (cursor_journal.h) removed.
  KettuSessionSummary finalizeKettuBundle(const StoppedCapture& capture, std::string_view label,
                                          MotionPresetId presetId,
                                          const std::filesystem::path& kettuPath,
                                          const std::filesystem::path& sessionDir) const;

  // The finished sessions under `rootDir`, newest video first: every folder directly
  // inside it that holds both a readable project file and a video. A folder that cannot
  // be read as a session is left out silently; a root that does not exist gives an empty
  // list; a root that exists but cannot be listed raises. Project files that have not
  // changed since the last listing are not read again: their facts come from the library
  // index in the root (library_index.h), which is brought up to date afterwards.
  static std::vector<KettuSessionSummary> loadExistingSessions(
      const std::filesystem::path& rootDir);

  // loadExistingSessions, after recovering first: a folder with a video and a cursor
  // journal but no project file, whose journal no recording holds any more, gets its
  // project file made from the journal by finalizeKettuBundle (zooms and all, with
  // kRecoveredLabel and kRecoveredPreset) and is listed as recovered. A folder that cannot
  // be recovered is reported damaged with the reason and left untouched, never deleted.
  //
  // Every folder is first brought as far towards finalised as is quick
  // (session_folder.h): left-overs of a crash are removed, and a recording the crash
  // stopped gets its project file from the journal, its duration and track cut to what its
  // video plays. A video without a frame that plays is reported damaged, never recovered.
  // A folder a live recording holds is left alone.
  static SessionLibraryScan scanSessionLibrary(const std::filesystem::path& rootDir);

  // The slow rest, for the UI's worker thread once the scan's list is shown: every session
  // under `rootDir` whose video is still fragmented (a recovered one) is rewritten with one
  // index, so it opens at once. The video is replaced only once the new one is complete
  // and on the disk; until then the fragmented one plays. Returns how many were rewritten.
  // Safe beside a running recording and beside another call: busy folders are skipped.
  static std::int64_t finishRecoveredSessions(const std::filesystem::path& rootDir);

 private:
  Clock _clock;
};

}  // namespace veltrano::studio
