// Replacing a file whole or not at all.
#pragma once

#include <filesystem>
#include <string_view>

namespace veltrano::studio {

// Writes `contents` to `target`, creating it or replacing it. The bytes go to a new
// temporary file in the same folder, are flushed to the disk and only then renamed over
// `target`, so readers see either the old file or the complete new one, even when the
// disk fills up or the process dies half-way. On failure the temporary file is removed,
// `target` is left as it was, and KettuStorageError is raised.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace veltrano::studio
