// Named method channel: typed calls and replies over a BinaryMessenger.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pelko/binary_messenger.h"
#include "pelko/encodable_value.h"
#include "pelko/standard_method_codec.h"

namespace pelko {

// The answer to one incoming call. The first of Success, Error or NotImplemented is sent;
// later ones are ignored. A result destroyed unanswered replies with the error
// kUnansweredCode, so a caller is never left waiting by a handler that forgot it.
//
// An answer the codec refuses (text that is not UTF-8, nesting too deep) still reaches the
// caller: a success value becomes the error kUnencodableCode with the codec's reason; an
// error keeps its code and message with every ill-formed part replaced by U+FFFD, and loses
// details that cannot be encoded.
class MethodResult {
 public:
  static constexpr const char* kUnansweredCode = "NO_REPLY";
  static constexpr const char* kUnencodableCode = "UNENCODABLE_VALUE";

  MethodResult(BinaryReply reply, const StandardMethodCodec& codec);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void Success(const EncodableValue& result = EncodableValue());
  void Error(const std::string& code, const std::string& message = std::string(),
             const EncodableValue& details = EncodableValue());
  void NotImplemented();

  bool Answered() const { return answered_; }

 private:
  bool Claim();

  BinaryReply reply_;
  const StandardMethodCodec& codec_;
  bool answered_ = false;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodReplyHandler = std::function<void(const MethodReply& reply)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name,
                const StandardMethodCodec& codec = StandardMethodCodec::GetInstance());
  // Removes the call handler this channel installed, so nothing reaches a dead object.
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& Name() const { return name_; }

  // Calls that do not decode as a method call get the not-implemented reply.
  void SetMethodCallHandler(MethodCallHandler handler);

  // Sends a call. `onReply`, when given, runs later with the answer; a reply that cannot be
  // decoded arrives as the error kMalformedReplyCode. A call the codec refuses is not sent;
  // `onReply` then runs later with the error MethodResult::kUnencodableCode.
  void InvokeMethod(const std::string& method, EncodableValue arguments = EncodableValue(),
                    MethodReplyHandler onReply = nullptr);

  static constexpr const char* kMalformedReplyCode = "MALFORMED_REPLY";

 private:
  BinaryMessenger& messenger_;
  std::string name_;
  const StandardMethodCodec& codec_;
  bool handler_installed_ = false;
};

}  // namespace pelko
