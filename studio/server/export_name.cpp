#include "studio/server/export_name.h"

#include <algorithm>
#include <array>

#include "pelko/utf8.h"
#include "studio/server/uri_encoding.h"

namespace veltrano::studio {

namespace {

// Windows opens a device, not a file, for these names whatever their extension, so an
// export named "nul.mp4" would vanish while reported as stored. Windows counts the
// superscript digits ¹ ² ³ as digits of COM and LPT ports, and reads the name only up to
// its first dot, without the spaces before it.
bool isDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kDevices{
      "con",  "prn",       "aux",       "nul",       "conin$",    "conout$", "com0",
      "com1", "com2",      "com3",      "com4",      "com5",      "com6",    "com7",
      "com8", "com9",      "com\u00b9", "com\u00b2", "com\u00b3", "lpt0",    "lpt1",
      "lpt2", "lpt3",      "lpt4",      "lpt5",      "lpt6",      "lpt7",    "lpt8",
      "lpt9", "lpt\u00b9", "lpt\u00b2", "lpt\u00b3"};
  std::string stem = pelko::LowerAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
}

}  // namespace

std::string exportFileName(std::optional<std::string_view> header) {
  std::string name = "quorvel-export.mp4";
  if (header && !header->empty()) {
    std::optional<std::string> decoded = percentDecode(*header);
    if (!decoded) {
      throw BadExportName("X-Export-Filename is not valid percent-encoding");
    }
    if (!pelko::IsValidUtf8(*decoded)) {
      throw BadExportName("X-Export-Filename is not UTF-8 text");
    }
    name = std::move(*decoded);
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // Control characters include NUL, which would cut the name short when it reaches the
    // system.
    const bool forbidden =
        std::string_view("\\/:*?\"<>|").find(name[i]) != std::string_view::npos || byte < 0x20 ||
        byte == 0x7F;
    // Windows gives files with long names a second, short name such as RECORD~1.MP4.
    const bool shortNameMark =
        name[i] == '~' && i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9';
    if (forbidden || shortNameMark) name[i] = '_';
  }
  const std::string lower = pelko::LowerAscii(name);
  if (!lower.ends_with(".mp4") && !lower.ends_with(".gif")) {
    name += ".mp4";
  }
  if (isDeviceName(name)) {
    name = "_" + name;
  }
  if (name.size() > kMaxExportNameBytes) {
    throw BadExportName("X-Export-Filename is longer than " + std::to_string(kMaxExportNameBytes) +
                        " bytes");
  }
  return name;
}

}  // namespace veltrano::studio
