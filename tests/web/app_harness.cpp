// The studio's workflow with its real studio server, for the app's pages in a browser: the
// real StudioHomePageState on pelko's in-process messenger, whose host end is a scripted
// host with a make-believe engine (two monitors and two windows, a status that grows with
// real time, pause and resume, a stop that hands back a small real MP4 and a cursor track
// with clicks). The loop is a QueuedTaskRunner whose clock follows real time.
//
//   app_harness --root DIR --dist DIR [--locale en|zh] [--countdown-step-ms N]
//
// Sessions go under DIR; the built web app is served from --dist. Everything the program
// tells its driver is one JSON object a line on stdout:
//   {"event":"listening","appUrl":...,"port":...,"token":...}  the page's address, once
//   {"event":"hostCall","method":...,"arguments":...}          each call the host received
//   {"event":"log","line":...}                                  what the workflow logs
//   {"event":"pageReady"}                                       the page drew its first state
//   {"event":"actionAnswered","action":...,"reply":...}         after an "action NAME" line
//   {"event":"ended"}                                           the last line
// Lines on stdin: "action NAME" sends the host's desktop action NAME (as the tray or a
// hotkey would). The program ends cleanly when stdin closes, or on SIGTERM or SIGINT.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelko/in_process_messenger.h"
#include "pelko/task_runner.h"
#include "studio/async/worker_pool.h"
#include "studio/shell/desktop_copy.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "studio/shell/studio_home_page_state.h"
#include "tests/studio/data/test_video.h"
#include "tests/studio/shell/scripted_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using pelko::EncodableMap;
using pelko::EncodableValue;
using pelko::MethodCall;
using veltrano::studio::testing::fail;
using veltrano::studio::testing::i32;
using veltrano::studio::testing::i64;
using veltrano::studio::testing::list;
using veltrano::studio::testing::map;
using veltrano::studio::testing::ok;
using veltrano::studio::testing::ScriptedHost;

// Written only by onStopSignal and read by the main loop between rounds; volatile sig_atomic_t is
// the type a handler may safely store to.
volatile std::sig_atomic_t stopSignal = 0;
void onStopSignal(int);

// The harness never looks for updates: it reaches no network.
veltrano::studio::async::Task<std::optional<veltrano::studio::DesktopUpdateInfo>> noUpdate() {
  // The studio's update check always finishes at once with no update, so nothing waits on a
  // network reply.
  co_return std::nullopt;
}

// The handler only raises the flag; the main loop sees it at its next round, which is at most one
// pass plus a wait of up to 10 ms later.
void onStopSignal(int) { stopSignal = 1; }

// One JSON object per line, flushed each time, because stdout into a pipe is block-buffered and
// the driver reacts to each line as it arrives.
void emit(const json& line) {
  std::cout << line.dump() << '\n';
  std::cout.flush();
}

// Converts pelko values to JSON recursively, so nested lists and maps keep their shape in the
// hostCall events.
json toJson(const EncodableValue& value) {
  if (value.Is<bool>()) return value.As<bool>();
  if (value.Is<std::int32_t>()) return value.As<std::int32_t>();
  if (value.Is<std::int64_t>()) return value.As<std::int64_t>();
  if (value.Is<double>()) return value.As<double>();
  if (value.Is<std::string>()) return value.As<std::string>();
  if (value.Is<pelko::EncodableList>()) {
    json array = json::array();
    for (const EncodableValue& element : value.As<pelko::EncodableList>()) {
      array.push_back(toJson(element));
    }
    return array;
  }
  if (value.Is<EncodableMap>()) {
    json object = json::object();
    for (const auto& [key, element] : value.As<EncodableMap>()) object[key] = toJson(element);
    return object;
  }
  // Any kind not tested above, including an empty value, becomes JSON null rather than failing the
  // event.
  return nullptr;
}

