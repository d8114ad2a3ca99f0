// Which bytes of the video a "Range" header asks for. The editor's video element seeks with
// single ranges; anything else is answered generously rather than refused, so a reply is
// never "416 Range Not Satisfiable".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrano::studio {

// First and last byte, both included.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;

  std::int64_t length() const { return end - start + 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The range to send of a file of `length` bytes, or none when the whole file is to be sent
// (no header, or a unit other than bytes). The text after "bytes=" is cut at its dashes:
// the first piece is the start, the second the end, and a suffix range "bytes=-N" is the
// last N bytes. A start or end that does not parse falls back to the file's first or last
// byte; the result is pulled inside the file. A list of ranges is therefore not split at
// its commas: in "bytes=10-20,30-40" the end "20,30" does not parse, and the one range sent
// runs from byte 10 to the end of the file (its Content-Range says so). An empty file has
// no byte to send, so a range on it raises std::runtime_error.
std::optional<ByteRange> byteRangeForHeader(std::optional<std::string_view> header,
                                            std::int64_t length);

}  // namespace veltrano::studio
