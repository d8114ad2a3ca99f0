// Feeds arbitrary bytes to every decoder of the channel layer. Besides crashes, leaks and
// oversized allocations (caught by the sanitizers and libFuzzer's malloc limit), it checks
// that the codecs are each other's inverse, for values, method calls and both reply
// envelopes:
//   value -> bytes -> value gives the same value (doubles bit for bit, int32 apart from
//     int64), for every value the decoder produced;
//   bytes -> value -> bytes gives the same bytes wherever the input is spelt the way the
//     encoder spells it. The format allows two liberties the decoder accepts: a size in
//     more LEB128 bytes than it needs, and map entries in any order. Input that takes
//     either must come back in the encoder's spelling, which then round-trips exactly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pelko/standard_message_codec.h"
#include "pelko/standard_method_codec.h"
#include "pelko/utf8.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The same value: doubles compared by their bits, so NaN equals itself and -0 differs from +0.
bool Same(const pelko::EncodableValue& a, const pelko::EncodableValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* left = std::get_if<double>(&a)) {
    const double right = std::get<double>(b);
    return std::memcmp(left, &right, sizeof(double)) == 0;
  }
  if (const auto* left = std::get_if<pelko::EncodableList>(&a)) {
    const auto& right = std::get<pelko::EncodableList>(b);
    if (left->size() != right.size()) return false;
    for (size_t index = 0; index < left->size(); ++index) {
      if (!Same((*left)[index], right[index])) return false;
    }
    return true;
  }
  if (const auto* left = std::get_if<pelko::EncodableMap>(&a)) {
    const auto& right = std::get<pelko::EncodableMap>(b);
    if (left->size() != right.size()) return false;
    for (auto l = left->begin(), r = right.begin(); l != left->end(); ++l, ++r) {
      if (l->first != r->first || !Same(l->second, r->second)) return false;
    }
    return true;
  }
  return a == b;
}

