/*
 * Turns a Range header into one byte span inside the file: splitAtDashes cuts the text after
 * "bytes=", parseDecimal reads each bound, and byteRangeForHeader picks a suffix or a start-to-end
 * range and clamps it.
 */
#include "studio/server/byte_range.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrano::studio {

namespace {

// A decimal integer with an optional sign and surrounding blanks; none for anything else,
// an empty text or a number beyond 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a leading minus but no plus, so the plus is dropped here, and "+-5" is
    // refused rather than read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> splitAtDashes(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dash = text.find('-', begin);
    // Without a dash, npos - begin takes the rest of the text, so there is always at least one
    // piece: "-500" yields "" and "500", "10-" yields "10" and "".
    pieces.push_back(text.substr(begin, dash - begin));
    if (dash == std::string_view::npos) {
      return pieces;
    }
    begin = dash + 1;
  }
}

}  // namespace

std::optional<ByteRange> byteRangeForHeader(std::optional<std::string_view> header,
                                            std::int64_t length) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header || !header->starts_with(kUnit)) {
    return std::nullopt;
  }
  if (length <= 0) {
    throw std::runtime_error("a byte range cannot be served from an empty file");
  }
  const std::vector<std::string_view> pieces = splitAtDashes(header->substr(kUnit.size()));
  const std::optional<std::int64_t> second =
      pieces.size() > 1 ? parseDecimal(pieces[1]) : std::nullopt;
  ByteRange range;
  if (pieces[0].empty() && second) {
    // Suffix range: "bytes=-500" on 1000 bytes gives 500 to 999; "-2000" gives -1000, which the
    // clamp below pulls to 0.
    range.start = length - *second;
    range.end = length - 1;
  } else {
    range.start = parseDecimal(pieces[0]).value_or(0);
    range.end = second.value_or(length - 1);
  }
  range.start = std::clamp<std::int64_t>(range.start, 0, length - 1);
  // The end never falls before the start: "bytes=500-100" sends only byte 500.
  range.end = std::clamp<std::int64_t>(range.end, range.start, length - 1);
  return range;
}

}  // namespace veltrano::studio
