// The host's side of the capture channel, answering from a script: the workflow's unit tests
// and the pages' harness program (tests/web) both put it where the real host would be, on
// the host end of pelko's in-process messenger.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelko/binary_messenger.h"
#include "pelko/encodable_value.h"
#include "pelko/method_channel.h"

namespace veltrano::studio::testing {

// One answer of the host: success with a value, an error, or not implemented.
struct Scripted {
  pelko::MethodReply::Kind kind = pelko::MethodReply::Kind::kNotImplemented;
  pelko::EncodableValue value;
  pelko::MethodError error;
};

inline Scripted ok(pelko::EncodableValue value = pelko::EncodableValue()) {
  return {pelko::MethodReply::Kind::kSuccess, std::move(value), {}};
}
inline Scripted fail(std::string code, std::string message) {
  return {pelko::MethodReply::Kind::kError, {}, {std::move(code), std::move(message), {}}};
}

inline pelko::EncodableValue map(pelko::EncodableMap entries) {
  return pelko::EncodableValue(std::move(entries));
}
inline pelko::EncodableValue list(pelko::EncodableList elements) {
  return pelko::EncodableValue(std::move(elements));
}
inline pelko::EncodableValue i32(int32_t v) { return pelko::EncodableValue(v); }
inline pelko::EncodableValue i64(int64_t v) { return pelko::EncodableValue(v); }

// Each method is answered by its script entry (not implemented without one); a held
// method's calls wait unanswered until answered by name, as a slow host would.
class ScriptedHost {
 public:
  using Answer = std::function<Scripted(const pelko::MethodCall&)>;

  explicit ScriptedHost(pelko::BinaryMessenger& messenger)
      : channel_(messenger, "quorvel/capture") {
    channel_.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          received.push_back(call);
          if (observe) observe(call);
          if (held.count(call.method) > 0) {
            waiting_.push_back({call, std::move(result)});
            return;
          }
          reply(call, *result);
        });
  }
  virtual ~ScriptedHost() = default;
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  static Answer always(Scripted answer) {
    return [answer](const pelko::MethodCall&) { return answer; };
  }

  // Answers the oldest held call of `method` from the script; false when none waits.
  bool answerHeld(const std::string& method) {
    for (auto waiting = waiting_.begin(); waiting != waiting_.end(); ++waiting) {
      if (waiting->call.method != method) continue;
      Waiting answered = std::move(*waiting);
      waiting_.erase(waiting);
      reply(answered.call, *answered.result);
      return true;
    }
    return false;
  }

  // Answers every held call from the script and holds nothing more.
  void answerAll() {
    held.clear();
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    for (Waiting& call : waiting) reply(call.call, *call.result);
  }

  bool isHolding(const std::string& method) const {
    for (const Waiting& waiting : waiting_) {
      if (waiting.call.method == method) return true;
    }
    return false;
  }

  std::vector<pelko::MethodCall> callsTo(const std::string& method) const {
    std::vector<pelko::MethodCall> calls;
    for (const pelko::MethodCall& call : received) {
      if (call.method == method) calls.push_back(call);
    }
    return calls;
  }
  size_t countOf(const std::string& method) const { return callsTo(method).size(); }

  // Sends a desktop action as the tray menu or a hotkey does; `answered` gets the UI's
  // reply on the loop. Replies and calls travel the loop in order, so once the answer is
  // back every call the UI made before it has arrived here too.
  void sendAction(const std::string& action, std::function<void(const pelko::MethodReply&)> answered) {
    channel_.InvokeMethod("onDesktopAction", map({{"action", action}}), std::move(answered));
  }

  std::map<std::string, Answer> script;
  std::set<std::string> held;
  std::vector<pelko::MethodCall> received;
  // Sees every call as it arrives, before it is answered or held.
  std::function<void(const pelko::MethodCall&)> observe;

 private:
  struct Waiting {
    pelko::MethodCall call;
    std::unique_ptr<pelko::MethodResult> result;
  };

  void reply(const pelko::MethodCall& call, pelko::MethodResult& result) {
    const auto found = script.find(call.method);
    if (found == script.end()) {
      result.NotImplemented();
      return;
    }
    const Scripted answer = found->second(call);
    switch (answer.kind) {
      case pelko::MethodReply::Kind::kSuccess:
        result.Success(answer.value);
        break;
      case pelko::MethodReply::Kind::kError:
        result.Error(answer.error.code, answer.error.message, answer.error.details);
        break;
      case pelko::MethodReply::Kind::kNotImplemented:
        result.NotImplemented();
        break;
    }
  }

  pelko::MethodChannel channel_;
  std::vector<Waiting> waiting_;
};

}  // namespace veltrano::studio::testing
