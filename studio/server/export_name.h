// The file name under which an export from the editor is stored in its session folder.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrano::studio {

// A name the client asked for that cannot be stored; the server answers it with 400.
class BadExportName : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The longest name, in bytes of UTF-8, that every supported file system takes as one path
// component: 255 bytes on Linux, and never more than 255 UTF-16 units on Windows.
inline constexpr std::size_t kMaxExportNameBytes = 255;

// From the value of the "X-Export-Filename" header (percent-encoded; none when absent). The
// result is always one plain file name ending in ".mp4" or ".gif" (any case; any other name
// gets ".mp4" added, the editor's video export) that Windows too would
// store under that very name: characters that separate or are not allowed in path names
// become "_", a device name (CON, COM0, LPT¹, CONIN$, ...) gets a "_" in front, and a "~"
// followed by a digit becomes "_", so the name cannot be the short-name alias of another
// file (RECORD~1.MP4 may be the recording itself). An empty or absent header gives
// "quorvel-export.mp4". Raises BadExportName for a value that is not valid
// percent-encoding, that does not decode to UTF-8 text, or whose name would be longer than
// kMaxExportNameBytes.
std::string exportFileName(std::optional<std::string_view> header);

}  // namespace veltrano::studio
