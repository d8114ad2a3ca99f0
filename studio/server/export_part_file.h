// The temporary file an export is written to until its whole body is on disk, and the
// removal of such files that nobody finishes any more.
//
// A part file is named ".export-<16 hex digits>.part" and lives in the session folder
// beside the export it becomes. Its writer holds an exclusive lock on it (flock, or a
// byte-range lock past the data on Windows) for as long as
// the file is open, so a part file that can be locked by someone else belongs to an upload
// that ended without cleaning up: the program crashed, or the file could not be deleted.
// The lock is held by the open file, so it is gone the moment the writer's process is,
// and it keeps two programs (or two servers in one) from deleting each other's uploads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace veltrano::studio {

struct ExportPartFile {
  std::filesystem::path path;
  int fd = -1;  // open for writing and locked; the caller closes it
};

// Whether `name` is the name of a part file.
bool isExportPartFileName(std::string_view name);

// Creates a new, empty part file in `folder`. Raises std::runtime_error naming the file
// when it cannot be created.
ExportPartFile createExportPartFile(const std::filesystem::path& folder);

// Deletes every part file directly in `folder` that no open upload holds, and returns how
// many went. Anything that is not a regular file, and every failure (no such folder, no
// permission), is left alone: the cleaning is a courtesy and never stands in the way.
std::size_t removeAbandonedExportParts(const std::filesystem::path& folder);

}  // namespace veltrano::studio
