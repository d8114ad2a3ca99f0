#include "studio/server/project_shape.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "studio/server/session_image.h"

namespace veltrano::studio {

namespace {

namespace dom = simdjson::dom;

struct ShapeError {
  std::string text;
};

// Walks a parsed project file, keeping the place it looks at so that a failure can name
// it. Places are only turned into text on failure: a long cursor track has a few hundred
// thousand of them.
class ShapeChecker {
 public:
  void checkProject(dom::element root) {
    const dom::object project = objectValue(root);
    if (integer(project, "version") != 1) failAt("version", "not 1");
    const std::int64_t durationUs = checkSource(object(project, "source"));
    {
      const Place place(*this, "cursorEvents");
      std::size_t index = 0;
      for (const dom::element event : arrayValue(member(project, "cursorEvents"))) {
        const Place item(*this, index++);
        checkEvent(objectValue(event));
      }
    }
    {
      const Place place(*this, "zoomSegments");
      std::size_t index = 0;
      for (const dom::element segment : arrayValue(member(project, "zoomSegments"))) {
        const Place item(*this, index++);
        checkSegment(objectValue(segment));
      }
    }
    checkStyle(object(project, "style"));
    checkPhysics(object(project, "cursorPhysics"));
    // Added by the editor after the program's own keys; files without them keep all of
    // the recording at its own speed.
    Span kept{0, durationUs};
    dom::element value;
    if (project.at_key("trim").get(value) == simdjson::SUCCESS) {
      const Place place(*this, "trim");
      kept = checkTrim(objectValue(value), durationUs);
    }
    std::vector<Span> cuts;
    if (project.at_key("cuts").get(value) == simdjson::SUCCESS) {
      const Place place(*this, "cuts");
      cuts = checkSpans(arrayValue(value), durationUs, false);
    }
    if (project.at_key("speeds").get(value) == simdjson::SUCCESS) {
      const Place place(*this, "speeds");
      checkSpans(arrayValue(value), durationUs, true);
    }
    if (project.at_key("splits").get(value) == simdjson::SUCCESS) {
      const Place place(*this, "splits");
      checkSplits(arrayValue(value), durationUs);
    }
    if (!somethingPlays(kept, cuts)) failAt("cuts", "nothing of the recording is left to play");
    if (project.at_key("audioMix").get(value) == simdjson::SUCCESS) {
      const Place place(*this, "audioMix");
      checkAudioMix(arrayValue(value));
    }
  }

 private:
  struct Step {
    std::string_view key;  // empty for an array element
    std::size_t index;
  };

  // The place of a key or an array element for as long as it is looked at.
  class Place {
   public:
    Place(ShapeChecker& checker, std::string_view key) : _checker(checker) {
      _checker._path.push_back({key, 0});
    }
    Place(ShapeChecker& checker, std::size_t index) : _checker(checker) {
      _checker._path.push_back({{}, index});
    }
    ~Place() { _checker._path.pop_back(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    ShapeChecker& _checker;
  };

  [[noreturn]] void fail(std::string_view reason) const {
    std::string text;
    for (const Step& step : _path) {
      if (step.key.empty()) {
        text += '[';
        text += std::to_string(step.index);
        text += ']';
      } else {
        if (!text.empty()) text += '.';
        text += step.key;
      }
    }
    if (text.empty()) text = "project";
    text += ": ";
    text += reason;
    throw ShapeError{std::move(text)};
  }

  [[noreturn]] void failAt(std::string_view key, std::string_view reason) {
    const Place place(*this, key);
    fail(reason);
  }

  // The value of `key`, which must be there; the caller has entered the key's place.
  dom::element member(dom::object object, std::string_view key) const {
    dom::element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) fail("missing");
    return value;
  }

  dom::object objectValue(dom::element value) const {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) fail("not an object");
    // Objects of the format hold a handful of keys; only a stranger one needs a set.
    if (object.size() <= 16) {
      for (auto first = object.begin(); first != object.end(); ++first) {
        auto second = first;
        for (++second; second != object.end(); ++second) {
          if (first.key() == second.key()) fail("names \"" + std::string(first.key()) + "\" twice");
        }
      }
    } else {
      std::unordered_set<std::string_view> keys;
      for (const dom::key_value_pair field : object) {
        if (!keys.insert(field.key).second) {
          fail("names \"" + std::string(field.key) + "\" twice");
        }
      }
    }
    return object;
  }

