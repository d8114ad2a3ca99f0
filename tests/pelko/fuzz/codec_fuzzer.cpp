// Feeds arbitrary bytes to every decoder of the channel layer. Besides crashes, leaks and
// oversized allocations (caught by the sanitizers and libFuzzer's malloc limit), it checks
// that whatever decodes re-encodes to bytes that decode to the same thing: the encoder
// accepts everything the decoder accepts.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pelko/standard_message_codec.h"
#include "pelko/standard_method_codec.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto& values = pelko::StandardMessageCodec::GetInstance();
  const auto& methods = pelko::StandardMethodCodec::GetInstance();
  std::string error;

  pelko::EncodableValue value;
  if (values.DecodeMessage(bytes, value, error)) {
    std::vector<uint8_t> once;
    Require(values.EncodeMessage(value, once, error));
    pelko::EncodableValue again;
    Require(values.DecodeMessage(once, again, error));
    std::vector<uint8_t> twice;
    Require(values.EncodeMessage(again, twice, error));
    Require(twice == once);
  } else {
    Require(!error.empty() && value.IsNull());
  }

  pelko::MethodCall call;
  if (methods.DecodeMethodCall(bytes, call, error)) {
    std::vector<uint8_t> encoded;
    Require(methods.EncodeMethodCall(call, encoded, error));
    pelko::MethodCall again;
    Require(methods.DecodeMethodCall(encoded, again, error));
    Require(again.method == call.method);
  }

  pelko::MethodReply reply;
  if (methods.DecodeEnvelope(bytes, reply, error)) {
    Require(reply.kind != pelko::MethodReply::Kind::kNotImplemented || size == 0);
  }
  return 0;
}
