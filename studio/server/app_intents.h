// The intents the studio's page may send to the workflow, and the check every one passes
// before it is handed on: a well-formed request is one the workflow can carry out as it
// stands, so that nothing is ever done on a half-understood message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrano::studio {

// A request body that is not one of the known intents with exactly its fields. The text
// names the problem ("unknown intent: x", "missing field: id", "field fps: expected 30 or
// 60", "unexpected field: x") and is shown to the page as it is.
class BadAppIntent : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AppIntent {
  std::string name;
  // The intent's fields as a compact JSON object, without "intent" ("{}" when it has none).
  std::string fieldsJson;
};

// Reads a body of the form {"intent": NAME, ...fields}. Raises BadAppIntent when the body is
// not a JSON object, names no intent or an unknown one, lacks a field, holds a field of the
// wrong type or value, or holds a field the intent does not take.
AppIntent parseAppIntent(std::string_view body);

}  // namespace veltrano::studio
