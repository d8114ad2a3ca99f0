/*
 * Turns an EncodableValue into a tagged byte stream and back, following the layout in
 * standard_message_codec.h. Encoding walks the value's variant recursively. It writes a tag byte,
 * then either fixed-width little-endian numbers or a LEB128 size followed by bytes or child
 * values. Decoding reads through a ByteReader that refuses any read past the end, and it checks
 * each size or count against the bytes left before allocating or looping. Both directions carry a
 * depth counter, so nesting is capped the same way on each side. Every failure fills `error` and
 * returns false, and the public entry points then reset their output.
 */
#include "pelko/standard_message_codec.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "pelko/utf8.h"

namespace pelko {
namespace {

// These numbers are the wire format itself, so changing one changes what the other side must read.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 5,
  kString = 6,
  kList = 7,
  kMap = 8,
};

// Copies the value's bits into an unsigned integer of the same width (uint64_t for double) and
// emits them lowest byte first, so the output does not depend on host byte order; for example
// int32 -2 has bits 0xFFFFFFFE and is written FE FF FF FF.
template <class T>
void WriteLittleEndian(std::vector<uint8_t>& out, T value) {
  using Unsigned = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, double>, int64_t, T>>;
  Unsigned bits;
  static_assert(sizeof(bits) == sizeof(value));
  std::memcpy(&bits, &value, sizeof(bits));
  for (size_t i = 0; i < sizeof(bits); ++i) {
    out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
}

// Takes sizeof(T) bytes or fails without consuming any, assembles them lowest byte first and
// copies the bits into `value` with memcpy, so a double comes back bit for bit.
template <class T>
bool ReadLittleEndian(ByteReader& reader, T& value) {
  std::span<const uint8_t> bytes;
  if (!reader.ReadBytes(sizeof(T), bytes)) return false;
  using Unsigned = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, double>, int64_t, T>>;
  Unsigned bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    bits |= static_cast<Unsigned>(bytes[i]) << (8 * i);
  }
  std::memcpy(&value, &bits, sizeof(value));
  return true;
}

// Seven bits per byte, lowest group first, high bit set while more bytes follow: 300 is written
// 0xAC 0x02. The do-while makes zero a single 0x00 byte rather than nothing.
void WriteSize(std::vector<uint8_t>& out, size_t size) {
  uint64_t rest = size;
  do {
    uint8_t byte = rest & 0x7f;
    rest >>= 7;
    if (rest != 0) byte |= 0x80;
    out.push_back(byte);
  } while (rest != 0);
}

// The largest size or count the decoder reads.
constexpr uint64_t kMaxSize = UINT32_MAX;

// Serves both strings and map keys; `what` only names the item in the error text. Both checks run
// before anything is appended, so a refusal adds nothing to `out`. The length limit matches
// ReadSize, which refuses sizes above 2^32 - 1.
bool WriteText(std::vector<uint8_t>& out, const std::string& text, const char* what,
               std::string& error) {
  if (text.size() > kMaxSize) {
    error = std::string(what) + " is longer than a size can say";
    return false;
  }
  if (!IsValidUtf8(text)) {
    error = std::string(what) + " is not valid UTF-8";
    return false;
  }
  WriteSize(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

// ReadBytes fails when the claimed size exceeds the remaining input, so no string larger than the
// input itself is ever built. On invalid UTF-8 `text` is cleared so the unchecked bytes do not
// escape.
bool ReadText(ByteReader& reader, std::string& text, const char* what, std::string& error) {
  uint32_t size = 0;
  if (!reader.ReadSize(size)) {
    error = std::string("truncated or oversized length of ") + what;
    return false;
  }
  std::span<const uint8_t> bytes;
  if (!reader.ReadBytes(size, bytes)) {
    error = std::string(what) + " is longer than the remaining input";
    return false;
  }
  text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!IsValidUtf8(text)) {
    error = std::string(what) + " is not valid UTF-8";
    text.clear();
    return false;
  }
  return true;
}

}  // namespace

bool ByteReader::ReadByte(uint8_t& out) {
  if (Remaining() < 1) return false;
  out = bytes_[offset_++];
  return true;
}

// On failure neither `out` nor the offset changes. `out` points into the caller's input buffer and
// is valid only while that buffer lives.
bool ByteReader::ReadBytes(size_t count, std::span<const uint8_t>& out) {
  if (Remaining() < count) return false;
  out = bytes_.subspan(offset_, count);
  offset_ += count;
  return true;
}

// Five bytes carry 35 bits, so a fifth byte that still has its high bit set fails, as does a
// finished value above UINT32_MAX; 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
bool ByteReader::ReadSize(uint32_t& out) {
  uint64_t value = 0;
  for (int index = 0; index < 5; ++index) {
    uint8_t byte = 0;
    if (!ReadByte(byte)) return false;
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * index);
    if ((byte & 0x80) == 0) {
      if (value > UINT32_MAX) return false;
      out = static_cast<uint32_t>(value);
      return true;
    }
  }
  return false;
}

