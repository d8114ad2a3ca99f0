/*
 * Turns the host's reply maps into the UI's capture records. Each fromMap specialisation wraps its
 * map in a MapReader and reads keys in a fixed order. Each read returns the key's default, the
 * typed value, or throws a typeError CaptureError that abandons the whole parse. Some keys are
 * read only so their kind is checked, and their values are dropped. Nested lists go through
 * recordsOf, which calls fromMap again for each map element. Cursor positions and sound peaks are
 * clamped to 0..1 after reading.
 */
#include "studio/shell/capture_records.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "studio/shell/capture_error.h"

namespace veltrano::studio {

namespace {

using pelko::EncodableList;
using pelko::EncodableMap;
using pelko::EncodableValue;

// Names a value's kind for error messages only; any value that is none of the kinds tested first
// is reported as "map".
std::string_view kindName(const EncodableValue& value) {
  if (value.IsNull()) return "null";
  if (value.Is<bool>()) return "bool";
  if (value.Is<int32_t>()) return "int32";
  if (value.Is<int64_t>()) return "int64";
  if (value.Is<double>()) return "double";
  if (value.Is<std::string>()) return "text";
  if (value.Is<EncodableList>()) return "list";
  return "map";
}

// Reads one record's keys: a missing key or null takes the default, a value of the right
// kind is used, anything else fails the whole parse with a message naming record and key.
class MapReader {
 public:
  // Keeps a reference to the map and a view of the record name, so the reader must not outlive
  // either; each fromMap builds it on its own stack from a string literal.
  MapReader(const EncodableMap& map, std::string_view record) : _map(map), _record(record) {}

  std::string text(std::string_view key, std::string fallback) const {
    const EncodableValue* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->Is<std::string>()) wrongKind(key, *value, "text");
    return value->As<std::string>();
  }

  std::int64_t integer(std::string_view key, std::int64_t fallback) const {
    const EncodableValue* value = find(key);
    if (value == nullptr) return fallback;
    // An empty result from AsInteger counts as a wrong kind; otherwise the integer comes back as
    // int64 whichever width it was sent in.
    const auto integer = value->AsInteger();
    if (!integer) wrongKind(key, *value, "an integer");
    return *integer;
  }

  bool boolean(std::string_view key, bool fallback) const {
    const EncodableValue* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->Is<bool>()) wrongKind(key, *value, "a bool");
    return value->As<bool>();
  }

  double number(std::string_view key, double fallback) const {
    const EncodableValue* value = find(key);
    if (value == nullptr) return fallback;
    // A double is returned as it is, NaN included, and an integer of either width is widened, so
    // {"stopProgress": 1} reads 1.0.
    if (value->Is<double>()) return value->As<double>();
    const auto integer = value->AsInteger();
    if (!integer) wrongKind(key, *value, "a number");
    return static_cast<double>(*integer);
  }

  // nullptr when the key is missing or null.
  const EncodableList* list(std::string_view key) const {
    const EncodableValue* value = find(key);
    if (value == nullptr) return nullptr;
    if (!value->Is<EncodableList>()) wrongKind(key, *value, "a list");
    // The pointer refers into the reply map, so it is valid only while that map lives.
    return &value->As<EncodableList>();
  }

 private:
  // Every getter goes through this lookup, so treating null like a missing key here is what gives
  // null values their default everywhere.
  const EncodableValue* find(std::string_view key) const {
    const auto found = _map.find(key);
    if (found == _map.end() || found->second.IsNull()) return nullptr;
    return &found->second;
  }

  // Because this never returns, each getter can call As<T>() right after its check. A failure
  // reads, for example: CaptureTarget "width" must be an integer, not text.
  [[noreturn]] void wrongKind(std::string_view key, const EncodableValue& value,
                              std::string_view expected) const {
    throw CaptureError::typeError(std::string(_record) + " \"" + std::string(key) + "\" must be " +
                                  std::string(expected) + ", not " + std::string(kindName(value)));
  }

  const EncodableMap& _map;
  std::string_view _record;
};

// The elements of a list that are maps, each made a record.
template <class Record>
std::vector<Record> recordsOf(const EncodableList* list) {
  // Elements that are not maps are skipped without error, while reserve sizes for the whole list:
  // three elements with one string among them give two records.
  std::vector<Record> records;
  if (list == nullptr) return records;
  records.reserve(list->size());
  for (const EncodableValue& element : *list) {
    if (element.Is<EncodableMap>()) records.push_back(fromMap<Record>(element.As<EncodableMap>()));
  }
  return records;
}

// std::clamp returns a NaN unchanged because every comparison with it is false, so NaN is caught
// first and put at the centre; 1.7 reads 1.0 and -0.2 reads 0.0.
double normalised(double position) {
  if (std::isnan(position)) return 0.5;
  return std::clamp(position, 0.0, 1.0);
}

}  // namespace

