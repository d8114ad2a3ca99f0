/*
 * Frames method calls and replies as values written back to back through the shared
 * StandardMessageCodec, with a leading kind byte on replies. Encoders clear or reset `out` first
 * and clear it again on any refusal, so a failed encode leaves nothing to send. Decoders build
 * into a local object and move it into the caller's only after the whole input has been read to
 * its last byte. On failure, the caller's call or reply therefore stays as it was.
 */
#include "pelko/standard_method_codec.h"

namespace pelko {
namespace {

constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;

// Reads one complete tagged value and requires a string, so a method name or error text sent as
// another type is refused rather than converted.
bool ReadString(const StandardMessageCodec& values, ByteReader& reader, const char* what,
                std::string& out, std::string& error) {
  EncodableValue value;
  if (!values.ReadValue(reader, value, error)) return false;
  if (!value.Is<std::string>()) {
    error = std::string(what) + " is not a string";
    return false;
  }
  out = std::move(value.As<std::string>());
  return true;
}

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance() {
  static const StandardMethodCodec instance;
  return instance;
}

bool StandardMethodCodec::EncodeMethodCall(const MethodCall& call, std::vector<uint8_t>& out,
                                           std::string& error) const {
  out.clear();
  if (!values_.WriteValue(out, EncodableValue(call.method), error) ||
      !values_.WriteValue(out, call.arguments, error)) {
    // WriteValue undoes only its own appends, so a refused argument would leave the encoded method
    // name behind; this clear removes it.
    out.clear();
    return false;
  }
  return true;
}

bool StandardMethodCodec::DecodeMethodCall(std::span<const uint8_t> bytes, MethodCall& call,
                                           std::string& error) const {
  ByteReader reader(bytes);
  MethodCall decoded;
  if (!ReadString(values_, reader, "method name", decoded.method, error)) return false;
  if (!values_.ReadValue(reader, decoded.arguments, error)) return false;
  if (!reader.AtEnd()) {
    error = "unexpected bytes after the method call";
    return false;
  }
  call = std::move(decoded);
  return true;
}

bool StandardMethodCodec::EncodeSuccessEnvelope(const EncodableValue& result,
                                                std::vector<uint8_t>& out,
                                                std::string& error) const {
  // assign drops any old contents and leaves just the kind byte for the result to follow.
  out.assign(1, kSuccessEnvelope);
  if (!values_.WriteValue(out, result, error)) {
    out.clear();
    return false;
  }
  return true;
}

bool StandardMethodCodec::EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                              const EncodableValue& details,
                                              std::vector<uint8_t>& out, std::string& error) const {
  out.assign(1, kErrorEnvelope);
  if (!values_.WriteValue(out, EncodableValue(code), error) ||
      !values_.WriteValue(out, EncodableValue(message), error) ||
      !values_.WriteValue(out, details, error)) {
    out.clear();
    return false;
  }
  return true;
}

bool StandardMethodCodec::DecodeEnvelope(std::span<const uint8_t> bytes, MethodReply& reply,
                                         std::string& error) const {
  if (bytes.empty()) {
    // No bytes at all is the not-implemented reply, so decoding it succeeds.
    reply = MethodReply::NotImplemented();
    return true;
  }
  ByteReader reader(bytes);
  uint8_t kind = 0;
  // The result is not checked because the input is known to hold at least one byte here.
  reader.ReadByte(kind);
  MethodReply decoded;
  if (kind == kSuccessEnvelope) {
    decoded.kind = MethodReply::Kind::kSuccess;
    if (!values_.ReadValue(reader, decoded.value, error)) return false;
  } else if (kind == kErrorEnvelope) {
    decoded.kind = MethodReply::Kind::kError;
    if (!ReadString(values_, reader, "error code", decoded.error.code, error)) return false;
    if (!ReadString(values_, reader, "error message", decoded.error.message, error)) return false;
    if (!values_.ReadValue(reader, decoded.error.details, error)) return false;
  } else {
    error = "unknown reply kind " + std::to_string(kind);
    return false;
  }
  if (!reader.AtEnd()) {
    error = "unexpected bytes after the reply";
    return false;
  }
  reply = std::move(decoded);
  return true;
}

}  // namespace pelko
