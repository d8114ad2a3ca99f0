/*
 * Recognises PNG, JPEG and WebP pictures by their leading bytes and names stored pictures after
 * their content. sessionImageName makes the name and isSessionImageName accepts only names of that
 * exact form. sessionImageContentType picks the content type from the extension in such a name.
 */
#include "studio/server/session_image.h"

#include <array>
#include <cstdint>

namespace veltrano::studio {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

std::string_view extensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "png";
    case ImageFormat::jpeg:
      return "jpg";
    case ImageFormat::webp:
      return "webp";
  }
  // Reached only for a value outside the listed enumerators.
  return "png";
}

}  // namespace

// Needs enough bytes for each test: 16 for PNG with "IHDR" at bytes 12 to 15, 4 for JPEG, and 16
// for WebP with "WEBP" at bytes 8 to 11. Anything else gives no format.
std::optional<ImageFormat> imageFormatOf(std::string_view bytes) {
  using namespace std::string_view_literals;
  // PNG: its signature, then the header chunk, which must come first.
  if (startsWith(bytes, "\x89PNG\r\n\x1a\n"sv) && bytes.size() >= 16 && bytes.substr(12, 4) == "IHDR") {
    return ImageFormat::png;
  }
  // JPEG: start of image, then the marker of the next segment.
  if (startsWith(bytes, "\xff\xd8\xff"sv) && bytes.size() >= 4) return ImageFormat::jpeg;
  // WebP: a RIFF container of the WEBP form.
  if (startsWith(bytes, "RIFF"sv) && bytes.size() >= 16 && bytes.substr(8, 4) == "WEBP") {
    return ImageFormat::webp;
  }
  return std::nullopt;
}

std::string sessionImageName(std::string_view bytes, ImageFormat format) {
  // FNV-1a over the content: not a secret, only a name that the same picture gets again.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string name = "image-";
  // Shifts 60, 56, and so on down to 0 give 16 nibbles, most significant first, so every name has
  // exactly 16 lowercase hex digits.
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xf];
  name += '.';
  name += extensionOf(format);
  return name;
}

bool isSessionImageName(std::string_view name) {
  constexpr std::string_view prefix = "image-";
  constexpr std::size_t kDigitCount = 16;
  // The length test comes before the digit loop so its indexing stays inside the name. Uppercase
  // digits are rejected, matching what sessionImageName writes.
  if (!startsWith(name, prefix) || name.size() < prefix.size() + kDigitCount + 1) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + kDigitCount; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view rest = name.substr(prefix.size() + kDigitCount);
  return rest == ".png" || rest == ".jpg" || rest == ".webp";
}

// Looks only at the suffix and falls back to PNG, so it expects a name that isSessionImageName has
// accepted.
std::string_view sessionImageContentType(std::string_view name) {
  if (name.ends_with(".jpg")) return "image/jpeg";
  if (name.ends_with(".webp")) return "image/webp";
  return "image/png";
}

// WebP maps to the first entry of kPosterFileNames and JPEG to the second; PNG gives none.
std::optional<std::string_view> posterFileName(ImageFormat format) {
  switch (format) {
    case ImageFormat::webp:
      return kPosterFileNames[0];
    case ImageFormat::jpeg:
      return kPosterFileNames[1];
    case ImageFormat::png:
      break;
  }
  return std::nullopt;
}

}  // namespace veltrano::studio
