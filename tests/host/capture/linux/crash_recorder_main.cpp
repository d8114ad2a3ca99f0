// A process to be killed at a chosen point of a session folder's way to finalised. Records
// the primary monitor of $DISPLAY at 30 fps with the real engine and says on its standard
// output where it is, one line each time:
//
//   record <folder>            "started", then records until killed
//   sound <folder>             records with the microphone and the system audio of the
//                              sound server in $PULSE_SERVER; says "started <ns>", the
//                              monotonic instant of the session's time 0, then records
//                              until killed
//   spawn <folder>             "started", then starts `sleep 60` while recording and says
//                              "spawned <pid>"
//   stop <folder> <ms>         records <ms>, stops; halts with "paused copyWritten" once
//                              the stop's indexed copy is on disk, before it replaces the
//                              video
//   finalise <folder> <ms>     records <ms>, stops and writes the project file as the
//                              studio does; halts with "paused projectFileWritten" before
//                              the project file is renamed into place
//   finish <root>              rewrites the recovered sessions under <root>; halts with
//                              "paused copyWritten" as for stop
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"
#include "host/capture/monotonic_clock.h"
#include "studio/data/kettu_storage.h"
#include "studio/data/session_folder.h"

extern char** environ;

namespace {

using namespace veltrano;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void HaltAt(studio::SessionStep step) {
  Say(step == studio::SessionStep::copyWritten ? "paused copyWritten"
                                                : "paused projectFileWritten");
  while (true) {
    pause();
  }
}

void HaltAtCopyWritten(studio::SessionStep step) {
  if (step == studio::SessionStep::copyWritten) {
    HaltAt(step);
  }
}

void HaltAtProjectFileWritten(studio::SessionStep step) {
  if (step == studio::SessionStep::projectFileWritten) {
    HaltAt(step);
  }
}

[[noreturn]] void RecordUntilKilled(capture::CaptureEngine& engine) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!engine.GetStatus().lastError.empty()) {
      std::fprintf(stderr, "error: %s\n", engine.GetStatus().lastError.c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrano::capture;
  const std::string_view mode = argc >= 3 ? argv[1] : "";
  if (mode == "finish") {
    veltrano::studio::setSessionStepObserver(HaltAtCopyWritten);
    veltrano::studio::KettuStorage::finishRecoveredSessions(argv[2]);
    Say("finished");
    return 0;
  }
  const bool timed = mode == "stop" || mode == "finalise";
  if ((mode != "record" && mode != "spawn" && mode != "sound" && !timed) || (timed && argc != 4)) {
    std::fprintf(stderr, "usage: %s record|spawn|sound|stop|finalise|finish <folder> [ms]\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  LinuxCapturePlatform platform;
  CaptureEngine engine(platform, MakeLinuxCaptureRoutines());
  CaptureRequest request;
  request.fps = 30;
  request.bitrateBps = 4000000;
  request.outputVideoPath = folder / "recording.mp4";
  request.audio.microphone = mode == "sound";
  request.audio.systemAudio = mode == "sound";
  std::string error;
  if (!engine.Start(request, error)) {
    std::fprintf(stderr, "start failed: %s\n", error.c_str());
    return 1;
  }
  if (mode == "sound") {
    // The session clock read against the monotonic clock, a microsecond or so apart.
    const int64_t before = MonotonicClockNow();
    const int64_t elapsedUs = engine.ElapsedActiveUs();
    const int64_t after = MonotonicClockNow();
    Say("started " + std::to_string(before / 2 + after / 2 - elapsedUs * 1000));
    RecordUntilKilled(engine);
  }
  Say("started");
  if (mode == "record") {
    RecordUntilKilled(engine);
  }
  if (mode == "spawn") {
    // Long enough for the video file to exist.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pid_t child = 0;
    char program[] = "sleep";
    char seconds[] = "60";
    char* arguments[] = {program, seconds, nullptr};
    if (posix_spawnp(&child, "sleep", nullptr, nullptr, arguments, environ) != 0) {
      return 1;
    }
    Say("spawned " + std::to_string(child));
    RecordUntilKilled(engine);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
  if (mode == "stop") {
    veltrano::studio::setSessionStepObserver(HaltAtCopyWritten);
  }
  const StoppedCapture stopped = engine.Stop();
  if (!stopped.ok) {
    std::fprintf(stderr, "stop failed: %s\n", stopped.error.c_str());
    return 1;
  }
  Say("stopped");
  // As the studio's stop does with what the host returned; the track is left out, the
  // crash test looks at the files.
  veltrano::studio::StoppedCapture capture;
  capture.videoPath = stopped.videoPath;
  capture.width = stopped.width;
  capture.height = stopped.height;
  capture.fps = stopped.fps;
  capture.durationUs = stopped.durationUs;
  capture.backend = stopped.backend;
  veltrano::studio::setSessionStepObserver(HaltAtProjectFileWritten);
  veltrano::studio::KettuStorage().finalizeKettuBundle(
      capture, veltrano::studio::kRecoveredLabel, veltrano::studio::kRecoveredPreset,
      folder / "project.kettu", folder);
  Say("finalised");
  return 0;
}