  dom::array arrayValue(dom::element value) const {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) fail("not an array");
    return array;
  }

  std::string_view textValue(dom::element value) const {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) fail("not a text");
    return text;
  }

  dom::object object(dom::object parent, std::string_view key) {
    const Place place(*this, key);
    return objectValue(member(parent, key));
  }

  std::string_view text(dom::object parent, std::string_view key) {
    const Place place(*this, key);
    return textValue(member(parent, key));
  }

  bool boolean(dom::object parent, std::string_view key) {
    const Place place(*this, key);
    bool value = false;
    if (member(parent, key).get_bool().get(value) != simdjson::SUCCESS) fail("not true or false");
    return value;
  }

  // A number written without a fraction or exponent, within 64 signed bits.
  std::int64_t integer(dom::object parent, std::string_view key) {
    const Place place(*this, key);
    const dom::element value = member(parent, key);
    if (value.type() != dom::element_type::INT64) fail("not an integer");
    return value.get_int64().value_unsafe();
  }

  double number(dom::object parent, std::string_view key) {
    const Place place(*this, key);
    double value = 0;
    if (member(parent, key).get_double().get(value) != simdjson::SUCCESS) fail("not a number");
    return value;
  }

  // A position across or down the frame.
  void position(dom::object parent, std::string_view key) {
    const double value = number(parent, key);
    if (!(value >= 0.0 && value <= 1.0)) failAt(key, "outside 0 to 1");
  }

  std::int64_t checkSource(dom::object source) {
    const Place place(*this, "source");
    text(source, "kind");
    text(source, "label");
    if (integer(source, "width") <= 0) failAt("width", "not above 0");
    if (integer(source, "height") <= 0) failAt("height", "not above 0");
    const std::int64_t fps = integer(source, "fps");
    if (fps < 1 || fps > 240) failAt("fps", "outside 1 to 240");
    const std::int64_t durationUs = integer(source, "durationUs");
    if (durationUs < 0) failAt("durationUs", "below 0");
    boolean(source, "hasAlphaCursor");
    return durationUs;
  }

  struct Span {
    std::int64_t startUs;
    std::int64_t endUs;  // exclusive
  };

  // A span of the recording from an object with "startUs" and "endUs".
  Span checkSpan(dom::object span, std::int64_t durationUs) {
    const std::int64_t startUs = integer(span, "startUs");
    if (startUs < 0) failAt("startUs", "below 0");
    const std::int64_t endUs = integer(span, "endUs");
    if (endUs <= startUs) failAt("endUs", "not after startUs");
    if (endUs > durationUs) failAt("endUs", "after the recording's end");
    return {startUs, endUs};
  }

  // The span of the recording that is kept; the rest is left out of the export.
  Span checkTrim(dom::object trim, std::int64_t durationUs) { return checkSpan(trim, durationUs); }

  // Cuts or speed changes: spans in time order that do not overlap (they may touch), and
  // for speeds a factor the player can play, a quarter to four times as fast.
  std::vector<Span> checkSpans(dom::array list, std::int64_t durationUs, bool withFactor) {
    std::vector<Span> spans;
    std::size_t index = 0;
    for (const dom::element value : list) {
      const Place item(*this, index++);
      const dom::object object = objectValue(value);
      const Span span = checkSpan(object, durationUs);
      if (!spans.empty() && span.startUs < spans.back().endUs) {
        failAt("startUs", "before the end of the one ahead of it");
      }
      if (withFactor) {
        const double factor = number(object, "factor");
        if (!(factor >= kMinSpeed && factor <= kMaxSpeed)) failAt("factor", "outside 0.25 to 4");
      }
      spans.push_back(span);
    }
    return spans;
  }

  // The instants the timeline was split at: inside the recording, each after the last.
  void checkSplits(dom::array list, std::int64_t durationUs) {
    std::int64_t previous = 0;
    std::size_t index = 0;
    for (const dom::element value : list) {
      const Place item(*this, index++);
      if (value.type() != dom::element_type::INT64) fail("not an integer");
      const std::int64_t tUs = value.get_int64().value_unsafe();
      if (tUs <= 0 || tUs >= durationUs) fail("not inside the recording");
      if (tUs <= previous) fail("not after the one ahead of it");
      previous = tUs;
    }
  }

