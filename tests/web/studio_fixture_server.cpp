// A studio server for the editor's browser tests, screenshots and benchmark: the real
// LocalStudioServer serving the sessions found in a folder and the built editor.
//
//   studio_fixture_server make-session <session folder> <width> <height> <fps> <durationUs>
//                         <preset> <clicks>
//     Writes project.kettu into the folder with the program's own writer: a cursor track
//     that glides to each click ("t:x:y" joined by commas, t in microseconds), presses and
//     releases there, and the automatic zooms made from it. The video is made separately.
//
//   studio_fixture_server make-busy-session <session folder> <width> <height> <fps>
//                         <durationUs> <preset>
//     The same for a mouse that never rests: a move every 6 ms (as many as the program's
//     track keeps) circling over the frame, and a click every five seconds. An hour of it
//     is a project file of some 70 MB, made here rather than kept in the repository.
//
//   studio_fixture_server serve <sessions root> <editor dist folder>
//     Registers every session under the root, listens on the loopback interface, prints
//     one line "session <id> <editor address>" per session and then "ready <port>", and
//     serves until its standard input closes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "studio/data/kettu_storage.h"
#include "studio/data/records.h"
#include "studio/server/local_studio_server.h"

namespace {

using veltrano::studio::CursorEvent;
using veltrano::studio::KettuSessionSummary;
using veltrano::studio::KettuStorage;
using veltrano::studio::LocalStudioServer;
using veltrano::studio::LocalStudioServerOptions;
using veltrano::studio::MotionPresetId;
using veltrano::studio::StoppedCapture;

struct Click {
  std::int64_t tUs;
  double x;
  double y;
};

std::vector<Click> parseClicks(const std::string& text) {
  std::vector<Click> clicks;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    Click click{};
    char colon1 = 0;
    char colon2 = 0;
    std::stringstream fields(item);
    if (!(fields >> click.tUs >> colon1 >> click.x >> colon2 >> click.y) || colon1 != ':' ||
        colon2 != ':') {
      throw std::invalid_argument("bad click: " + item);
    }
    clicks.push_back(click);
  }
  return clicks;
}

MotionPresetId parsePreset(const std::string& name) {
  if (name == "saas") return MotionPresetId::saas;
  if (name == "app") return MotionPresetId::app;
  if (name == "game") return MotionPresetId::game;
  throw std::invalid_argument("unknown preset: " + name);
}

// Moves every 40 ms over the 800 ms before each click, from wherever the pointer was.
std::vector<CursorEvent> trackFor(const std::vector<Click>& clicks) {
  std::vector<CursorEvent> events;
  double x = 0.2;
  double y = 0.25;
  std::int64_t lastUs = 0;
  events.push_back({0, x, y, "move", 0});
  for (const Click& click : clicks) {
    const std::int64_t glideStart = std::max(lastUs + 40000, click.tUs - 800000);
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
      const std::int64_t t = glideStart + (click.tUs - glideStart) * i / (steps + 1);
      if (t <= lastUs) continue;
      const double k = static_cast<double>(i) / steps;
      events.push_back({t, x + (click.x - x) * k, y + (click.y - y) * k, "move", 0});
    }
    events.push_back({click.tUs, click.x, click.y, "down", 0});
    events.push_back({click.tUs + 80000, click.x, click.y, "up", 0});
    x = click.x;
    y = click.y;
    lastUs = click.tUs + 80000;
  }
  return events;
}

int makeSession(char** argv) {
  const std::filesystem::path folder = argv[2];
  StoppedCapture capture;
  capture.videoPath = (folder / "recording.mp4").string();
  capture.width = std::stoll(argv[3]);
  capture.height = std::stoll(argv[4]);
  capture.fps = std::stoll(argv[5]);
  capture.durationUs = std::stoll(argv[6]);
  capture.backend = "x11";
  capture.events = trackFor(parseClicks(argv[8]));
  std::filesystem::create_directories(folder);
  KettuStorage().finalizeKettuBundle(capture, "Fixture grid", parsePreset(argv[7]),
                                     folder / "project.kettu", folder);
  return 0;
}

std::vector<CursorEvent> busyTrack(std::int64_t durationUs) {
  constexpr std::int64_t kMoveEveryUs = 6000;
  constexpr std::int64_t kClickEveryUs = 5'000'000;
  std::vector<CursorEvent> events;
  events.reserve(static_cast<std::size_t>(durationUs / kMoveEveryUs + durationUs / kClickEveryUs * 2 + 1));
  for (std::int64_t t = 0; t < durationUs; t += kMoveEveryUs) {
    const double turn = static_cast<double>(t) / 1.7e6;
    const double x = 0.5 + 0.35 * std::cos(turn) * std::cos(turn / 7.0);
    const double y = 0.5 + 0.35 * std::sin(turn);
    events.push_back({t, x, y, "move", 0});
    if (t % kClickEveryUs == kClickEveryUs / 2) {
      events.push_back({t, x, y, "down", 0});
      events.push_back({t + 60000, x, y, "up", 0});
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const CursorEvent& a, const CursorEvent& b) { return a.tUs < b.tUs; });
  return events;
}

int makeBusySession(char** argv) {
  const std::filesystem::path folder = argv[2];
  StoppedCapture capture;
  capture.videoPath = (folder / "recording.mp4").string();
  capture.width = std::stoll(argv[3]);
  capture.height = std::stoll(argv[4]);
  capture.fps = std::stoll(argv[5]);
  capture.durationUs = std::stoll(argv[6]);
  capture.backend = "x11";
  capture.events = busyTrack(capture.durationUs);
  std::filesystem::create_directories(folder);
  KettuStorage().finalizeKettuBundle(capture, "Busy fixture", parsePreset(argv[7]),
                                     folder / "project.kettu", folder);
  return 0;
}

int serve(char** argv) {
  LocalStudioServerOptions options;
  options.frontendDistCandidates = std::vector<std::filesystem::path>{argv[3]};
  LocalStudioServer server([](const std::string& id, const std::filesystem::path& path) {
    std::cout << "exported " << id << " " << path.string() << std::endl;
  }, options);
  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(argv[2]);
  server.start();
  for (const KettuSessionSummary& summary : sessions) {
    auto shared = std::make_shared<const KettuSessionSummary>(summary);
    std::cout << "session " << summary.sessionId() << " "
              << server.editorUrlForSession(shared, "en") << std::endl;
  }
  std::cout << "ready " << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make-session" && argc == 9) return makeSession(argv);
    if (mode == "make-busy-session" && argc == 8) return makeBusySession(argv);
    if (mode == "serve" && argc == 4) return serve(argv);
    std::cerr << "usage: studio_fixture_server make-session <folder> <width> <height> <fps> "
                 "<durationUs> <preset> <t:x:y,...>\n"
                 "       studio_fixture_server serve <sessions root> <dist folder>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "studio_fixture_server: " << error.what() << "\n";
    return 1;
  }
}
