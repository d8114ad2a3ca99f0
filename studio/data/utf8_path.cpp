/*
 * Converts between paths and UTF-8 text by copying code units, so no locale or narrow code page is
 * involved.
 */
#include "studio/data/utf8_path.h"

namespace veltrano::studio {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace veltrano::studio
