#include "studio/server/export_name.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "studio/server/uri_encoding.h"

namespace veltrano::studio {

namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

// Windows opens a device, not a file, for these names whatever their extension, so an
// export named "nul.mp4" would vanish while reported as stored.
bool isDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kDevices{
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  std::string stem = lowerAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
}

}  // namespace

std::string exportFileName(std::optional<std::string_view> header) {
  std::string name = "quorvel-export.mp4";
  if (header && !header->empty()) {
    std::optional<std::string> decoded = percentDecode(*header);
    if (!decoded) {
      throw std::runtime_error("X-Export-Filename is not valid percent-encoding");
    }
    name = std::move(*decoded);
  }
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters include NUL, which would cut the name short when it reaches the
    // system.
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos || byte < 0x20 ||
        byte == 0x7F) {
      c = '_';
    }
  }
  if (!lowerAscii(name).ends_with(".mp4")) {
    name += ".mp4";
  }
  if (isDeviceName(name)) {
    name = "_" + name;
  }
  return name;
}

}  // namespace veltrano::studio
