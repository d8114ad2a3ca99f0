#include "studio/data/project_file.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "studio/data/json_text.h"
#include "studio/data/motion_presets.h"

namespace veltrano::studio {

namespace {

using Json = nlohmann::ordered_json;

Json sourceJson(const StoppedCapture& capture, std::string_view label) {
  Json source = Json::object();
  source["kind"] = "file";
  source["label"] = std::string(label);
  source["width"] = capture.width;
  source["height"] = capture.height;
  source["fps"] = capture.fps;
  source["durationUs"] = capture.durationUs;
  source["hasAlphaCursor"] = false;
  return source;
}

// The editor's default look for a new project.
Json styleJson() {
  Json style = Json::object();
  style["presetId"] = "indigo-dusk";
  style["paddingPct"] = 7;
  style["radiusPx"] = 20;
  style["shadowStrength"] = 0.85;
  style["backgroundType"] = "gradient";
  style["gradientStops"] = Json::array({"#1e1b4b", "#4338ca", "#0ea5e9"});
  style["gradientAngleDeg"] = 135;
  style["aspectRatio"] = "16:9";
  return style;
}

}  // namespace

double roundToFiveDecimals(double value) {
  constexpr double kScale = 1e5;
  const double magnitude = std::fabs(value);
  // Positions lie between 0 and 1; a magnitude this large (or not finite) only comes from
  // a broken track and is kept as it is.
  if (!(magnitude < 4e10)) {
    return value;
  }
  // magnitude * kScale is exactly scaled + error; both parts are needed to tell a true
  // half from a value a hair above or below it.
  const double scaled = magnitude * kScale;
  const double error = std::fma(magnitude, kScale, -scaled);
  double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (fraction > 0.5 || (fraction == 0.5 && error >= 0)) {
    whole += 1;
  }
  return std::copysign(whole / kScale, value);
}

Json CursorEvent::toJson() const {
  Json object = Json::object();
  object["tUs"] = tUs;
  object["xNorm"] = roundToFiveDecimals(xNorm);
  object["yNorm"] = roundToFiveDecimals(yNorm);
  object["type"] = type;
  object["button"] = button;
  return object;
}

Json ZoomKeyframe::toJson() const {
  Json object = Json::object();
  object["tUs"] = tUs;
  object["targetX"] = roundToFiveDecimals(targetX);
  object["targetY"] = roundToFiveDecimals(targetY);
  return object;
}

Json ZoomSegment::toJson() const {
  Json object = Json::object();
  object["id"] = id;
  object["startUs"] = startUs;
  object["endUs"] = endUs;
  object["targetX"] = roundToFiveDecimals(targetX);
  object["targetY"] = roundToFiveDecimals(targetY);
  object["scale"] = scale;
  object["easeInMs"] = easeInMs;
  object["easeOutMs"] = easeOutMs;
  object["source"] = source;
  Json frames = Json::array();
  for (const ZoomKeyframe& keyframe : keyframes) {
    frames.push_back(keyframe.toJson());
  }
  object["keyframes"] = std::move(frames);
  return object;
}

Json DesktopPresetSpec::toPhysicsJson() const {
  Json object = Json::object();
  object["presetId"] = std::string(motionPresetName(id));
  object["stiffness"] = stiffness;
  object["damping"] = damping;
  object["mass"] = mass;
  object["cursorScale"] = cursorScale;
  object["clickRipple"] = clickRipple;
  object["hideIdleAfterMs"] = hideIdleAfterMs;
  object["passthrough"] = passthrough;
  return object;
}

std::string buildProjectSpecJson(const StoppedCapture& capture, std::string_view label,
                                 MotionPresetId presetId, std::span<const ZoomSegment> segments) {
  const DesktopPresetSpec& preset = desktopPresetSpec(presetId);
  Json events = Json::array();
  events.get_ref<Json::array_t&>().reserve(capture.events.size());
  for (const CursorEvent& event : capture.events) {
    events.push_back(event.toJson());
  }
  Json zoomSegments = Json::array();
  for (const ZoomSegment& segment : segments) {
    zoomSegments.push_back(segment.toJson());
  }
  Json document = Json::object();
  document["version"] = 1;
  document["source"] = sourceJson(capture, label);
  document["cursorEvents"] = std::move(events);
  document["zoomSegments"] = std::move(zoomSegments);
  document["style"] = styleJson();
  document["cursorPhysics"] = preset.toPhysicsJson();
  return prettyJson(document);
}

}  // namespace veltrano::studio