// Reads input the decoder has already accepted, and says whether it is spelt the one way
// the encoder writes it: every size in the fewest bytes, map keys in ascending byte order.
// Written from the layout in standard_message_codec.h, not from the decoder.
class Spelling {
 public:
  explicit Spelling(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Byte(uint8_t& out) {
    if (offset_ >= bytes_.size()) return false;
    out = bytes_[offset_++];
    return true;
  }
  bool AtEnd() const { return offset_ == bytes_.size(); }

  // A size or count in the fewest bytes: its last byte is not zero unless it is the only one.
  bool Size(uint64_t& size) {
    size = 0;
    for (int index = 0; index < 5; ++index) {
      uint8_t byte = 0;
      if (!Byte(byte)) return false;
      size |= static_cast<uint64_t>(byte & 0x7f) << (7 * index);
      if ((byte & 0x80) == 0) return index == 0 || byte != 0;
    }
    return false;
  }
  bool Text(std::string_view& text) {
    uint64_t size = 0;
    if (!Size(size) || size > bytes_.size() - offset_) return false;
    text = std::string_view(reinterpret_cast<const char*>(bytes_.data() + offset_),
                            static_cast<size_t>(size));
    offset_ += static_cast<size_t>(size);
    return true;
  }
  bool Value() {
    uint8_t tag = 0;
    if (!Byte(tag)) return false;
    switch (tag) {
      case 0:
      case 1:
      case 2:
        return true;
      case 3:
        return Skip(4);
      case 4:
      case 5:
        return Skip(8);
      case 6: {
        std::string_view text;
        return Text(text);
      }
      case 7: {
        uint64_t count = 0;
        if (!Size(count)) return false;
        for (uint64_t index = 0; index < count; ++index) {
          if (!Value()) return false;
        }
        return true;
      }
      case 8: {
        uint64_t count = 0;
        if (!Size(count)) return false;
        std::optional<std::string_view> previous;
        for (uint64_t index = 0; index < count; ++index) {
          std::string_view key;
          if (!Text(key)) return false;
          // string_view compares bytes as unsigned char, as std::string in EncodableMap does.
          if (previous && !(*previous < key)) return false;
          previous = key;
          if (!Value()) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  bool Skip(size_t count) {
    if (count > bytes_.size() - offset_) return false;
    offset_ += count;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

bool MessageSpeltAsEncoded(std::span<const uint8_t> bytes) {
  Spelling spelling(bytes);
  return spelling.Value() && spelling.AtEnd();
}

bool CallSpeltAsEncoded(std::span<const uint8_t> bytes) {
  Spelling spelling(bytes);
  return spelling.Value() && spelling.Value() && spelling.AtEnd();
}

bool ReplySpeltAsEncoded(std::span<const uint8_t> bytes) {
  Spelling spelling(bytes);
  uint8_t kind = 0;
  if (!spelling.Byte(kind)) return false;
  if (kind == 0) return spelling.Value() && spelling.AtEnd();
  return spelling.Value() && spelling.Value() && spelling.Value() && spelling.AtEnd();
}

// Checks the encoder's bytes for what the decoder accepted from `input`: in the encoder's
// spelling, equal to the input wherever the input was spelt so too, and decoded back to the
// original.
template <typename DecodesToOriginal>
void CheckReEncoded(std::span<const uint8_t> input, const std::vector<uint8_t>& encoded,
                    bool (*speltAsEncoded)(std::span<const uint8_t>),
                    DecodesToOriginal decodesToOriginal) {
  Require(speltAsEncoded(encoded));
  if (speltAsEncoded(input)) {
    Require(encoded.size() == input.size() &&
            std::equal(encoded.begin(), encoded.end(), input.begin()));
  }
  Require(decodesToOriginal(encoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto& values = pelko::StandardMessageCodec::GetInstance();
  const auto& methods = pelko::StandardMethodCodec::GetInstance();
  std::string error;

  pelko::EncodableValue value;
  if (values.DecodeMessage(bytes, value, error)) {
    std::vector<uint8_t> encoded;
    Require(values.EncodeMessage(value, encoded, error));
    CheckReEncoded(
        bytes, encoded, MessageSpeltAsEncoded,
        [&](const std::vector<uint8_t>& again) {
          pelko::EncodableValue decoded;
          return values.DecodeMessage(again, decoded, error) && Same(decoded, value);
        });
  } else {
    Require(!error.empty() && value.IsNull());
  }

  pelko::MethodCall call;
  if (methods.DecodeMethodCall(bytes, call, error)) {
    std::vector<uint8_t> encoded;
    Require(methods.EncodeMethodCall(call, encoded, error));
    CheckReEncoded(
        bytes, encoded, CallSpeltAsEncoded,
        [&](const std::vector<uint8_t>& again) {
          pelko::MethodCall decoded;
          return methods.DecodeMethodCall(again, decoded, error) &&
                 decoded.method == call.method && Same(decoded.arguments, call.arguments);
        });
  }

  pelko::MethodReply reply;
  if (methods.DecodeEnvelope(bytes, reply, error)) {
    std::vector<uint8_t> encoded;
    switch (reply.kind) {
      case pelko::MethodReply::Kind::kNotImplemented:
        // Only the empty reply means "not implemented".
        Require(size == 0 && methods.EncodeNotImplemented().empty());
        break;
      case pelko::MethodReply::Kind::kSuccess:
        Require(methods.EncodeSuccessEnvelope(reply.value, encoded, error));
        break;
      case pelko::MethodReply::Kind::kError:
        Require(methods.EncodeErrorEnvelope(reply.error.code, reply.error.message,
                                            reply.error.details, encoded, error));
        break;
    }
    if (reply.kind != pelko::MethodReply::Kind::kNotImplemented) {
      CheckReEncoded(
          bytes, encoded, ReplySpeltAsEncoded,
          [&](const std::vector<uint8_t>& again) {
            pelko::MethodReply decoded;
            return methods.DecodeEnvelope(again, decoded, error) && decoded.kind == reply.kind &&
                   Same(decoded.value, reply.value) && decoded.error.code == reply.error.code &&
                   decoded.error.message == reply.error.message &&
                   Same(decoded.error.details, reply.error.details);
          });
    }
  }

  // The raw bytes as a string value: the encoder takes it exactly when it is UTF-8, and what
  // it takes decodes to the same string.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> encodedText;
  const bool textEncoded = values.EncodeMessage(pelko::EncodableValue(text), encodedText, error);
  Require(textEncoded == pelko::IsValidUtf8(text));
  if (textEncoded) {
    pelko::EncodableValue decoded;
    Require(values.DecodeMessage(encodedText, decoded, error) &&
            Same(decoded, pelko::EncodableValue(text)));
  }
  return 0;
}
