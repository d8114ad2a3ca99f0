// Method calls and their replies on top of the message codec.
//
// Layout (values as in standard_message_codec.h):
//
//   method call   := value(string: method name) value(arguments)
//   success       := byte 0, value(result)
//   error         := byte 1, value(string: code), value(string: message), value(details)
//   not implemented := no bytes at all
//
// The empty reply is what a messenger answers when nobody handles a channel, so "no such
// method" and "no such channel" look the same to a caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pelko/encodable_value.h"
#include "pelko/standard_message_codec.h"

namespace pelko {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodError {
  std::string code;
  std::string message;
  EncodableValue details;
};

struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // the result when kind is kSuccess
  MethodError error;     // filled when kind is kError

  static MethodReply Success(EncodableValue value) {
    return {Kind::kSuccess, std::move(value), {}};
  }
  static MethodReply Failure(MethodError error) { return {Kind::kError, {}, std::move(error)}; }
  static MethodReply NotImplemented() { return {}; }
};

class StandardMethodCodec {
 public:
  static const StandardMethodCodec& GetInstance();

  // The encoders refuse what the message codec refuses (see standard_message_codec.h): they
  // return false with `error` filled and `out` empty, and nothing should be sent.
  bool EncodeMethodCall(const MethodCall& call, std::vector<uint8_t>& out,
                        std::string& error) const;
  bool DecodeMethodCall(std::span<const uint8_t> bytes, MethodCall& call, std::string& error) const;

  bool EncodeSuccessEnvelope(const EncodableValue& result, std::vector<uint8_t>& out,
                             std::string& error) const;
  bool EncodeErrorEnvelope(const std::string& code, const std::string& message,
                           const EncodableValue& details, std::vector<uint8_t>& out,
                           std::string& error) const;
  std::vector<uint8_t> EncodeNotImplemented() const { return {}; }
  // Any reply: success, error, or the empty not-implemented reply.
  bool DecodeEnvelope(std::span<const uint8_t> bytes, MethodReply& reply, std::string& error) const;

 private:
  const StandardMessageCodec& values_ = StandardMessageCodec::GetInstance();
};

}  // namespace pelko
