// How a failed capture-channel operation reaches its caller. Every failure of the capture
// client is raised as a CaptureError, so a screen catches one type and shows one text form.
#pragma once

#include <stdexcept>
#include <string>

#include "pelko/encodable_value.h"

namespace veltrano::studio {

class CaptureError : public std::runtime_error {
 public:
  enum class Kind {
    hostError,       // the host answered with an error reply; code and message are its own
    missingHandler,  // nothing on the host answers the method
    typeError,       // the reply, or a key inside it, has the wrong kind
    stateError,      // the reply is well formed but cannot be used
  };

  // Codes of the failures that the client detects itself; a host error keeps the host's code.
  static constexpr const char* kMissingHandlerCode = "MISSING_HANDLER";
  static constexpr const char* kTypeErrorCode = "INVALID_REPLY";
  static constexpr const char* kStateErrorCode = "INVALID_STATE";

  CaptureError(Kind kind, std::string code, std::string message,
               pelko::EncodableValue details = pelko::EncodableValue());

  static CaptureError typeError(std::string message);
  static CaptureError stateError(std::string message);

  Kind kind() const { return _kind; }
  const std::string& code() const { return _code; }
  const std::string& message() const { return _message; }
  const pelko::EncodableValue& details() const { return _details; }

  // what() is the error's text form wherever it is shown: "CODE: message", for example
  // "START_FAILED: 录制已在进行中", or the code alone when the message is empty.
  static std::string textForm(const std::string& code, const std::string& message);

 private:
  Kind _kind;
  std::string _code;
  std::string _message;
  pelko::EncodableValue _details;
};

}  // namespace veltrano::studio