// The capture engine as the host would run it: its clock is real time less the time spent
// paused, and its frames and mouse events follow that clock.
class MakeBelieveEngine {
 public:
  // The prepared video is copied to each recording's output path on stop, so every stop hands back
  // the same real file.
  explicit MakeBelieveEngine(fs::path stoppedVideo) : _stoppedVideo(std::move(stoppedVideo)) {}

  // The recording handlers capture this, so the engine must stay alive as long as the host can
  // still receive those calls.
  void script(ScriptedHost& host) {
    host.script["listTargets"] = ScriptedHost::always(ok(list({
        target("monitor", 1, "Display 1 (Primary)", 1920, 1080),
        target("monitor", 2, "Display 2", 2560, 1440),
        target("window", 0x3a00007, "Terminal — bash", 1100, 700),
        target("window", 0x3a00011, "Docs", 1280, 800),
    })));
    // Reports an unpackaged build, matching services.isPackagedExecutable in main.
    host.script["getCapabilities"] = ScriptedHost::always(ok(map({{"isPackaged", false}})));
    // These desktop calls change nothing here and all succeed with an empty reply; they still show
    // up as hostCall events through observe.
    for (const char* method : {"updateTrayState", "minimizeToTray", "restoreFromTray",
                               "openExternalUrl", "revealInExplorer", "copyToClipboard"}) {
      host.script[method] = ScriptedHost::always(ok());
    }
    host.script["startRecording"] = [this](const MethodCall& call) { return start(call); };
    host.script["getStatus"] = [this](const MethodCall&) { return status(); };
    host.script["pauseRecording"] = [this](const MethodCall&) { return pause(); };
    host.script["resumeRecording"] = [this](const MethodCall&) { return resume(); };
    host.script["stopRecording"] = [this](const MethodCall&) { return stop(); };
    // A sound server with the default microphone, a headset that is pulled out a second into
    // any recording made with it, and the speakers' monitor.
    host.script["listAudioInputs"] = ScriptedHost::always(ok(map({
        {"serverAvailable", true},
        {"error", ""},
        {"inputs", list({input("alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
                               false, true),
                         input(kHeadsetId, "USB Headset 麦克风", false, false),
                         input("alsa_output.pci-0000_00_1f.3.analog-stereo.monitor",
                               "Monitor of Built-in Audio", true, false)})},
    })));
  }

  // The microphone chosen here stops a second into the recording, as a headset pulled out.
  static constexpr const char* kHeadsetId = "alsa_input.usb-headset";

 private:
  static EncodableValue target(const char* type, std::int64_t id, const char* title, int width,
                               int height) {
    return map({{"type", type},
                {"id", i64(id)},
                {"title", title},
                {"width", i32(width)},
                {"height", i32(height)}});
  }

  static EncodableValue input(const char* id, const char* name, bool monitor, bool isDefault) {
    return map({{"id", id}, {"name", name}, {"isMonitor", monitor}, {"isDefault", isDefault}});
  }

  // A voice-like level that moves with the clock.
  static double level(std::int64_t elapsed, double phase) {
    // Swings between 0.08 and 0.58; |sin| repeats every π·180 ≈ 565 ms of elapsed time. For
    // example, elapsed 0 with phase 0 gives 0.08, and elapsed near 283 gives about 0.58.
    return 0.08 + 0.5 * std::fabs(std::sin(static_cast<double>(elapsed) / 180.0 + phase));
  }

  bool headsetGone(std::int64_t elapsed) const {
    // Elapsed excludes paused time, so the headset drops after one second of actual recording,
    // however long the pauses were.
    return _microphoneId == kHeadsetId && elapsed >= 1000;
  }