template <>
CaptureTarget fromMap<CaptureTarget>(const EncodableMap& map) {
  const MapReader read(map, "CaptureTarget");
  CaptureTarget target;
  target.type = read.text("type", "monitor");
  target.id = read.integer("id", 0);
  target.title = read.text("title", "显示器");
  target.width = read.integer("width", 1920);
  target.height = read.integer("height", 1080);
  // left and top are read only for the kind check; a text value there still fails the parse, but
  // their numbers are not kept.
  read.integer("left", 0);
  read.integer("top", 0);
  return target;
}

template <>
CaptureStatus fromMap<CaptureStatus>(const EncodableMap& map) {
  const MapReader read(map, "CaptureStatus");
  CaptureStatus status;
  status.isRecording = read.boolean("isRecording", false);
  status.isPaused = read.boolean("isPaused", false);
  status.elapsedMs = read.integer("elapsedMs", 0);
  status.frameCount = read.integer("frameCount", 0);
  status.mouseEventCount = read.integer("mouseEventCount", 0);
  status.backend = read.text("backend", "dxgi");
  status.lastError = read.text("lastError", "");
  status.lastErrorCode = read.text("lastErrorCode", "");
  status.isStopping = read.boolean("isStopping", false);
  // Not clamped: a missing key keeps -1, which the record treats as progress the host cannot tell.
  status.stopProgress = read.number("stopProgress", -1.0);
  status.writer = read.text("writer", "");
  status.audio = recordsOf<AudioSourceStatus>(read.list("audio"));
  return status;
}

template <>
StoppedCapture fromMap<StoppedCapture>(const EncodableMap& map) {
  const MapReader read(map, "StoppedCapture");
  StoppedCapture stopped;
  // Events come first in the reading order, so a malformed event fails the parse before videoPath
  // or any later key is checked.
  if (const EncodableList* events = read.list("events")) {
    stopped.events.reserve(events->size());
    for (const EncodableValue& event : *events) {
      if (event.Is<EncodableMap>()) {
        stopped.events.push_back(fromMap<CursorEvent>(event.As<EncodableMap>()));
      }
    }
  }
  stopped.videoPath = read.text("videoPath", "");
  stopped.width = read.integer("width", 1920);
  stopped.height = read.integer("height", 1080);
  stopped.fps = read.integer("fps", 60);
  stopped.durationUs = read.integer("durationUs", 0);
  // Read only for the kind check; the stopped record keeps no frame count.
  read.integer("frameCount", 0);
  stopped.backend = read.text("backend", "dxgi");
  stopped.lastError = read.text("lastError", "");
  stopped.lastErrorCode = read.text("lastErrorCode", "");
  stopped.audioTracks = recordsOf<RecordedAudioTrack>(read.list("audioTracks"));
  return stopped;
}

template <>
AudioInputList fromMap<AudioInputList>(const EncodableMap& map) {
  const MapReader read(map, "AudioInputList");
  AudioInputList list;
  list.serverAvailable = read.boolean("serverAvailable", false);
  list.error = read.text("error", "");
  list.inputs = recordsOf<AudioInput>(read.list("inputs"));
  return list;
}

template <>
AudioInput fromMap<AudioInput>(const EncodableMap& map) {
  const MapReader read(map, "AudioInput");
  AudioInput input;
  input.id = read.text("id", "");
  input.name = read.text("name", "");
  input.isMonitor = read.boolean("isMonitor", false);
  input.isDefault = read.boolean("isDefault", false);
  return input;
}

template <>
AudioSourceStatus fromMap<AudioSourceStatus>(const EncodableMap& map) {
  const MapReader read(map, "AudioSourceStatus");
  AudioSourceStatus source;
  source.kind = read.text("kind", "microphone");
  source.state = read.text("state", "idle");
  const double peak = read.number("peak", 0.0);
  // Unlike cursor positions, a NaN peak becomes 0 rather than the midpoint; 1.4 becomes 1.0 and
  // -0.3 becomes 0.0.
  source.peak = std::isnan(peak) ? 0.0 : std::clamp(peak, 0.0, 1.0);
  return source;
}

template <>
RecordedAudioTrack fromMap<RecordedAudioTrack>(const EncodableMap& map) {
  const MapReader read(map, "RecordedAudioTrack");
  RecordedAudioTrack track;
  track.kind = read.text("kind", "microphone");
  track.stream = read.integer("stream", -1);
  track.deviceId = read.text("deviceId", "");
  track.state = read.text("state", "idle");
  track.detail = read.text("detail", "");
  return track;
}

template <>
CursorEvent fromMap<CursorEvent>(const EncodableMap& map) {
  const MapReader read(map, "CursorEvent");
  CursorEvent event;
  event.tUs = read.integer("tUs", 0);
  // Both axes default to 0.5 before normalising, so x 1.2 reads 1.0 and a NaN y reads 0.5.
  event.xNorm = normalised(read.number("xNorm", 0.5));
  event.yNorm = normalised(read.number("yNorm", 0.5));
  event.type = read.text("type", "move");
  event.button = read.integer("button", 0);
  return event;
}

}  // namespace veltrano::studio
