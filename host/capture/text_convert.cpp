#include "host/capture/text_convert.h"

#include <cstdint>
#include <system_error>

namespace veltrano::capture {

bool IsValidUtf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<uint8_t>(text[index]);
    if (lead < 0x80) {
      ++index;
      continue;
    }
    size_t length = 0;
    uint32_t codePoint = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
      smallest = 0x10000;
    } else {
      return false;  // a continuation byte without a lead, or a lead byte of no UTF-8 form
    }
    if (text.size() - index < length) {
      return false;
    }
    for (size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<uint8_t>(text[index + offset]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) {
    return {};
  }
  // Through char8_t so that the path is built from UTF-8 on every platform, not from the
  // system's narrow code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string text;
  try {
    text = path.u8string();
  } catch (const std::system_error&) {
    // Windows: a name holding an unpaired surrogate has no UTF-8 form.
    return {};
  }
  std::string result(text.begin(), text.end());
  // Linux: a name is any bytes; one that is not UTF-8 cannot cross the channel as text.
  if (!IsValidUtf8(result)) {
    return {};
  }
  return result;
}

}  // namespace veltrano::capture
