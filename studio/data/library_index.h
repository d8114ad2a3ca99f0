// The summary index of the session library: what the session list needs from each project
// file, kept in one small file in the sessions root so that listing the library does not
// read every project file (hundreds of megabytes for a few hundred recordings).
//
// An entry is keyed by its folder's name and stamped with its project file's size and
// modification time; it is used only while both still match, and read again from the
// project file otherwise. The index is a cache and nothing more: a missing, stale or broken
// index costs one full read, never a session, and is written again after the listing.
//
// Format: JSON, UTF-8.
//   {"kind": "veltrano-library-index", "version": 1,
//    "sessions": {"<folder name>": {"projectBytes": n, "projectModifiedNs": n,
//                                   "width": n, "height": n, "fps": n, "durationUs": n,
//                                   "clickCount": n, "zoomSegmentCount": n}, ...}}
// projectModifiedNs counts nanoseconds of the file system's clock; it is only ever compared
// with itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::studio {

inline constexpr std::string_view kLibraryIndexFileName = "library-index.json";

// What the session list needs from a project file.
struct ProjectFacts {
  std::int64_t width = 1920;
  std::int64_t height = 1080;
  std::int64_t fps = 30;
  std::int64_t durationUs = 0;
  std::int64_t clickCount = 0;
  std::int64_t zoomSegmentCount = 0;

  friend bool operator==(const ProjectFacts&, const ProjectFacts&) = default;
};

// Which version of a project file the facts were read from.
struct ProjectFileStamp {
  std::int64_t bytes = 0;
  std::int64_t modifiedNs = 0;

  friend bool operator==(const ProjectFileStamp&, const ProjectFileStamp&) = default;
};

struct LibraryIndexEntry {
  ProjectFileStamp stamp;
  ProjectFacts facts;

  friend bool operator==(const LibraryIndexEntry&, const LibraryIndexEntry&) = default;
};

// By the session folder's name, as UTF-8.
using LibraryIndex = std::map<std::string, LibraryIndexEntry>;

// The project file's stamp as the file system has it now; none when it cannot be read.
std::optional<ProjectFileStamp> stampOfProjectFile(const std::filesystem::path& kettuPath);

// The index in `rootDir`. A missing or unreadable file, text that is not an index of this
// version and entries of the wrong shape all read as missing entries; nothing raises.
LibraryIndex readLibraryIndex(const std::filesystem::path& rootDir);

std::string libraryIndexText(const LibraryIndex& index);

// Replaces the index in `rootDir` whole or not at all. Raises KettuStorageError.
void writeLibraryIndex(const std::filesystem::path& rootDir, const LibraryIndex& index);

}  // namespace veltrano::studio