  // Whether some of the kept span is outside every cut (the cuts are in time order).
  static bool somethingPlays(Span kept, const std::vector<Span>& cuts) {
    std::int64_t at = kept.startUs;
    for (const Span& cut : cuts) {
      if (cut.startUs > at) break;
      at = std::max(at, cut.endUs);
    }
    return at < kept.endUs;
  }

  static constexpr double kMinSpeed = 0.25;
  static constexpr double kMaxSpeed = 4.0;

  // The editor's sound levels: per sound stream of the MP4 (the video is stream 0) a volume,
  // 1 as recorded, and whether it is muted. Nothing else is in an entry, and no stream is
  // named twice.
  void checkAudioMix(dom::array list) {
    std::vector<std::int64_t> streams;
    std::size_t index = 0;
    for (const dom::element value : list) {
      const Place item(*this, index++);
      const dom::object entry = objectValue(value);
      if (entry.size() != 3) fail("not just a stream, a volume and muted");
      const std::int64_t stream = integer(entry, "stream");
      if (stream < 1) failAt("stream", "not a sound stream");
      if (std::find(streams.begin(), streams.end(), stream) != streams.end()) {
        failAt("stream", "named twice");
      }
      streams.push_back(stream);
      const double volume = number(entry, "volume");
      if (!(volume >= 0.0 && volume <= kMaxVolume)) failAt("volume", "outside 0 to 2");
      boolean(entry, "muted");
    }
  }

  static constexpr double kMaxVolume = 2.0;

  void checkEvent(dom::object event) {
    integer(event, "tUs");
    position(event, "xNorm");
    position(event, "yNorm");
    const std::string_view type = text(event, "type");
    if (type != "move" && type != "down" && type != "up" && type != "wheel") {
      failAt("type", "not move, down, up or wheel");
    }
    integer(event, "button");
  }

  void checkSegment(dom::object segment) {
    text(segment, "id");
    const std::int64_t startUs = integer(segment, "startUs");
    if (integer(segment, "endUs") <= startUs) failAt("endUs", "not after startUs");
    position(segment, "targetX");
    position(segment, "targetY");
    const double scale = number(segment, "scale");
    if (scale < 1.0) failAt("scale", "below 1");
    if (scale > kMaxZoomScale) failAt("scale", "above 10");
    for (const std::string_view key : {std::string_view("easeInMs"), std::string_view("easeOutMs")}) {
      const std::int64_t ms = integer(segment, key);
      if (ms < 0) failAt(key, "below 0");
      if (ms > kMaxEaseMs) failAt(key, "above 10000");
    }
    text(segment, "source");
    {
      const Place place(*this, "keyframes");
      std::size_t index = 0;
      for (const dom::element value : arrayValue(member(segment, "keyframes"))) {
        const Place item(*this, index++);
        const dom::object keyframe = objectValue(value);
        integer(keyframe, "tUs");
        position(keyframe, "targetX");
        position(keyframe, "targetY");
      }
    }
    // Added by the editor after the program's keys: the focus follows the drawn cursor
    // instead of the keyframes.
    dom::element value;
    if (segment.at_key("followCursor").get(value) == simdjson::SUCCESS) boolean(segment, "followCursor");
  }

  // Beyond these a zoom shows a few pixels of the screen, or takes longer to arrive than
  // anyone would wait; a file with them was not written by the editor.
  static constexpr double kMaxZoomScale = 10.0;
  static constexpr std::int64_t kMaxEaseMs = 10000;

