// Figures for the studio's project data, one per line:
//   finalising a one-hour recording (cursor moves at the 6 ms limit, a click every few
//   seconds) and loading a library of 200 five-minute sessions.
// The library is built in a temporary folder and removed at the end; its files are read
// from the page cache, as they are on every start after the first, and once more after the
// page cache was dropped, as on the first start after the machine boots (dropping needs
// root; the figure says when it could not be done).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "studio/data/kettu_storage.h"
#include "studio/data/project_file.h"
#include "studio/data/zoom.h"

namespace {

using namespace veltrano::studio;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMoveIntervalUs = 6'000;
constexpr std::int64_t kClickIntervalUs = 2'500'000;
constexpr int kRuns = 5;
constexpr int kLibrarySessions = 200;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process, all threads, in milliseconds. On a busy machine the wall
// time says more about the neighbours than about the code; this does not.
double processCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A cursor that never rests, with a left click (press and release) every 2.5 s and now and
// then a right click or a wheel step.
StoppedCapture syntheticCapture(std::int64_t durationUs, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> position(0.0, 1.0);
  StoppedCapture capture;
  capture.videoPath = "recording.mp4";
  capture.width = 1920;
  capture.height = 1080;
  capture.fps = 60;
  capture.durationUs = durationUs;
  capture.backend = "xshm";
  capture.events.reserve(static_cast<std::size_t>(durationUs / kMoveIntervalUs) + 4096);
  for (std::int64_t tUs = 0; tUs < durationUs; tUs += kMoveIntervalUs) {
    const double x = position(random);
    const double y = position(random);
    capture.events.push_back({tUs, x, y, "move", 0});
    if (tUs % kClickIntervalUs == 0) {
      capture.events.push_back({tUs + 1, x, y, "down", 0});
      capture.events.push_back({tUs + 2, x, y, "up", 0});
    } else if (tUs % (kClickIntervalUs * 7) == kMoveIntervalUs) {
      capture.events.push_back({tUs + 1, x, y, "down", 2});
      capture.events.push_back({tUs + 2, x, y, "wheel", 0});
    }
  }
  return capture;
}

std::filesystem::path makeScratchFolder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("veltrano-data-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void benchmarkFinalize(const std::filesystem::path& scratch) {
  const StoppedCapture capture = syntheticCapture(3'600'000'000, 1);
  std::printf("studio_data.finalize_events: %zu events\n", capture.events.size());

  std::vector<double> zoomMs;
  std::vector<double> textMs;
  std::string text;
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point start = Clock::now();
    const std::vector<ZoomSegment> segments =
        generateAutoZoomSegments(capture.events, capture.durationUs);
    zoomMs.push_back(millisecondsSince(start));
    start = Clock::now();
    text = buildProjectSpecJson(capture, "Benchmark", MotionPresetId::saas, segments);
    textMs.push_back(millisecondsSince(start));
  }
  std::printf("studio_data.zoom_segments_one_hour: %.1f ms\n", median(zoomMs));
  std::printf("studio_data.project_text_one_hour: %.1f ms\n", median(textMs));
  std::printf("studio_data.project_file_size_one_hour: %.1f MB\n", text.size() / 1e6);

  const KettuStorage storage;
  std::vector<double> finalizeMs;
  std::vector<double> finalizeCpuMs;
  for (int run = 0; run < kRuns; ++run) {
    const SessionPaths paths = storage.prepareSessionPaths(scratch / "finalize");
    const Clock::time_point start = Clock::now();
    const double cpuStart = processCpuMs();
    (void)storage.finalizeKettuBundle(capture, "Benchmark", MotionPresetId::saas, paths.kettuPath,
                                      paths.sessionDir);
    finalizeCpuMs.push_back(processCpuMs() - cpuStart);
    finalizeMs.push_back(millisecondsSince(start));
    std::filesystem::remove_all(paths.sessionDir);
  }
  std::printf("studio_data.finalize_one_hour: %.1f ms\n", median(finalizeMs));
  std::printf("studio_data.finalize_one_hour_cpu: %.1f ms\n", median(finalizeCpuMs));
}

void benchmarkLibrary(const std::filesystem::path& scratch) {
  const std::filesystem::path root = scratch / "library";
  std::filesystem::create_directories(root);
  const StoppedCapture capture = syntheticCapture(300'000'000, 2);
  const std::string text =
      buildProjectSpecJson(capture, "Benchmark", MotionPresetId::app,
                           generateAutoZoomSegments(capture.events, capture.durationUs));
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < kLibrarySessions; ++i) {
    const std::filesystem::path folder = root / ("session-" + std::to_string(i));
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "project.kettu", std::ios::binary) << text;
    std::ofstream(folder / "recording.mp4", std::ios::binary) << "video";
    std::filesystem::last_write_time(folder / "recording.mp4", now - std::chrono::minutes(i));
  }
  std::printf("studio_data.library_sessions: %d sessions\n", kLibrarySessions);
  std::printf("studio_data.library_size: %.0f MB\n", kLibrarySessions * text.size() / 1e6);

  std::vector<double> loadMs;
  std::vector<double> loadCpuMs;
  std::size_t listed = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = processCpuMs();
    listed = KettuStorage::loadExistingSessions(root).size();
    loadCpuMs.push_back(processCpuMs() - cpuStart);
    loadMs.push_back(millisecondsSince(start));
  }
  std::printf("studio_data.library_listed: %zu sessions\n", listed);
  // The first listing finds no library index, reads every project file and writes the
  // index; the median is of the listings that use it.
  std::printf("studio_data.load_existing_sessions_without_index: %.1f ms\n", loadMs[0]);
  std::printf("studio_data.load_existing_sessions: %.1f ms\n", median(loadMs));
  // Summed over the scan's workers; the wall time above is lower when cores are free.
  std::printf("studio_data.load_existing_sessions_cpu: %.1f ms\n", median(loadCpuMs));

  // The same listing with nothing in the page cache: every byte read comes from the disk.
  sync();
  const bool dropped = static_cast<bool>(std::ofstream("/proc/sys/vm/drop_caches") << "3\n");
  std::printf("studio_data.page_cache_dropped: %d count\n", dropped ? 1 : 0);
  {
    const Clock::time_point start = Clock::now();
    const std::size_t coldListed = KettuStorage::loadExistingSessions(root).size();
    std::printf("studio_data.load_existing_sessions_cold: %.1f ms\n", millisecondsSince(start));
    std::printf("studio_data.library_listed_cold: %zu sessions\n", coldListed);
  }

  // For comparison: parsing one of these project files with a DOM parser that builds
  // objects, the reading side's first design.
  std::vector<double> domMs;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    const nlohmann::json document = nlohmann::json::parse(text);
    domMs.push_back(millisecondsSince(start));
    if (!document.is_object()) {
      return;
    }
  }
  std::printf("studio_data.nlohmann_parse_one_session: %.1f ms\n", median(domMs));
  std::printf("studio_data.nlohmann_parse_library_estimate: %.0f ms\n",
              median(domMs) * kLibrarySessions);
}

}  // namespace

int main() {
  const std::filesystem::path scratch = makeScratchFolder();
  benchmarkFinalize(scratch);
  benchmarkLibrary(scratch);
  std::filesystem::remove_all(scratch);
  return 0;
}
