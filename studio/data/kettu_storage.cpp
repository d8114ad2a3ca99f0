#include "studio/data/kettu_storage.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

#include "log/user_folders.h"
#include "studio/data/atomic_file.h"
#include "studio/data/cursor_journal.h"
#include "studio/data/project_file.h"
#include "studio/data/utf8_path.h"
#include "studio/data/zoom.h"

namespace veltrano::studio {

namespace {

// Enough for every session one person can start within one second.
constexpr int kMaxFolderAttempts = 1000;

std::string describe(const std::filesystem::path& path, const std::string& reason) {
  return reason + " (" + pathToUtf8(path) + ")";
}

std::tm localTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

// "session-" + year (unpadded) month day "-" hour minute second, each two digits.
std::string sessionFolderName(std::chrono::system_clock::time_point time) {
  const std::tm local = localTime(time);
  char rest[32];
  std::snprintf(rest, sizeof rest, "%02d%02d-%02d%02d%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return "session-" + std::to_string(local.tm_year + 1900) + rest;
}

}  // namespace

KettuStorageError::KettuStorageError(std::filesystem::path path, const std::string& reason)
    : std::runtime_error(describe(path, reason)), _path(std::move(path)), _reason(reason) {}

KettuStorage::KettuStorage() : KettuStorage([] { return std::chrono::system_clock::now(); }) {}

KettuStorage::KettuStorage(Clock clock) : _clock(std::move(clock)) {}

std::filesystem::path KettuStorage::defaultRootDir() {
#ifdef _WIN32
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (home != nullptr && *home != L'\0') {
    return std::filesystem::path(home) / "Documents" / "Quorvel";
  }
#else
  if (const std::optional<std::filesystem::path> documents = logging::UserDocumentsFolder()) {
    return *documents / "Quorvel";
  }
#endif
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) {
    // No usable temporary folder either: keep the recordings beside the program.
    temporary = ".";
  }
  return temporary / "Quorvel";
}

std::vector<std::filesystem::path> KettuStorage::earlierRootDirs() {
  std::vector<std::filesystem::path> roots;
#ifndef _WIN32
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return roots;
  }
  const std::filesystem::path earlier = std::filesystem::path(home) / "Documents" / "Quorvel";
  std::error_code error;
  if ((earlier / "").lexically_normal() != (defaultRootDir() / "").lexically_normal() &&
      std::filesystem::is_directory(earlier, error)) {
    roots.push_back(earlier);
  }
#endif
  return roots;
}

SessionPaths KettuStorage::prepareSessionPaths(const std::filesystem::path& rootDir) const {
  const std::string baseName = sessionFolderName(_clock());
  std::error_code error;
  std::filesystem::create_directories(rootDir, error);
  if (error) {
    throw KettuStorageError(rootDir, "cannot create the session folder: " + error.message());
  }
  for (int attempt = 1; attempt <= kMaxFolderAttempts; ++attempt) {
    const std::filesystem::path sessionDir =
        rootDir / (attempt == 1 ? baseName : baseName + "-" + std::to_string(attempt));
    // Only a folder made by this call is used: an existing one may hold another session's
    // files, or be the fresh folder of a session being prepared at this very moment.
    const bool created = std::filesystem::create_directory(sessionDir, error);
    if (created) {
      return {sessionDir / kProjectFileName, sessionDir, sessionDir / kVideoFileName};
    }
    if (error && error != std::errc::file_exists) {
      throw KettuStorageError(sessionDir, "cannot create the session folder: " + error.message());
    }
  }
  throw KettuStorageError(rootDir / baseName,
                          "cannot create the session folder: too many sessions in one second");
}

KettuSessionSummary KettuStorage::finalizeKettuBundle(
    const StoppedCapture& capture, std::string_view label, MotionPresetId presetId,
    const std::filesystem::path& kettuPath, const std::filesystem::path& sessionDir) const {
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  // The text of a long recording runs to tens of megabytes; it goes to the disk as it is
  // made instead of being built whole first.
  AtomicFileWriter file(kettuPath);
  writeProjectSpecJson(capture, label, presetId, segments,
                       [&file](std::string_view text) { file.write(text); });
  notifySessionStep(SessionStep::projectFileWritten);
  file.commit();
  // The project file holds the track now; the journal was kept until this moment.
  std::error_code ignored;
  std::filesystem::remove(sessionDir / kCursorJournalFileName, ignored);

  std::int64_t clickCount = 0;
  for (const CursorEvent& event : capture.events) {
    clickCount += event.isClick() ? 1 : 0;
  }
  KettuSessionSummary summary;
  summary.sessionDir = sessionDir;
  summary.videoPath = pathFromUtf8(capture.videoPath);
  summary.kettuPath = kettuPath;
  summary.width = capture.width;
  summary.height = capture.height;
  summary.fps = capture.fps;
  summary.durationUs = capture.durationUs;
  summary.clickCount = clickCount;
  summary.zoomSegmentCount = static_cast<std::int64_t>(segments.size());
  summary.backend = capture.backend;
  summary.createdAt = _clock();
  return summary;
}

}  // namespace veltrano::studio
