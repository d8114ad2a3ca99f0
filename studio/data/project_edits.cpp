/*
 * Takes the edits the page sends for a project file and splices them into the file's text without
 * parsing the cursor track. parseProjectEdits parses the edits with nlohmann. It then scans the
 * raw text with TopLevelScanner to reject unknown or repeated part names, rewrites number fields
 * as doubles, and orders the parts as kEditableProjectParts lists them. EditedProjectText scans
 * the original file the same way and builds a list of pieces: the original text between cuts, new
 * text for each edited member, and the cursorEvents value flagged as the track. write streams
 * those pieces in order, and textWithoutTrack joins them with [] in place of the track.
 */
#include "studio/data/project_edits.h"

#include <algorithm>
#include <optional>

#include "studio/data/json_text.h"
#include "studio/data/project_file.h"

namespace veltrano::studio {

namespace {

using Json = nlohmann::ordered_json;

// A linear search; the part's position in kEditableProjectParts also sets the order in which
// parseProjectEdits emits it.
std::optional<std::size_t> editablePartIndex(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kEditableProjectParts); ++i) {
    if (kEditableProjectParts[i] == key) return i;
  }
  return std::nullopt;
}

// Numbers the format writes as doubles are written so even when the page sent a whole
// number (JavaScript's 2 for 2.0); positions keep five decimals, as the program writes them.
void asDouble(Json& object, const char* key, bool isPosition = false) {
  // A non-object, or a member that is missing or not a number, is left exactly as the page sent
  // it.
  if (!object.is_object()) return;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return;
  // get<double> turns an integer 2 into 2.0. Storing that double back makes nlohmann hold a float,
  // so the writer prints 2.0.
  const double value = found->get<double>();
  *found = isPosition ? roundToFiveDecimals(value) : value;
}

void normalisePart(std::string_view name, Json& part) {
  if (name == "zoomSegments" && part.is_array()) {
    for (Json& segment : part) {
      asDouble(segment, "targetX", true);
      asDouble(segment, "targetY", true);
      asDouble(segment, "scale");
      // operator[] would insert a null "keyframes" into a segment that lacks one, so contains is
      // checked first.
      if (!segment.is_object() || !segment.contains("keyframes")) continue;
      Json& keyframes = segment["keyframes"];
      if (!keyframes.is_array()) continue;
      for (Json& keyframe : keyframes) {
        asDouble(keyframe, "targetX", true);
        asDouble(keyframe, "targetY", true);
      }
    }
  } else if (name == "style") {
    asDouble(part, "shadowStrength");
  } else if (name == "cursorPhysics") {
    for (const char* key : {"stiffness", "damping", "mass", "cursorScale"}) asDouble(part, key);
    asDouble(part, "hotSpotX", true);
    asDouble(part, "hotSpotY", true);
  } else if (name == "speeds" && part.is_array()) {
    for (Json& speed : part) asDouble(speed, "factor");
  } else if (name == "audioMix" && part.is_array()) {
    for (Json& entry : part) asDouble(entry, "volume");
  }
}

// Where each member of the file's top object lies. Only the top level is looked at; the
// values are skipped over by their brackets and strings, so a track of half a million
// events costs one pass over its bytes and no parsing.
struct TopMember {
  std::string key;
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;  // one past the value's last byte
};

class TopLevelScanner {
 public:
  explicit TopLevelScanner(std::string_view text) : _text(text) {}

  std::vector<TopMember> members() {
    skipSpace();
    if (!take('{')) fail("not a JSON object");
    std::vector<TopMember> found;
    skipSpace();
    if (take('}')) return finish(found);
    while (true) {
      skipSpace();
      if (peek() != '"') fail("a key is not a text");
      const std::size_t keyStart = _at;
      skipString();
      TopMember member;
      try {
        // The substring still includes both quotes, so it parses as a JSON string.
        member.key = Json::parse(_text.substr(keyStart, _at - keyStart)).get<std::string>();
      } catch (const std::exception&) {
        fail("a key is not a text");
      }
      skipSpace();
      if (!take(':')) fail("a key without a value");
      skipSpace();
      member.valueStart = _at;
      skipValue();
      member.valueEnd = _at;
      found.push_back(std::move(member));
      skipSpace();
      if (take(',')) continue;
      if (take('}')) return finish(found);
      fail("the top object does not close");
    }
  }

 private:
  [[noreturn]] static void fail(const std::string& what) {
    throw ProjectEditsError("the project file is damaged: " + what);
  }

  // After the closing brace only whitespace may follow.
  std::vector<TopMember>& finish(std::vector<TopMember>& found) {
    skipSpace();
    if (_at != _text.size()) fail("text after the top object");
    return found;
  }

  // Returns '\0' at the end of the text, so take and the checks fail there without reading past
  // it.
  char peek() const { return _at < _text.size() ? _text[_at] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++_at;
    return true;
  }
  void skipSpace() {
    while (_at < _text.size() &&
           (_text[_at] == ' ' || _text[_at] == '\n' || _text[_at] == '\r' || _text[_at] == '\t')) {
      ++_at;
    }
  }
  // From an opening quote to just past its closing one.
  void skipString() {
    // Steps over the opening quote. A backslash skips the byte after it, so an escaped \" does not
    // end the string.
    ++_at;
    while (_at < _text.size()) {
      const char c = _text[_at++];
      if (c == '\\') {
        ++_at;
      } else if (c == '"') {
        return;
      }
    }
    fail("a text does not end");
  }
  void skipValue() {
    const char first = peek();
    if (first == '"') return skipString();
    // For numbers, true, false and null, only the extent is found: the scan runs to the first
    // delimiter or space, and the content is not checked.
    if (first != '{' && first != '[') {
      const std::size_t start = _at;
      while (_at < _text.size() && std::string_view(",}] \n\r\t").find(_text[_at]) ==
                                       std::string_view::npos) {
        ++_at;
      }
      if (_at == start) fail("a key without a value");
      return;
    }
    // One counter covers both bracket kinds, and strings are skipped whole. For [{"a":"]"}] the
    // depth goes 1, 2, then skips the string, then 1, then 0, and returns.
    std::size_t depth = 0;
    while (_at < _text.size()) {
      const char c = _text[_at];
      if (c == '"') {
        skipString();
        continue;
      }
      ++_at;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return;
      }
    }
    fail("a value does not end");
  }

  std::string_view _text;
  std::size_t _at = 0;
};