  // One entry per source enabled at start. Peaks read 0 while paused or once the headset is gone;
  // the system source is scaled to 0.6 of its own curve.
  EncodableValue audioStatus(std::int64_t elapsed) const {
    pelko::EncodableList sources;
    if (_microphone) {
      const bool gone = headsetGone(elapsed);
      sources.push_back(map({{"kind", "microphone"},
                             {"state", gone ? "deviceGone" : "capturing"},
                             {"peak", gone || _paused ? 0.0 : level(elapsed, 0.0)}}));
    }
    if (_systemAudio) {
      sources.push_back(map({{"kind", "system"},
                             {"state", "capturing"},
                             {"peak", _paused ? 0.0 : level(elapsed, 1.3) * 0.6}}));
    }
    return EncodableValue(std::move(sources));
  }

  // Streams are numbered from 1 in the order microphone, then system, so system audio alone gets
  // stream 1.
  EncodableValue audioTracks(std::int64_t elapsed) const {
    pelko::EncodableList tracks;
    std::int32_t stream = 1;
    if (_microphone) {
      const bool gone = headsetGone(elapsed);
      tracks.push_back(map({{"kind", "microphone"},
                            {"stream", i32(stream++)},
                            {"deviceId", _microphoneId},
                            {"state", gone ? "deviceGone" : "idle"},
                            {"detail", gone ? "No such entity" : ""}}));
    }
    if (_systemAudio) {
      tracks.push_back(map({{"kind", "system"},
                            {"stream", i32(stream++)},
                            {"deviceId", ""},
                            {"state", "idle"},
                            {"detail", ""}}));
    }
    return EncodableValue(std::move(tracks));
  }

  std::int64_t elapsedMs() const {
    // While paused the end point is _pausedAt, so the clock stands still. For example, with a
    // start at 0 s and a pause from 3 s to 5 s, it reads 3 s during the pause and 5 s at 7 s.
    Clock::duration running = (_paused ? _pausedAt : Clock::now()) - _startedAt - _pausedFor;
    return std::chrono::duration_cast<std::chrono::milliseconds>(running).count();
  }

  // Refuses a second start. Requires a string outputVideoPath and an integer fps; any audio flag
  // that is missing or of the wrong type counts as off.
  veltrano::studio::testing::Scripted start(const MethodCall& call) {
    if (_recording) return fail("START_FAILED", "a recording is already running");
    const EncodableValue* output = call.arguments.Find("outputVideoPath");
    const EncodableValue* fps = call.arguments.Find("fps");
    if (output == nullptr || !output->Is<std::string>() || fps == nullptr ||
        !fps->AsInteger()) {
      return fail("BAD_ARGUMENTS", "startRecording needs outputVideoPath and fps");
    }
    _videoPath = output->As<std::string>();
    _fps = *fps->AsInteger();
    const EncodableValue* microphone = call.arguments.Find("microphone");
    const EncodableValue* microphoneId = call.arguments.Find("microphoneId");
    const EncodableValue* systemAudio = call.arguments.Find("systemAudio");
    _microphone = microphone != nullptr && microphone->Is<bool>() && microphone->As<bool>();
    _microphoneId = microphoneId != nullptr && microphoneId->Is<std::string>()
                        ? microphoneId->As<std::string>()
                        : std::string();
    _systemAudio = systemAudio != nullptr && systemAudio->Is<bool>() && systemAudio->As<bool>();
    _recording = true;
    _paused = false;
    // Timing is reset here, so each recording counts from zero whatever came before.
    _startedAt = Clock::now();
    _pausedFor = {};
    return ok();
  }

  // Counts derive from elapsed. At 2500 ms and 60 fps, that is 150 frames and 25 mouse events, one
  // per 100 ms. When not recording, everything reports zero.
  veltrano::studio::testing::Scripted status() const {
    const std::int64_t elapsed = _recording ? elapsedMs() : 0;
    return ok(map({{"isRecording", _recording},
                   {"isPaused", _paused},
                   {"elapsedMs", i64(elapsed)},
                   {"frameCount", i64(elapsed * _fps / 1000)},
                   {"mouseEventCount", i64(elapsed / 100)},
                   {"backend", "xshm"},
                   {"audio", audioStatus(elapsed)}}));
  }

