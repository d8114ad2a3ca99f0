#include "host/capture/text_convert.h"

#include <system_error>

#include "pelko/utf8.h"

namespace veltrano::capture {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  if (!pelko::IsValidUtf8(utf8)) {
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
  if (!pelko::IsValidUtf8(result)) {
    return {};
  }
  return result;
}

}  // namespace veltrano::capture