// A part's text as a member value one level down: the writer lays it out from the left
// margin, and every line after the first moves in by the member's indent. JSON texts hold
// no raw line breaks inside strings, so only the layout's own breaks are met.
std::string memberValueText(const Json& value) {
  // flat ends with no newline, so the closing bracket's line is indented too: "[\n  1\n]" becomes
  // "[\n    1\n  ]".
  const std::string flat = prettyJson(value);
  std::string text;
  text.reserve(flat.size() + flat.size() / 8);
  for (const char c : flat) {
    text += c;
    if (c == '\n') text += "  ";
  }
  return text;
}

}  // namespace

// The full parse runs first, so invalid JSON fails with its own message and the scanner only ever
// sees valid text.
ProjectEdits parseProjectEdits(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const std::exception&) {
    throw ProjectEditsError("the edits are not JSON");
  }
  if (!document.is_object()) throw ProjectEditsError("the edits are not a JSON object");
  // nlohmann keeps only one of two equal keys; counting them on the raw text tells.
  const std::vector<TopMember> members = TopLevelScanner(text).members();
  std::vector<std::optional<Json>> byPart(std::size(kEditableProjectParts));
  for (const TopMember& member : members) {
    const std::optional<std::size_t> index = editablePartIndex(member.key);
    if (!index) throw ProjectEditsError("unknown part \"" + member.key + "\"");
    if (byPart[*index]) throw ProjectEditsError("the part \"" + member.key + "\" is named twice");
    Json part = document.at(member.key);
    normalisePart(member.key, part);
    byPart[*index] = std::move(part);
  }
  ProjectEdits edits;
  for (std::size_t i = 0; i < byPart.size(); ++i) {
    // Parts come out in table order, not in the order the page sent them.
    if (byPart[i]) edits.parts.emplace_back(std::string(kEditableProjectParts[i]), std::move(*byPart[i]));
  }
  return edits;
}

// Members the edits do not name, apart from cursorEvents, are never cut out; their text stays
// inside the copied gaps. For members a, cursorEvents and b with b edited, the pieces are: start
// to the track's value, the track, the gap to b's value, the new b, an empty gap, and the tail
// "\n}".
EditedProjectText::EditedProjectText(std::string_view original, const ProjectEdits& edits) {
  const std::vector<TopMember> members = TopLevelScanner(original).members();
  // members.back() below and the ",\n" prefix of added parts both need at least one member.
  if (members.empty()) throw ProjectEditsError("the project file is damaged: an empty object");
  std::size_t copiedUpTo = 0;
  std::vector<bool> used(edits.parts.size(), false);
  for (const TopMember& member : members) {
    const auto edited = std::find_if(edits.parts.begin(), edits.parts.end(),
                                     [&](const auto& part) { return part.first == member.key; });
    const bool isTrack = member.key == "cursorEvents";
    if (edited == edits.parts.end() && !isTrack) continue;
    // The gap from the previous cut runs up to this value, so it carries the key and the colon.
    _pieces.push_back({original.substr(copiedUpTo, member.valueStart - copiedUpTo)});
    if (edited != edits.parts.end()) {
      used[static_cast<std::size_t>(edited - edits.parts.begin())] = true;
      _pieces.push_back({_written.emplace_back(memberValueText(edited->second))});
    } else {
      _pieces.push_back({original.substr(member.valueStart, member.valueEnd - member.valueStart),
                         true});
    }
    copiedUpTo = member.valueEnd;
  }
  const std::size_t lastValueEnd = members.back().valueEnd;
  // New parts are inserted straight after the last value and before the closing brace.
  _pieces.push_back({original.substr(copiedUpTo, lastValueEnd - copiedUpTo)});
  for (std::size_t i = 0; i < edits.parts.size(); ++i) {
    if (used[i]) continue;
    // An added part is laid out as a further top-level member with the file's two-space indent.
    std::string member = ",\n  ";
    appendJsonString(member, edits.parts[i].first);
    member += ": ";
    member += memberValueText(edits.parts[i].second);
    _pieces.push_back({_written.emplace_back(std::move(member))});
  }
  _pieces.push_back({original.substr(lastValueEnd)});
}

void EditedProjectText::write(const std::function<void(std::string_view)>& sink) const {
  for (const Piece& piece : _pieces) {
    // Empty pieces are skipped, so the sink never receives an empty view.
    if (!piece.text.empty()) sink(piece.text);
  }
}

std::string EditedProjectText::textWithoutTrack() const {
  std::string text;
  // Putting [] in place of the track keeps the text valid JSON while leaving out the events.
  for (const Piece& piece : _pieces) text += piece.isTrack ? std::string_view("[]") : piece.text;
  return text;
}

}  // namespace veltrano::studio
