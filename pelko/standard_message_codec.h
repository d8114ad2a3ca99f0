// Binary form of an EncodableValue.
//
// Layout (all multi-byte numbers little-endian):
//
//   value   := tag payload
//   tag 0   null          (no payload)
//   tag 1   true          (no payload)
//   tag 2   false         (no payload)
//   tag 3   int32         4 bytes, two's complement
//   tag 4   int64         8 bytes, two's complement
//   tag 5   double        8 bytes, IEEE 754 binary64
//   tag 6   string        size, then `size` bytes of UTF-8
//   tag 7   list          count, then `count` values
//   tag 8   map           count, then `count` entries of: key (size, then UTF-8 bytes), value
//   size, count := unsigned LEB128, 1 to 5 bytes, at most 2^32 - 1
//
// A message is exactly one value; bytes after it make the message malformed. Decoding
// treats its input as hostile: truncated input, unknown tags, sizes and counts larger than
// the remaining input, text that is not UTF-8, repeated map keys and nesting deeper than
// kMaxNestingDepth all fail with an error text. Memory used while decoding never exceeds a
// small multiple of what the input's own bytes can fill.
//
// Encoding refuses whatever decoding would refuse, so that no message is ever sent that the
// other side cannot read: text that is not UTF-8 (strings and map keys), nesting deeper than
// kMaxNestingDepth, and strings, lists and maps longer than a size can say. (Map keys are
// strings and unique by the type of EncodableMap.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pelko/encodable_value.h"

namespace pelko {

class ByteReader;

class StandardMessageCodec {
 public:
  // Lists and maps nested deeper than this are refused, so a crafted message cannot
  // exhaust the stack.
  static constexpr int kMaxNestingDepth = 64;

  static const StandardMessageCodec& GetInstance();

  // Encodes one whole message into `out`. On refusal returns false, fills `error`, and
  // leaves `out` empty.
  bool EncodeMessage(const EncodableValue& value, std::vector<uint8_t>& out,
                     std::string& error) const;
  // Decodes one whole message. On failure returns false, fills `error`, and leaves
  // `value` null.
  bool DecodeMessage(std::span<const uint8_t> bytes, EncodableValue& value,
                     std::string& error) const;

  // Building blocks for the method codec, which writes several values back to back.
  // WriteValue appends one value; on refusal it returns false with `error` filled and
  // `out` as it was before the call.
  bool WriteValue(std::vector<uint8_t>& out, const EncodableValue& value, std::string& error) const;
  bool ReadValue(ByteReader& reader, EncodableValue& value, std::string& error) const;

 private:
  bool ReadValueAtDepth(ByteReader& reader, EncodableValue& value, int depth,
                        std::string& error) const;
  bool WriteValueAtDepth(std::vector<uint8_t>& out, const EncodableValue& value, int depth,
                         std::string& error) const;
};

// A cursor over input bytes that never reads past the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Remaining() const { return bytes_.size() - offset_; }
  size_t Offset() const { return offset_; }
  bool AtEnd() const { return offset_ == bytes_.size(); }

  bool ReadByte(uint8_t& out);
  bool ReadBytes(size_t count, std::span<const uint8_t>& out);
  // Unsigned LEB128 of at most five bytes whose value fits in 32 bits.
  bool ReadSize(uint32_t& out);

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

}  // namespace pelko
