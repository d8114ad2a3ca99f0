/*
 * Carries the capture backend's calls to the host over one method channel, and the host's desktop
 * actions back. Every outgoing call goes through _invoke, which awaits the reply with ReplyAwaiter
 * and turns an error or a missing handler into CaptureError. Each public method then checks the
 * reply's shape, mostly treating null as an empty result, and decodes it with fromMap. Incoming
 * calls reach _handleHostCall only while setActionHandler holds a handler.
 */
#include "studio/shell/method_channel_capture_backend.h"

#include <coroutine>
#include <limits>
#include <memory>
#include <utility>

#include "studio/shell/capture_error.h"

namespace veltrano::studio {

namespace {

using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;
using pelko::MethodReply;

// Suspends the calling coroutine until the reply to one call arrives. The messenger never
// answers inside the send, so the reply always resumes the coroutine later on the loop. The
// reply handler holds the waiting chain: a reply that never comes (the host closed) frees
// the chain when the messenger lets go of the handler.
class ReplyAwaiter {
 public:
  ReplyAwaiter(pelko::MethodChannel& channel, std::string method, EncodableValue arguments)
      : _channel(channel), _method(std::move(method)), _arguments(std::move(arguments)) {}

  // Always suspends, since the reply only ever comes after the send returns.
  bool await_ready() const noexcept { return false; }

  template <class P>
  void await_suspend(std::coroutine_handle<P> waiting) {
    auto resumption = std::make_shared<async::Resumption>(waiting);
    // _reply lives in the awaiter inside the suspended frame, so the handler writes it there
    // before resuming, and await_resume hands it out.
    MethodReply* slot = &_reply;
    _channel.InvokeMethod(_method, std::move(_arguments),
                          [slot, resumption](const MethodReply& reply) {
                            *slot = reply;
                            resumption->resume();
                          });
  }

  MethodReply await_resume() { return std::move(_reply); }

