/*
 * MethodChannel turns method calls into codec bytes on one named messenger channel and turns the
 * bytes back into calls. Each incoming call gets a MethodResult that owns the messenger's reply
 * and sends exactly one envelope: success, error or not-implemented. A failed encoding still
 * answers. An unencodable reply becomes an error envelope, and an unencodable outgoing call is
 * answered through ReplyLater.
 */
#include "pelko/method_channel.h"

#include <utility>

#include "pelko/utf8.h"

namespace pelko {

MethodResult::MethodResult(BinaryReply reply, const StandardMethodCodec& codec)
    : reply_(std::move(reply)), codec_(codec) {}

MethodResult::~MethodResult() {
  // A result dropped unanswered sends an error, so the caller gets more than the empty reply.
  if (!answered_) Error(kUnansweredCode, "the call was dropped without an answer");
}

// Marks the result answered even without a reply function, so the destructor does not try again.
// False on a second call.
bool MethodResult::Claim() {
  if (answered_) return false;
  answered_ = true;
  return static_cast<bool>(reply_);
}

void MethodResult::Success(const EncodableValue& result) {
  if (!Claim()) return;
  std::vector<uint8_t> bytes;
  std::string refusal;
  // A result the codec refuses is replaced by an error envelope that carries the codec's reason.
  if (!codec_.EncodeSuccessEnvelope(result, bytes, refusal)) {
    std::string unused;
    codec_.EncodeErrorEnvelope(kUnencodableCode, "the reply cannot be encoded: " + refusal,
                               EncodableValue(), bytes, unused);
  }
  reply_(std::move(bytes));
}

void MethodResult::Error(const std::string& code, const std::string& message,
                         const EncodableValue& details) {
  if (!Claim()) return;
  std::vector<uint8_t> bytes;
  std::string refusal;
  // The first attempt uses code and message as given. If they are refused, the second uses
  // versions made valid UTF-8.
  if (codec_.EncodeErrorEnvelope(code, message, details, bytes, refusal) ||
      codec_.EncodeErrorEnvelope(ToValidUtf8(code), ToValidUtf8(message), details, bytes,
                                 refusal)) {
    reply_(std::move(bytes));
    return;
  }
  // Last resort: the details are dropped, since only they can still be refused.
  codec_.EncodeErrorEnvelope(ToValidUtf8(code), ToValidUtf8(message), EncodableValue(), bytes,
                             refusal);
  reply_(std::move(bytes));
}

void MethodResult::NotImplemented() {
  if (Claim()) reply_(codec_.EncodeNotImplemented());
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name,
                             const StandardMethodCodec& codec)
    : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

MethodChannel::~MethodChannel() {
  // Only a handler this channel installed is removed, leaving another channel's handler of the
  // same name alone.
  if (handler_installed_) messenger_.SetMessageHandler(name_, nullptr);
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_.SetMessageHandler(name_, nullptr);
    handler_installed_ = false;
    return;
  }
  const StandardMethodCodec* codec = &codec_;
  messenger_.SetMessageHandler(name_, [handler = std::move(handler), codec](
                                          std::vector<uint8_t> message, BinaryReply reply) {
    // The result is made before decoding, so an undecodable message is still answered.
    auto result = std::make_unique<MethodResult>(std::move(reply), *codec);
    MethodCall call;
    std::string error;
    if (!codec->DecodeMethodCall(message, call, error)) {
      result->NotImplemented();
      return;
    }
    // The handler owns the result; if it drops it unanswered, the destructor answers.
    handler(call, std::move(result));
  });
  handler_installed_ = true;
}

void MethodChannel::InvokeMethod(const std::string& method, EncodableValue arguments,
                                 MethodReplyHandler onReply) {
  std::vector<uint8_t> message;
  std::string refusal;
  if (!codec_.EncodeMethodCall({method, std::move(arguments)}, message, refusal)) {
    if (!onReply) return;
    std::vector<uint8_t> answer;
    std::string unused;
    codec_.EncodeErrorEnvelope(MethodResult::kUnencodableCode,
                               "the call cannot be encoded: " + refusal, EncodableValue(), answer,
                               unused);
    // ReplyLater keeps onReply from running inside InvokeMethod, the same as a real answer.
    messenger_.ReplyLater(
        [onReply = std::move(onReply), codec = &codec_](std::vector<uint8_t> bytes) {
          MethodReply reply;
          std::string error;
          codec->DecodeEnvelope(bytes, reply, error);
          onReply(reply);
        },
        std::move(answer));
    return;
  }
  if (!onReply) {
    messenger_.Send(name_, std::move(message));
    return;
  }
  const StandardMethodCodec* codec = &codec_;
  messenger_.Send(name_, std::move(message),
                  [onReply = std::move(onReply), codec](std::vector<uint8_t> bytes) {
                    MethodReply reply;
                    std::string error;
                    // An undecodable answer reaches onReply as a failure with kMalformedReplyCode.
                    if (!codec->DecodeEnvelope(bytes, reply, error)) {
                      reply = MethodReply::Failure({kMalformedReplyCode, error, {}});
                    }
                    onReply(reply);
                  });
}

}  // namespace pelko