// A function-local static is initialised exactly once, even when first calls race, and the codec
// holds no state.
const StandardMessageCodec& StandardMessageCodec::GetInstance() {
  static const StandardMessageCodec instance;
  return instance;
}

bool StandardMessageCodec::EncodeMessage(const EncodableValue& value, std::vector<uint8_t>& out,
                                         std::string& error) const {
  // Cleared first because WriteValue only restores `out` to its length on entry, which keeps a
  // refused message empty.
  out.clear();
  return WriteValue(out, value, error);
}

bool StandardMessageCodec::DecodeMessage(std::span<const uint8_t> bytes, EncodableValue& value,
                                         std::string& error) const {
  ByteReader reader(bytes);
  value = EncodableValue();
  if (!ReadValue(reader, value, error)) {
    value = EncodableValue();
    return false;
  }
  // The span must hold exactly one value; trailing bytes fail and report the offset where they
  // start.
  if (!reader.AtEnd()) {
    value = EncodableValue();
    error = "unexpected bytes after the value at offset " + std::to_string(reader.Offset());
    return false;
  }
  return true;
}

bool StandardMessageCodec::WriteValue(std::vector<uint8_t>& out, const EncodableValue& value,
                                      std::string& error) const {
  // WriteValueAtDepth may already have appended the outer part of a container before an inner
  // element is refused. Truncating to `before` undoes exactly that and keeps anything written
  // earlier, such as the method codec's preceding values.
  const size_t before = out.size();
  if (!WriteValueAtDepth(out, value, 0, error)) {
    out.resize(before);
    return false;
  }
  return true;
}

bool StandardMessageCodec::WriteValueAtDepth(std::vector<uint8_t>& out, const EncodableValue& value,
                                             int depth, std::string& error) const {
  // Each variant alternative picks its branch at compile time. Branches without their own return
  // fall through to the final `return true`, so only strings and containers can refuse.
  return std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(item ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out.push_back(kInt32);
          WriteLittleEndian(out, item);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.push_back(kInt64);
          WriteLittleEndian(out, item);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kDouble);
          WriteLittleEndian(out, item);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(kString);
          return WriteText(out, item, "string", error);
        } else {
          // Depth is checked before the tag is written, so it counts enclosing lists and maps. The
          // outermost is at depth 0, and the 65th nested level is refused, the same rule
          // ReadValueAtDepth applies.
          static_assert(std::is_same_v<T, EncodableList> || std::is_same_v<T, EncodableMap>);
          // The same limits as the decoder's, so nothing is sent that it would refuse.
          if (depth >= kMaxNestingDepth) {
            error = "lists and maps nested too deeply";
            return false;
          }
          if (item.size() > kMaxSize) {
            error = "list or map longer than a count can say";
            return false;
          }
          out.push_back(std::is_same_v<T, EncodableList> ? kList : kMap);
          WriteSize(out, item.size());
          if constexpr (std::is_same_v<T, EncodableList>) {
            for (const auto& element : item) {
              if (!WriteValueAtDepth(out, element, depth + 1, error)) return false;
            }
          } else {
            for (const auto& [key, element] : item) {
              // Keys go out bare, as a size and bytes with no tag byte, which is what ReadText on
              // the other side expects.
              if (!WriteText(out, key, "map key", error)) return false;
              if (!WriteValueAtDepth(out, element, depth + 1, error)) return false;
            }
          }
        }
        return true;
      },
      value.Variant());
}