  void checkStyle(dom::object style) {
    const Place place(*this, "style");
    text(style, "presetId");
    const std::int64_t paddingPct = integer(style, "paddingPct");
    if (paddingPct < 0 || paddingPct > 40) failAt("paddingPct", "outside 0 to 40");
    if (integer(style, "radiusPx") < 0) failAt("radiusPx", "below 0");
    const double shadow = number(style, "shadowStrength");
    if (!(shadow >= 0.0 && shadow <= 1.0)) failAt("shadowStrength", "outside 0 to 1");
    const std::string_view backgroundType = text(style, "backgroundType");
    if (backgroundType != "gradient" && backgroundType != "solid" && backgroundType != "image") {
      failAt("backgroundType", "not gradient, solid or image");
    }
    {
      const Place stops(*this, "gradientStops");
      std::size_t index = 0;
      for (const dom::element stop : arrayValue(member(style, "gradientStops"))) {
        const Place item(*this, index++);
        textValue(stop);
      }
    }
    integer(style, "gradientAngleDeg");
    const std::string_view aspect = text(style, "aspectRatio");
    if (std::find(std::begin(kAspectRatios), std::end(kAspectRatios), aspect) ==
        std::end(kAspectRatios)) {
      failAt("aspectRatio", "not source, 16:9, 9:16, 1:1, 4:3 or 4:5");
    }
    // Added by the editor after the program's keys, each needed only by its own kind of
    // backdrop.
    dom::element value;
    const bool hasColour = style.at_key("backgroundColor").get(value) == simdjson::SUCCESS;
    if (hasColour && !isHexColour(text(style, "backgroundColor"))) {
      failAt("backgroundColor", "not a #rrggbb colour");
    }
    if (!hasColour && backgroundType == "solid") failAt("backgroundColor", "missing");
    const bool hasImage = style.at_key("backgroundImage").get(value) == simdjson::SUCCESS;
    // Only a picture the server stored in the session folder, by the name it gave it.
    if (hasImage && !isSessionImageName(text(style, "backgroundImage"))) {
      failAt("backgroundImage", "not the name of a picture of the session");
    }
    if (!hasImage && backgroundType == "image") failAt("backgroundImage", "missing");
  }

  static bool isHexColour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
  }

  static constexpr std::string_view kAspectRatios[] = {"source", "16:9", "9:16",
                                                       "1:1",    "4:3",  "4:5"};

  void checkPhysics(dom::object physics) {
    const Place place(*this, "cursorPhysics");
    text(physics, "presetId");
    const double stiffness = number(physics, "stiffness");
    const double damping = number(physics, "damping");
    const double mass = number(physics, "mass");
    if (!(number(physics, "cursorScale") > 0.0)) failAt("cursorScale", "not above 0");
    boolean(physics, "clickRipple");
    if (integer(physics, "hideIdleAfterMs") < 0) failAt("hideIdleAfterMs", "below 0");
    // Added by the editor after the program's keys.
    dom::element value;
    if (physics.at_key("hidden").get(value) == simdjson::SUCCESS) boolean(physics, "hidden");
    std::string_view look = "light";
    if (physics.at_key("look").get(value) == simdjson::SUCCESS) {
      look = text(physics, "look");
      if (look != "light" && look != "dark" && look != "image") failAt("look", "not light, dark or image");
    }
    const bool hasImage = physics.at_key("cursorImage").get(value) == simdjson::SUCCESS;
    if (hasImage && !isSessionImageName(text(physics, "cursorImage"))) {
      failAt("cursorImage", "not the name of a picture of the session");
    }
    if (!hasImage && look == "image") failAt("cursorImage", "missing");
    for (const std::string_view key : {std::string_view("hotSpotX"), std::string_view("hotSpotY")}) {
      if (physics.at_key(key).get(value) == simdjson::SUCCESS) position(physics, key);
    }
    // A cursor drawn as recorded never runs the spring, so its numbers do not matter.
    if (!boolean(physics, "passthrough") && !(stiffness > 0.0 && mass > 0.0 && damping >= 0.0)) {
      fail("a spring without stiffness or mass");
    }
  }

  std::vector<Step> _path;
};

}  // namespace

std::optional<std::string> projectShapeError(std::string_view text) {
  const simdjson::padded_string padded(text);
  dom::parser parser;
  dom::element root;
  // Validates the UTF-8 and the JSON of the whole text before anything is read from it.
  if (const simdjson::error_code error = parser.parse(padded).get(root);
      error != simdjson::SUCCESS) {
    return std::string("not UTF-8 JSON: ") + simdjson::error_message(error);
  }
  try {
    ShapeChecker().checkProject(root);
  } catch (const ShapeError& error) {
    return error.text;
  }
  return std::nullopt;
}

}  // namespace veltrano::studio
