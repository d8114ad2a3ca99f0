/*
 * Builds capture-channel errors: the constructor keeps kind, code, message and details and gives
 * the runtime_error base the text form, so what() is built once, at construction. The two
 * factories supply the client's own codes for reply-kind and reply-state failures.
 */
#include "studio/shell/capture_error.h"

#include <utility>

namespace veltrano::studio {

CaptureError::CaptureError(Kind kind, std::string code, std::string message,
                           pelko::EncodableValue details)
    : std::runtime_error(textForm(code, message)),
      _kind(kind),
      _code(std::move(code)),
      _message(std::move(message)),
      _details(std::move(details)) {}

CaptureError CaptureError::typeError(std::string message) {
  return CaptureError(Kind::typeError, kTypeErrorCode, std::move(message));
}

CaptureError CaptureError::stateError(std::string message) {
  return CaptureError(Kind::stateError, kStateErrorCode, std::move(message));
}

// An empty message yields the code alone, with no trailing separator: code "INVALID_STATE" and
// message "" give "INVALID_STATE".
std::string CaptureError::textForm(const std::string& code, const std::string& message) {
  if (message.empty()) {
    return code;
  }
  return code + ": " + message;
}

}  // namespace veltrano::studio
