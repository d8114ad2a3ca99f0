// The file name under which an export from the editor is stored in its session folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::studio {

// From the value of the "X-Export-Filename" header (percent-encoded; none when absent). The
// result is always one plain file name ending in ".mp4" (any case): characters that
// separate or are not allowed in path names become "_", so the name can neither leave the
// session folder nor name a device. An empty or absent header gives "quorvel-export.mp4".
// A value that is not valid percent-encoding raises std::runtime_error.
std::string exportFileName(std::optional<std::string_view> header);

}  // namespace veltrano::studio