bool StandardMessageCodec::ReadValue(ByteReader& reader, EncodableValue& value,
                                     std::string& error) const {
  return ReadValueAtDepth(reader, value, 0, error);
}

bool StandardMessageCodec::ReadValueAtDepth(ByteReader& reader, EncodableValue& value, int depth,
                                            std::string& error) const {
  // Offset of this value's tag, kept for error texts.
  const size_t at = reader.Offset();
  uint8_t tag = 0;
  if (!reader.ReadByte(tag)) {
    error = "input ends where a value was expected";
    return false;
  }
  switch (tag) {
    case kNull:
      value = EncodableValue();
      return true;
    case kTrue:
      value = true;
      return true;
    case kFalse:
      value = false;
      return true;
    case kInt32: {
      int32_t number = 0;
      // A short read breaks out of the switch to the truncation error at the end instead of
      // returning here.
      if (!ReadLittleEndian(reader, number)) break;
      value = number;
      return true;
    }
    case kInt64: {
      int64_t number = 0;
      if (!ReadLittleEndian(reader, number)) break;
      value = number;
      return true;
    }
    case kDouble: {
      double number = 0;
      if (!ReadLittleEndian(reader, number)) break;
      value = number;
      return true;
    }
    case kString: {
      std::string text;
      if (!ReadText(reader, text, "string", error)) return false;
      value = std::move(text);
      return true;
    }
    case kList: {
      if (depth >= kMaxNestingDepth) {
        error = "lists and maps nested too deeply";
        return false;
      }
      uint32_t count = 0;
      // Every element needs at least its tag byte, so a count above the remaining bytes cannot be
      // met and is refused before the loop; with 3 bytes left, a count of 4 fails at once.
      if (!reader.ReadSize(count) || count > reader.Remaining()) {
        error = "list count at offset " + std::to_string(at) + " exceeds the input";
        return false;
      }
      // No reserve: the count is the sender's claim, the elements are what really arrives.
      EncodableList list;
      for (uint32_t index = 0; index < count; ++index) {
        EncodableValue element;
        if (!ReadValueAtDepth(reader, element, depth + 1, error)) return false;
        list.push_back(std::move(element));
      }
      value = std::move(list);
      return true;
    }
    case kMap: {
      if (depth >= kMaxNestingDepth) {
        error = "lists and maps nested too deeply";
        return false;
      }
      uint32_t count = 0;
      // Each entry needs at least two bytes, a one-byte key size and a value tag, hence the halved
      // limit: with 9 bytes left, at most 4 entries are accepted.
      if (!reader.ReadSize(count) || count > reader.Remaining() / 2) {
        error = "map count at offset " + std::to_string(at) + " exceeds the input";
        return false;
      }
      EncodableMap map;
      for (uint32_t index = 0; index < count; ++index) {
        std::string key;
        if (!ReadText(reader, key, "map key", error)) return false;
        EncodableValue element;
        if (!ReadValueAtDepth(reader, element, depth + 1, error)) return false;
        // emplace reports false when the key is already present, so a repeated key fails instead
        // of one value silently replacing the other.
        if (!map.emplace(std::move(key), std::move(element)).second) {
          error = "map repeats a key";
          return false;
        }
      }
      value = std::move(map);
      return true;
    }
    default:
      error = "unknown tag " + std::to_string(tag) + " at offset " + std::to_string(at);
      return false;
  }
  // Reached only through a `break` from a number case whose bytes ran out.
  error = "input ends inside a number at offset " + std::to_string(at);
  return false;
}

}  // namespace pelko
