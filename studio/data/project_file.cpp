#include "studio/data/project_file.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "studio/data/json_text.h"
#include "studio/data/motion_presets.h"

namespace veltrano::studio {

namespace {

using Json = nlohmann::ordered_json;

// Each record's members are listed once, in file order, in a `fields` function below. A
// field sink receives them either to build an object in memory (`toJson`) or to write them
// straight into the file's text (`buildProjectSpecJson`), so both always agree.

void writeRecord(JsonTextWriter& writer, const ZoomKeyframe& keyframe);

struct ObjectSink {
  Json& object;

  template <typename Value>
  void operator()(std::string_view key, const Value& value) {
    object[std::string(key)] = value;
  }
  void operator()(std::string_view key, std::span<const ZoomKeyframe> keyframes) {
    Json array = Json::array();
    for (const ZoomKeyframe& keyframe : keyframes) {
      array.push_back(keyframe.toJson());
    }
    object[std::string(key)] = std::move(array);
  }
};

struct TextSink {
  JsonTextWriter& writer;

  void operator()(std::string_view key, std::int64_t value) {
    writer.key(key);
    writer.integer(value);
  }
  void operator()(std::string_view key, double value) {
    writer.key(key);
    writer.number(value);
  }
  void operator()(std::string_view key, bool value) {
    writer.key(key);
    writer.boolean(value);
  }
  void operator()(std::string_view key, std::string_view value) {
    writer.key(key);
    writer.string(value);
  }
  void operator()(std::string_view key, std::span<const ZoomKeyframe> keyframes) {
    writer.key(key);
    writer.beginArray();
    for (const ZoomKeyframe& keyframe : keyframes) {
      writeRecord(writer, keyframe);
    }
    writer.endArray();
  }
};

template <typename Sink>
void fields(const CursorEvent& event, Sink&& sink) {
  sink("tUs", event.tUs);
  sink("xNorm", roundToFiveDecimals(event.xNorm));
  sink("yNorm", roundToFiveDecimals(event.yNorm));
  sink("type", std::string_view(event.type));
  sink("button", event.button);
}

template <typename Sink>
void fields(const ZoomKeyframe& keyframe, Sink&& sink) {
  sink("tUs", keyframe.tUs);
  sink("targetX", roundToFiveDecimals(keyframe.targetX));
  sink("targetY", roundToFiveDecimals(keyframe.targetY));
}

template <typename Sink>
void fields(const ZoomSegment& segment, Sink&& sink) {
  sink("id", std::string_view(segment.id));
  sink("startUs", segment.startUs);
  sink("endUs", segment.endUs);
  sink("targetX", roundToFiveDecimals(segment.targetX));
  sink("targetY", roundToFiveDecimals(segment.targetY));
  sink("scale", segment.scale);
  sink("easeInMs", segment.easeInMs);
  sink("easeOutMs", segment.easeOutMs);
  sink("source", std::string_view(segment.source));
  sink("keyframes", std::span<const ZoomKeyframe>(segment.keyframes));
}

template <typename Sink>
void fields(const DesktopPresetSpec& preset, Sink&& sink) {
  sink("presetId", motionPresetName(preset.id));
  sink("stiffness", preset.stiffness);
  sink("damping", preset.damping);
  sink("mass", preset.mass);
  sink("cursorScale", preset.cursorScale);
  sink("clickRipple", preset.clickRipple);
  sink("hideIdleAfterMs", preset.hideIdleAfterMs);
  sink("passthrough", preset.passthrough);
}

template <typename Record>
Json objectOf(const Record& record) {
  Json object = Json::object();
  fields(record, ObjectSink{object});
  return object;
}

template <typename Record>
void writeObject(JsonTextWriter& writer, const Record& record) {
  writer.beginObject();
  fields(record, TextSink{writer});
  writer.endObject();
}

void writeRecord(JsonTextWriter& writer, const ZoomKeyframe& keyframe) {
  writeObject(writer, keyframe);
}

void writeSource(JsonTextWriter& writer, const StoppedCapture& capture, std::string_view label) {
  writer.beginObject();
  writer.key("kind");
  writer.string("file");
  writer.key("label");
  writer.string(label);
  writer.key("width");
  writer.integer(capture.width);
  writer.key("height");
  writer.integer(capture.height);
  writer.key("fps");
  writer.integer(capture.fps);
  writer.key("durationUs");
  writer.integer(capture.durationUs);
  writer.key("hasAlphaCursor");
  writer.boolean(false);
  writer.endObject();
}

// The editor's default look for a new project.
void writeStyle(JsonTextWriter& writer) {
  writer.beginObject();
  writer.key("presetId");
  writer.string("indigo-dusk");
  writer.key("paddingPct");
  writer.integer(7);
  writer.key("radiusPx");
  writer.integer(20);
  writer.key("shadowStrength");
  writer.number(0.85);
  writer.key("backgroundType");
  writer.string("gradient");
  writer.key("gradientStops");
  writer.beginArray();
  writer.string("#1e1b4b");
  writer.string("#4338ca");
  writer.string("#0ea5e9");
  writer.endArray();
  writer.key("gradientAngleDeg");
  writer.integer(135);
  writer.key("aspectRatio");
  writer.string("16:9");
  writer.endObject();
}

// A pretty-printed event takes about 120 bytes; reserving up front saves the copies of a
// string that grows to tens of megabytes.
constexpr std::size_t kBytesPerEvent = 128;
constexpr std::size_t kBytesPerSegment = 512;
constexpr std::size_t kBytesOutsideLists = 2048;
// Streamed text goes out in pieces of this size: large enough for few system calls, small
// enough to stay in the cache and never to fault in fresh memory.
constexpr std::size_t kChunkBytes = 256 * 1024;

void writeDocument(JsonTextWriter& writer, const StoppedCapture& capture, std::string_view label,
                   MotionPresetId presetId, std::span<const ZoomSegment> segments) {
  writer.beginObject();
  writer.key("version");
  writer.integer(1);
  writer.key("source");
  writeSource(writer, capture, label);
  writer.key("cursorEvents");
  writer.beginArray();
  for (const CursorEvent& event : capture.events) {
    writeObject(writer, event);
  }
  writer.endArray();
  writer.key("zoomSegments");
  writer.beginArray();
  for (const ZoomSegment& segment : segments) {
    writeObject(writer, segment);
  }
  writer.endArray();
  writer.key("style");
  writeStyle(writer);
  writer.key("cursorPhysics");
  writeObject(writer, desktopPresetSpec(presetId));
  // Only a recording that asked for sound says anything of it, so the file of one without
  // is what it always was.
  if (!capture.audioTracks.empty()) {
    writer.key("audioTracks");
    writer.beginArray();
    for (const RecordedAudioTrack& track : capture.audioTracks) {
      writer.beginObject();
      writer.key("kind");
      writer.string(track.kind);
      writer.key("stream");
      writer.integer(track.stream);
      writer.key("device");
      writer.string(track.deviceId);
      writer.key("state");
      writer.string(track.state);
      writer.endObject();
    }
    writer.endArray();
  }
  writer.endObject();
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
  return objectOf(*this);
}

Json ZoomKeyframe::toJson() const {
  return objectOf(*this);
}

Json ZoomSegment::toJson() const {
  return objectOf(*this);
}

Json DesktopPresetSpec::toPhysicsJson() const {
  return objectOf(*this);
}

std::string buildProjectSpecJson(const StoppedCapture& capture, std::string_view label,
                                 MotionPresetId presetId, std::span<const ZoomSegment> segments) {
  std::string text;
  text.reserve(kBytesOutsideLists + label.size() + capture.events.size() * kBytesPerEvent +
               segments.size() * kBytesPerSegment);
  {
    JsonTextWriter writer(text);
    writeDocument(writer, capture, label, presetId, segments);
  }  // the writer trims `text` to what it wrote
  return text;
}

void writeProjectSpecJson(const StoppedCapture& capture, std::string_view label,
                          MotionPresetId presetId, std::span<const ZoomSegment> segments,
                          const std::function<void(std::string_view)>& sink) {
  std::string buffer;
  buffer.reserve(kChunkBytes + kBytesOutsideLists + label.size() * 6);
  JsonTextWriter writer(buffer, sink, kChunkBytes);
  writeDocument(writer, capture, label, presetId, segments);
  writer.flush();
}

}  // namespace veltrano::studio