  veltrano::studio::testing::Scripted pause() {
    // Pausing when not recording or already paused answers false rather than failing; true means
    // the state changed.
    if (!_recording || _paused) return ok(false);
    _paused = true;
    _pausedAt = Clock::now();
    return ok(true);
  }

  veltrano::studio::testing::Scripted resume() {
    if (!_recording || !_paused) return ok(false);
    _paused = false;
    // Adds this pause's length to the total, so elapsedMs resumes exactly where it froze.
    _pausedFor += Clock::now() - _pausedAt;
    return ok(true);
  }

  // The file the engine finished: a two-second video of 160 x 96 at 30 fps, and the cursor
  // crossing the screen with two clicks.
  veltrano::studio::testing::Scripted stop() {
    // Elapsed is read before the flag is cleared. Only the audio tracks depend on it; the video
    // details below are fixed to the prepared file whatever fps or length was asked for.
    if (!_recording) return fail("NOT_RECORDING", "no recording is running");
    const std::int64_t elapsed = elapsedMs();
    // Cleared before the copy, so a failed copy still ends the recording.
    _recording = false;
    std::error_code error;
    // The error_code overload turns a copy failure into a FILE_FAILED reply instead of an
    // exception.
    fs::copy_file(_stoppedVideo, _videoPath, fs::copy_options::overwrite_existing, error);
    if (error) return fail("FILE_FAILED", "the video could not be written: " + error.message());
    // Times are in microseconds and positions are fractions of the frame, 0 to 1.
    auto move = [](std::int64_t tUs, double x, double y) {
      return map({{"tUs", i64(tUs)}, {"xNorm", x}, {"yNorm", y}});
    };
    auto press = [](std::int64_t tUs, double x, double y, const char* type) {
      return map({{"tUs", i64(tUs)},
                  {"xNorm", x},
                  {"yNorm", y},
                  {"type", type},
                  {"button", i32(0)}});
    };
    return ok(map({{"videoPath", _videoPath.string()},
                   {"width", i32(160)},
                   {"height", i32(96)},
                   {"fps", i32(30)},
                   {"durationUs", i64(2'000'000)},
                   {"frameCount", i64(60)},
                   {"backend", "xshm"},
                   {"events", list({
                                  move(0, 0.1, 0.1),
                                  move(400'000, 0.4, 0.3),
                                  press(500'000, 0.7, 0.35, "down"),
                                  press(560'000, 0.7, 0.35, "up"),
                                  move(1'000'000, 0.5, 0.6),
                                  press(1'400'000, 0.3, 0.7, "down"),
                                  press(1'450'000, 0.3, 0.7, "up"),
                                  move(1'900'000, 0.2, 0.8),
                              })},
                   {"audioTracks", audioTracks(elapsed)}}));
  }

  const fs::path _stoppedVideo;
  bool _recording = false;
  bool _paused = false;
  // Only used once start has overwritten it with the caller's fps.
  std::int64_t _fps = 60;
  bool _microphone = false;
  std::string _microphoneId;
  bool _systemAudio = false;
  fs::path _videoPath;
  Clock::time_point _startedAt;
  Clock::time_point _pausedAt;
  // Sum of all completed pauses in the current recording.
  Clock::duration _pausedFor{};
};

// An empty locale leaves the page state's own choice in place.
struct Options {
  fs::path root;
  fs::path dist;
  std::optional<veltrano::studio::DesktopLocale> locale;
  std::chrono::milliseconds countdownStep{1000};
};

// Every option takes exactly one value, and a repeated option keeps the last one. On any problem
// the result is nullopt, with problem holding the message for main.
std::optional<Options> parseOptions(int argc, char** argv, std::string& problem) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    // A name given last with no value after it, such as a trailing "--root".
    if (i + 1 >= argc) {
      problem = "option " + std::string(name) + " needs a value";
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (name == "--root") {
      options.root = value;
    } else if (name == "--dist") {
      options.dist = value;
    } else if (name == "--locale") {
      if (value != "en" && value != "zh") {
        problem = "--locale takes en or zh, not " + value;
        return std::nullopt;
      }
      options.locale =
          value == "zh" ? veltrano::studio::DesktopLocale::zh : veltrano::studio::DesktopLocale::en;
    } else if (name == "--countdown-step-ms") {
      std::size_t used = 0;
      int step = 0;
      try {
        // stoi reads only a leading number, so used must cover the whole text: "10ms" is rejected.
        // Out-of-range or non-numeric text is caught and leaves used at 0.
        step = std::stoi(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Zero and negative steps are rejected, along with partial numbers.
      if (used != value.size() || step <= 0) {
        problem = "--countdown-step-ms takes a positive number of milliseconds, not " + value;
        return std::nullopt;
      }
      options.countdownStep = std::chrono::milliseconds(step);
    } else {
      problem = "unknown option " + std::string(name) + " " + value;
      return std::nullopt;
    }
  }
  // Both folders are required, whatever order the options came in.
  if (options.root.empty() || options.dist.empty()) {
    problem = "--root and --dist are required";
    return std::nullopt;
  }
  return options;
}

// Reads what stdin has ready without waiting; false once it is closed.
bool readStdin(std::string& buffer) {
  // A zero timeout makes poll only check, never block. It keeps reading while data is ready, and a
  // read of 0 (end of input) or an error reports stdin as closed.
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (::poll(&input, 1, 0) > 0) {
    char chunk[512];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

// Exits with 2 for bad options or folders, 1 when the test video cannot be made, and 0 after a
// clean shutdown.
int main(int argc, char** argv) {
  std::string problem;
  const std::optional<Options> options = parseOptions(argc, argv, problem);
  if (!options) {
    std::cerr << "app_harness: " << problem << "\nusage: app_harness --root DIR --dist DIR "
                 "[--locale en|zh] [--countdown-step-ms N]\n";
    return 2;
  }
  std::error_code error;
  // Creating an existing folder is not an error, so the is_directory check is what catches a root
  // that is a plain file.
  fs::create_directories(options->root, error);
  if (error || !fs::is_directory(options->root)) {
    std::cerr << "app_harness: cannot make the root folder " << options->root << "\n";
    return 2;
  }
  if (!fs::is_regular_file(options->dist / "index.html")) {
    std::cerr << "app_harness: no index.html in " << options->dist << " (build studio_editor)\n";
    return 2;
  }

  // Made once, before the loop runs, so a stop copies it at once.
  const fs::path stoppedVideo =
      fs::temp_directory_path() / ("veltrano-app-harness-" + std::to_string(::getpid()) + ".mp4");
  // Success is judged by whether the file exists afterwards, checked just below.
  veltrano::studio::testing::writeTestVideo(stoppedVideo, 2, false);
  if (!fs::is_regular_file(stoppedVideo)) {
    std::cerr << "app_harness: ffmpeg could not make the test video\n";
    return 1;
  }

  // Zeroed flags and mask; the handler only sets stopSignal.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  {
    // Both messenger ends share this one loop, so every message and reply runs on the main thread
    // when RunPending is called.
    pelko::QueuedTaskRunner loop;
    pelko::InProcessMessengerPair pair(loop, loop);
    // The scripted host answers on the host end, while the capture backend below speaks for the
    // page on the UI end.
    ScriptedHost host(pair.HostEnd());
    host.observe = [](const MethodCall& call) {
      emit({{"event", "hostCall"}, {"method", call.method}, {"arguments", toJson(call.arguments)}});
    };
    MakeBelieveEngine engine(stoppedVideo);
    engine.script(host);
    // The capture backend the page state drives; its calls reach the scripted host through the
    // pair.
    veltrano::studio::MethodChannelCaptureBackend client(pair.UiEnd());

    veltrano::studio::StudioHomePageServices services;
    services.checkUpdate = [](pelko::TaskRunner&) { return noUpdate(); };
    services.isPackagedExecutable = [] { return false; };
    // The root path is copied into the lambda, so the lambda does not depend on options staying
    // alive.
    services.rootDir = [root = options->root] { return root; };
    services.serverOptions.frontendDistCandidates = std::vector<fs::path>{options->dist};
    services.countdownStep = options->countdownStep;
    services.log = [](const std::string& line) { emit({{"event", "log"}, {"line", line}}); };
    services.onPageReady = [] { emit({{"event", "pageReady"}}); };
    // Held by pointer so it can be destroyed first at shutdown, while the host and loop still
    // exist.
    auto state = std::make_unique<veltrano::studio::StudioHomePageState>(client, loop,
                                                                         std::move(services));
    // Only an explicit --locale overrides the state's own locale.
    if (options->locale) state->_locale = *options->locale;
    state->startUp();

    bool announced = false;
    std::string input;
    // Marks how much real time has already been fed to the loop's clock.
    Clock::time_point clockAt = Clock::now();
    while (stopSignal == 0) {
      loop.RunPending();
      // The loop's clock follows real time, so timers come due as they would in the program.
      const Clock::time_point now = Clock::now();
      // Only whole milliseconds are fed in. Because clockAt advances by passed rather than jumping
      // to now, the remainder carries over: 2.7 ms advances 2 ms and keeps 0.7 ms for the next
      // round.
      const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - clockAt);
      if (passed.count() > 0) {
        loop.AdvanceTime(passed);
        clockAt += passed;
      }
      // Announced once, as soon as the page's server exists and listens.
      if (!announced && state->_server && state->_server->isListening()) {
        announced = true;
        emit({{"event", "listening"},
              {"appUrl", state->_server->appUrl()},
              {"port", state->_server->port()},
              {"token", state->_server->appToken()}});
      }
      // Closed stdin ends the loop just as a signal does.
      if (!readStdin(input)) break;
      // Handles only complete lines; a partial line stays in input until its newline arrives.
      for (std::size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        // A prefix test: substr(7) drops the "action " prefix. The name goes to the host
        // unchecked, and its reply is reported as success or failure.
        if (line.rfind("action ", 0) == 0) {
          const std::string name = line.substr(7);
          host.sendAction(name, [name](const pelko::MethodReply& reply) {
            emit({{"event", "actionAnswered"},
                  {"action", name},
                  {"reply", reply.kind == pelko::MethodReply::Kind::kSuccess ? "success" : "failure"}});
          });
        } else if (!line.empty()) {
          std::cerr << "app_harness: unknown command: " << line << "\n";
        }
      }
      // Sleeps only when nothing is queued, and for up to 10 ms, so stdin and the stop flag are
      // still checked often.
      if (loop.PendingCount() == 0) loop.WaitForPending(10ms);
    }

    // The page goes first (its server stops with it); what it began runs to its end before
    // the channel goes.
    state.reset();
    // Then the host is told to answer everything, and the loop and shared worker pool are drained
    // in turns.
    host.answerAll();
    // Loop tasks can hand work to the pool and pool work can queue loop tasks, so several rounds
    // let such chains settle.
    for (int round = 0; round < 3; ++round) {
      loop.RunUntilIdle();
      veltrano::studio::async::WorkerPool::shared().waitUntilIdle();
    }
    // Picks up whatever the last pool wait queued on the loop.
    loop.RunUntilIdle();
  }
  // The error_code form keeps a missing file from throwing; error is reused from the folder check.
  fs::remove(stoppedVideo, error);
  // Emitted only after everything above has been torn down, so the driver can treat it as the true
  // end.
  emit({{"event", "ended"}});
  return 0;
}
