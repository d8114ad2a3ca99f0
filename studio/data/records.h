// Records of the UI module's project data: the cursor track and stopped capture as the UI
// knows them, the automatic zoom segments, the motion presets and the finished session.
// The capture client's parsers, the project file writer, the session storage, the studio
// server and the screens all share these definitions. The host keeps records of its own;
// only the channel's wire form links the two.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace veltrano::studio {

// One event of the cursor track, timed in microseconds of recording time and positioned
// across and down the captured area (0.0 to 1.0).
struct CursorEvent {
  std::int64_t tUs = 0;
  double xNorm = 0.5;
  double yNorm = 0.5;
  std::string type = "move";  // "move", "down", "up" or "wheel"
  std::int64_t button = 0;    // 0 left, 1 middle, 2 right; 0 for moves and wheel steps

  // A click, wherever clicks are counted or zoomed on: a left-button press.
  bool isClick() const { return button == 0 && type == "down"; }

  // The event's object in the project file; positions rounded to five decimals.
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const CursorEvent&, const CursorEvent&) = default;
};

// One sound source of a stopped recording: "microphone" or "system"; its audio stream in
// the video file (the video is stream 0), or -1 when the source never captured and the file
// has no track for it; the device it recorded from (empty: the system's default); how it
// ended ("idle" when it recorded to the stop, else the fault: "noDevice", "deviceGone",
// "serverUnavailable", "serverGone", "failed"); and the system's own words on a fault.
struct RecordedAudioTrack {
  std::string kind = "microphone";
  std::int64_t stream = -1;
  std::string deviceId = "";
  std::string state = "idle";
  std::string detail = "";

  // A source that stopped short of the stop, or never started.
  bool endedEarly() const { return state != "idle" && state != "capturing"; }

  friend bool operator==(const RecordedAudioTrack&, const RecordedAudioTrack&) = default;
};

// What the host returns when a recording stops, as the UI keeps it.
struct StoppedCapture {
  std::string videoPath;  // UTF-8 text, as the engine reports it
  std::int64_t width = 1920;
  std::int64_t height = 1080;
  std::int64_t fps = 60;
  std::int64_t durationUs = 0;
  std::string backend = "dxgi";
  std::vector<CursorEvent> events;
  // Why the recording ended before the stop (nothing could read the screen any more), or
  // empty. The video, the duration and the events all end at the same point.
  std::string lastError = "";
  // What kind of end that was: "fileFailed", "sourceLost" or empty.
  std::string lastErrorCode = "";
  // Every sound source the recording asked for, microphone first; empty for a recording
  // without sound (and then the project file says nothing of sound).
  std::vector<RecordedAudioTrack> audioTracks = {};

  friend bool operator==(const StoppedCapture&, const StoppedCapture&) = default;
};

// One point that a zoom follows inside its segment.
struct ZoomKeyframe {
  std::int64_t tUs = 0;
  double targetX = 0.5;
  double targetY = 0.5;

  nlohmann::ordered_json toJson() const;

  friend bool operator==(const ZoomKeyframe&, const ZoomKeyframe&) = default;
};

// One automatic zoom span of the video and the focus points it follows.
struct ZoomSegment {
  std::string id;  // "auto-1", "auto-2", ... in start order
  std::int64_t startUs = 0;
  std::int64_t endUs = 0;
  double targetX = 0.5;  // focus of the segment's first press; never moves afterwards
  double targetY = 0.5;
  double scale = 1.85;
  std::int64_t easeInMs = 360;
  std::int64_t easeOutMs = 480;
  std::string source = "auto";
  std::vector<ZoomKeyframe> keyframes;  // at least one, in time order

  nlohmann::ordered_json toJson() const;

  friend bool operator==(const ZoomSegment&, const ZoomSegment&) = default;
};

// The motion presets, in the order the recorder shows them.
enum class MotionPresetId { saas, app, game };

// The recording bit rate of a preset and the cursor physics the editor applies with it.
struct DesktopPresetSpec {
  MotionPresetId id = MotionPresetId::saas;
  double stiffness = 0.0;
  double damping = 0.0;
  double mass = 0.0;
  double cursorScale = 0.0;
  bool clickRipple = false;
  std::int64_t hideIdleAfterMs = 0;
  bool passthrough = false;
  std::int64_t bitrateBps = 0;

  // The project file's "cursorPhysics" object.
  nlohmann::ordered_json toPhysicsJson() const;

  friend bool operator==(const DesktopPresetSpec&, const DesktopPresetSpec&) = default;
};

// The frame source a recording on this platform starts with. The project file does not
// say which source recorded it, so a session found on disk is taken to have had this one;
// the page shows it too until its first status poll.
#ifdef _WIN32
inline constexpr const char* kPrimaryFrameSourceName = "dxgi";
#else
inline constexpr const char* kPrimaryFrameSourceName = "xshm";
#endif

// One finished session as the session list, the studio server and the editor know it.
// Made once and shared read-only.
struct KettuSessionSummary {
  std::filesystem::path sessionDir;
  std::filesystem::path videoPath;
  std::filesystem::path kettuPath;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  std::int64_t durationUs = 0;
  std::int64_t clickCount = 0;
  std::int64_t zoomSegmentCount = 0;
  std::string backend;
  // When the session was finished; for a session found again at start-up, the time its
  // video was last written.
  std::chrono::system_clock::time_point createdAt;
  // Made again at start-up from the cursor journal of a recording whose program ended
  // before it wrote the project file.
  bool recovered = false;

  // The session folder's name: the last non-empty piece of `sessionDir` split at either
  // slash, or "session" when there is none. Keys the studio server's registry and URLs.
  std::string sessionId() const;

  friend bool operator==(const KettuSessionSummary&, const KettuSessionSummary&) = default;
};

// A session folder that should hold a recording and cannot be made one: its files are left
// as they are.
struct DamagedSession {
  std::filesystem::path sessionDir;
  std::string reason;  // in English words, for the log and the page

  friend bool operator==(const DamagedSession&, const DamagedSession&) = default;
};

}  // namespace veltrano::studio