 private:
  pelko::MethodChannel& _channel;
  std::string _method;
  EncodableValue _arguments;
  MethodReply _reply;
};

// The host reads integers in either width; those that fit go as int32, like every sender
// on this channel.
EncodableValue wireInteger(std::int64_t value) {
  // Example: 30 goes as int32, while 5000000000 is beyond int32 and goes as int64.
  if (value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<int32_t>::max()) {
    return EncodableValue(static_cast<int32_t>(value));
  }
  return EncodableValue(value);
}

CaptureError wrongReply(const std::string& method, std::string_view expected) {
  // For example "getStatus reply must be a map".
  return CaptureError::typeError(method + " reply must be " + std::string(expected));
}

}  // namespace

// The channel is bound to the messenger under kChannelName for the backend's whole life.
MethodChannelCaptureBackend::MethodChannelCaptureBackend(pelko::BinaryMessenger& messenger)
    : _channel(messenger, kChannelName) {}

MethodChannelCaptureBackend::~MethodChannelCaptureBackend() = default;

async::Task<EncodableValue> MethodChannelCaptureBackend::_invoke(std::string method,
                                                                 EncodableValue arguments) {
  // method is copied into the awaiter, so it is still here to name in the missing-handler error
  // below.
  MethodReply reply = co_await ReplyAwaiter(_channel, method, std::move(arguments));
  switch (reply.kind) {
    case MethodReply::Kind::kSuccess:
      co_return std::move(reply.value);
    case MethodReply::Kind::kError:
      throw CaptureError(CaptureError::Kind::hostError, std::move(reply.error.code),
                         std::move(reply.error.message), std::move(reply.error.details));
    case MethodReply::Kind::kNotImplemented:
      // Not implemented falls out of the switch into the missing-handler error, which names the
      // method and the channel in its text.
      break;
  }
  throw CaptureError(CaptureError::Kind::missingHandler, CaptureError::kMissingHandlerCode,
                     "no handler for " + method + " on " + kChannelName);
}

async::Task<std::vector<CaptureTarget>> MethodChannelCaptureBackend::listTargets() {
  const EncodableValue reply = co_await _invoke("listTargets");
  std::vector<CaptureTarget> targets;
  // A null reply counts as no targets; list elements that are not maps are skipped.
  if (reply.IsNull()) {
    co_return targets;
  }
  if (!reply.Is<EncodableList>()) {
    throw wrongReply("listTargets", "a list");
  }
  for (const EncodableValue& element : reply.As<EncodableList>()) {
    if (element.Is<EncodableMap>()) {
      targets.push_back(fromMap<CaptureTarget>(element.As<EncodableMap>()));
    }
  }
  co_return targets;
}

async::Task<> MethodChannelCaptureBackend::startRecording(CaptureTarget target, std::int64_t fps,
                                                          std::int64_t bitrateBps,
                                                          std::string outputVideoPath,
                                                          AudioChoice audio) {
  // Integers go through wireInteger; the target's type, the path and the microphone id are moved
  // into the map.
  EncodableMap arguments{
      {"targetType", EncodableValue(std::move(target.type))},
      {"targetId", wireInteger(target.id)},
      {"fps", wireInteger(fps)},
      {"bitrateBps", wireInteger(bitrateBps)},
      {"outputVideoPath", EncodableValue(std::move(outputVideoPath))},
      {"microphone", EncodableValue(audio.microphone)},
      {"microphoneId", EncodableValue(std::move(audio.microphoneId))},
      {"systemAudio", EncodableValue(audio.systemAudio)},
  };
  co_await _invoke("startRecording", std::move(arguments));
}

async::Task<AudioInputList> MethodChannelCaptureBackend::listAudioInputs() {
  EncodableValue reply;
  try {
    reply = co_await _invoke("listAudioInputs");
  } catch (const CaptureError& error) {
    // A host from before sound capture: no server to record from.
    if (error.kind() != CaptureError::Kind::missingHandler) throw;
    // Only a missing handler gets here, turned into an empty list carrying the error text; host
    // errors and bad replies still throw.
    AudioInputList none;
    none.error = error.what();
    co_return none;
  }
  if (reply.IsNull()) co_return AudioInputList{};
  if (!reply.Is<EncodableMap>()) {
    throw wrongReply("listAudioInputs", "a map");
  }
  co_return fromMap<AudioInputList>(reply.As<EncodableMap>());
}

async::Task<CaptureStatus> MethodChannelCaptureBackend::getStatus() {
  const EncodableValue reply = co_await _invoke("getStatus");
  if (reply.IsNull()) {
    // A null reply decodes like an empty map, giving whatever defaults fromMap sets.
    co_return fromMap<CaptureStatus>(EncodableMap{});
  }
  if (!reply.Is<EncodableMap>()) {
    throw wrongReply("getStatus", "a map");
  }
  co_return fromMap<CaptureStatus>(reply.As<EncodableMap>());
}

async::Task<StoppedCapture> MethodChannelCaptureBackend::stopRecording() {
  const EncodableValue reply = co_await _invoke("stopRecording");
  if (reply.IsNull()) {
    // Unlike the other calls, a null reply to the stop is an error rather than an empty result.
    throw CaptureError::stateError("stopRecording returned null payload");
  }
  if (!reply.Is<EncodableMap>()) {
    throw wrongReply("stopRecording", "a map");
  }
  co_return fromMap<StoppedCapture>(reply.As<EncodableMap>());
}

async::Task<bool> MethodChannelCaptureBackend::_invokeForBool(std::string method) {
  const EncodableValue reply = co_await _invoke(method);
  // Null reads as false; any other reply that is not a bool throws.
  if (reply.IsNull()) {
    co_return false;
  }
  if (!reply.Is<bool>()) {
    throw wrongReply(method, "a bool");
  }
  co_return reply.As<bool>();
}

async::Task<bool> MethodChannelCaptureBackend::pauseRecording() {
  // Returns _invokeForBool's task directly instead of awaiting it.
  return _invokeForBool("pauseRecording");
}

async::Task<bool> MethodChannelCaptureBackend::resumeRecording() {
  return _invokeForBool("resumeRecording");
}

async::Task<> MethodChannelCaptureBackend::updateTrayState(bool isRecording, bool isPaused,
                                                           std::string locale) {
  EncodableMap arguments{
      {"isRecording", EncodableValue(isRecording)},
      {"isPaused", EncodableValue(isPaused)},
      {"locale", EncodableValue(std::move(locale))},
  };
  // The reply's value is ignored; only a failure, thrown by _invoke, reaches the caller.
  co_await _invoke("updateTrayState", std::move(arguments));
}

async::Task<> MethodChannelCaptureBackend::minimizeToTray() {
  co_await _invoke("minimizeToTray");
}

async::Task<> MethodChannelCaptureBackend::restoreFromTray() {
  co_await _invoke("restoreFromTray");
}

async::Task<> MethodChannelCaptureBackend::openExternalUrl(std::string url) {
  EncodableMap arguments;
  // Each of these one-argument calls sends a map with a single key, and the reply value is not
  // used.
  arguments.emplace("url", std::move(url));
  co_await _invoke("openExternalUrl", std::move(arguments));
}

async::Task<> MethodChannelCaptureBackend::revealInExplorer(std::string path) {
  EncodableMap arguments;
  arguments.emplace("path", std::move(path));
  co_await _invoke("revealInExplorer", std::move(arguments));
}

async::Task<> MethodChannelCaptureBackend::copyToClipboard(std::string text) {
  EncodableMap arguments;
  arguments.emplace("text", std::move(text));
  co_await _invoke("copyToClipboard", std::move(arguments));
}

async::Task<bool> MethodChannelCaptureBackend::isPackagedStoreApp() {
  EncodableValue reply;
  try {
    reply = co_await _invoke("getCapabilities");
  } catch (const CaptureError&) {
    // Any CaptureError, a missing handler included, means not packaged. The answer is true only
    // when the reply holds isPackaged as a boolean true.
    co_return false;
  }
  const EncodableValue* packaged = reply.Find("isPackaged");
  co_return packaged != nullptr && packaged->Is<bool>() && packaged->As<bool>();
}

void MethodChannelCaptureBackend::setActionHandler(DesktopActionHandler handler) {
  _actionHandler = std::move(handler);
  // The channel's handler is set only when a handler arrives with none installed, and cleared only
  // when it goes away. Replacing one handler with another keeps the same channel handler, which
  // reads _actionHandler at each call.
  if (_actionHandler && !_handlerInstalled) {
    _channel.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          _handleHostCall(call, std::move(result));
        });
    _handlerInstalled = true;
  } else if (!_actionHandler && _handlerInstalled) {
    _channel.SetMethodCallHandler(nullptr);
    _handlerInstalled = false;
  }
}

void MethodChannelCaptureBackend::_handleHostCall(const pelko::MethodCall& call,
                                                  std::unique_ptr<pelko::MethodResult> result) {
  // A host that calls a method the UI does not know must learn that nothing was done.
  if (call.method != "onDesktopAction") {
    result->NotImplemented();
    return;
  }
  // Without a handler, without an "action" argument, or with one that is not a string, the call is
  // still answered with success and nothing is done.
  if (_actionHandler) {
    const EncodableValue* action = call.arguments.Find("action");
    if (action != nullptr && action->Is<std::string>()) {
      // A copy, since the handler may replace or remove itself while it runs.
      const DesktopActionHandler handler = _actionHandler;
      try {
        handler(action->As<std::string>());
      } catch (const std::exception&) {
        // Nothing may escape into the event loop; the host expects no answer beyond null.
      }
    }
  }
  // Every onDesktopAction call gets this empty success, whether or not the handler ran or threw.
  result->Success();
}

}  // namespace veltrano::studio
