/*
 * Checks a body from the studio's page against a fixed table of intents and their fields, and
 * hands on the intent's name with its fields. parseAppIntent parses the body, looks the name up in
 * intentTable and checks each field with isAllowed, which tests the JSON type through hasType and
 * then the allowed values; expectation and printableName only compose error texts. Checks run in a
 * fixed order (body, name, each rule field in table order, then extra fields), so the first
 * failure decides the message.
 */
#include "studio/server/app_intents.h"

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace veltrano::studio {

namespace {

using Json = nlohmann::json;

enum class FieldType { Integer, Boolean, Text };

struct FieldRule {
  std::string name;
  FieldType type;
  // When not empty, the only values taken.
  std::vector<Json> allowed = {};
};

using IntentTable = std::map<std::string, std::vector<FieldRule>, std::less<>>;

// Every intent the page may send, with the fields each carries. The page never names a path
// or an address: the workflow resolves sessions and links itself.
const IntentTable& intentTable() {
  // Built once on the first call; a function-local static is initialised thread-safely, and every
  // later call returns the same table.
  static const IntentTable table = [] {
    const std::vector<FieldRule> none;
    const auto on = std::vector<FieldRule>{{"on", FieldType::Boolean}};
    const auto sessionId = std::vector<FieldRule>{{"sessionId", FieldType::Text}};
    IntentTable rules = {
        {"selectTarget", {{"id", FieldType::Integer}}},
        {"setPreset", {{"preset", FieldType::Text, {"saas", "app", "game"}}}},
        {"setFps", {{"fps", FieldType::Integer, {30, 60}}}},
        {"setCountdownEnabled", on},
        {"setHideToTrayWhileRecording", on},
        {"setOpenEditorWhenDone", on},
        // The microphone's id as the recorder state lists it; empty: the default input.
        {"setMicrophone", {{"on", FieldType::Boolean}, {"id", FieldType::Text}}},
        {"setSystemAudio", on},
        {"setTab", {{"tab", FieldType::Text, {"workbench", "about"}}}},
        {"setLocale", {{"locale", FieldType::Text, {"en", "zh"}}}},
        {"openSession", sessionId},
        {"answerLeaveExport", {{"leave", FieldType::Boolean}}},
        {"copyPath", {{"sessionId", FieldType::Text}, {"copied", FieldType::Boolean}}},
        {"openFolder", sessionId},
        {"openLink",
         {{"link", FieldType::Text,
           {"website", "webStudio", "features", "download", "terms", "privacy", "support",
            "updateDownload", "editorInBrowser", "installWebview"}}}},
    };
    // Intents without fields get an empty rule list, so any key besides intent in their body is
    // refused as unexpected.
    for (const char* name : {"refreshTargets", "startRecording", "cancelCountdown", "togglePause",
                             "stopRecording", "dismissNotice", "dismissUpdate", "closeEditor",
                             "minimizeToTray", "revealExport", "pageReady", "refreshAudioInputs"}) {
      rules.emplace(name, none);
    }
    return rules;
  }();
  return table;
}

bool hasType(const Json& value, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      // nlohmann stores non-negative integers as unsigned; one above the int64 maximum, such as
      // 9223372036854775808, is refused so every accepted integer fits int64. A float like 30.0 is
      // not number_integer and fails.
      return value.is_number_integer() &&
             (value.is_number_unsigned()
                  ? value.get<std::uint64_t>() <=
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  : true);
    case FieldType::Boolean:
      return value.is_boolean();
    case FieldType::Text:
      return value.is_string();
  }
  return false;
}

// What a field takes, as the error tells it: "30 or 60", "\"en\" or \"zh\"", "an integer".
std::string expectation(const FieldRule& rule) {
  if (rule.allowed.empty()) {
    switch (rule.type) {
      case FieldType::Integer:
        return "an integer";
      case FieldType::Boolean:
        return "true or false";
      case FieldType::Text:
        return "a string";
    }
  }
  std::string text;
  for (std::size_t i = 0; i < rule.allowed.size(); ++i) {
    // For {30, 60} the index 1 is the last, giving "30 or 60"; three values give "a, b or c".
    // dump() writes JSON, so text values appear quoted, as "en".
    if (i > 0) text += i + 1 == rule.allowed.size() ? " or " : ", ";
    text += rule.allowed[i].dump();
  }
  return text;
}

bool isAllowed(const Json& value, const FieldRule& rule) {
  if (!hasType(value, rule.type)) return false;
  if (rule.allowed.empty()) return true;
  for (const Json& allowed : rule.allowed) {
    // The type was checked first; nlohmann's == compares integers by value, so a parsed unsigned
    // 30 equals the signed 30 of the table.
    if (value == allowed) return true;
  }
  return false;
}

// A name as it goes into an error text: what the page sent, kept printable and short.
std::string printableName(std::string_view name) {
  constexpr std::size_t kLongest = 64;
  // Cutting at 64 bytes may split a UTF-8 sequence; the replace handler turns invalid bytes into
  // U+FFFD instead of throwing, and dump escapes quotes and control characters, so the text stays
  // one printable line.
  const std::string shortened(name.substr(0, kLongest));
  const std::string text =
      Json(shortened).dump(-1, ' ', false, Json::error_handler_t::replace);
  // Without its quotes, so that "unknown intent: x" reads as the page wrote it.
  return text.substr(1, text.size() - 2) + (name.size() > kLongest ? "..." : "");
}

}  // namespace

AppIntent parseAppIntent(std::string_view body) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so is
  // reported by the next line.
  const Json message = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) throw BadAppIntent("body is not a JSON object");
  const auto name = message.find("intent");
  if (name == message.end()) throw BadAppIntent("missing field: intent");
  if (!name->is_string()) throw BadAppIntent("field intent: expected a string");
  const std::string& intentName = name->get_ref<const std::string&>();
  const auto rules = intentTable().find(intentName);
  if (rules == intentTable().end()) throw BadAppIntent("unknown intent: " + printableName(intentName));

  Json fields = Json::object();
  for (const FieldRule& rule : rules->second) {
    const auto value = message.find(rule.name);
    if (value == message.end()) throw BadAppIntent("missing field: " + rule.name);
    if (!isAllowed(*value, rule)) {
      throw BadAppIntent("field " + rule.name + ": expected " + expectation(rule));
    }
    // Only rule fields are copied, so fields holds exactly the intent's field names, which the
    // loop below relies on to spot extra keys.
    fields[rule.name] = *value;
  }
  for (const auto& [key, value] : message.items()) {
    if (key != "intent" && !fields.contains(key)) {
      throw BadAppIntent("unexpected field: " + printableName(key));
    }
  }
  return AppIntent{intentName, fields.dump()};
}

}  // namespace veltrano::studio
