// Small real MP4 files for the tests where what a video plays matters, made by the ffmpeg
// program, and what ffprobe says of them. A few text bytes named recording.mp4 cannot show
// whether a session plays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace veltrano::studio::testing {

inline std::string commandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return text;
  }
  char chunk[4096];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    text.append(chunk, count);
  }
  pclose(pipe);
  return text;
}

// A video as the recorder writes it while recording: 160 x 96 at 30 fps, a key frame and so
// a fragment every second, `seconds` long; `fragmented` false gives the ordinary layout
// with one index, as after a stop. Made once per process and copied to `path`.
inline void writeTestVideo(const std::filesystem::path& path, int seconds, bool fragmented = true) {
  static std::map<std::pair<int, bool>, std::filesystem::path> made;
  auto found = made.find({seconds, fragmented});
  if (found == made.end()) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("veltrano-test-video-" + std::to_string(::getpid()) + "-" + std::to_string(seconds) +
         (fragmented ? "-fragmented" : "-indexed") + ".mp4");
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x96:rate=30 -t " +
        std::to_string(seconds) +
        " -c:v libx264 -preset ultrafast -tune zerolatency -g 30 -pix_fmt yuv420p " +
        (fragmented ? "-movflags frag_keyframe+empty_moov+default_base_moof " : "") +
        "-f mp4 '" + file.string() + "' </dev/null";
    if (std::system(command.c_str()) != 0) {
      return;
    }
    found = made.emplace(std::make_pair(seconds, fragmented), file).first;
    // Removed when the test program ends.
    static struct Cleanup {
      ~Cleanup() {
        std::error_code ignored;
        for (const auto& entry : made) {
          std::filesystem::remove(entry.second, ignored);
        }
      }
    } cleanup;
  }
  std::filesystem::copy_file(found->second, path,
                             std::filesystem::copy_options::overwrite_existing);
}

// The byte offsets of the top-level boxes of type `type`, in file order.
inline std::vector<std::uint64_t> boxOffsets(const std::filesystem::path& path,
                                            const std::string& type) {
  std::vector<std::uint64_t> offsets;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const auto length = static_cast<std::uint64_t>(file.tellg());
  std::uint64_t at = 0;
  while (at + 8 <= length) {
    unsigned char head[8] = {};
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(head), 8);
    const std::uint64_t size = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
                               (std::uint64_t{head[2]} << 8) | head[3];
    if (std::string(reinterpret_cast<const char*>(head + 4), 4) == type) {
      offsets.push_back(at);
    }
    if (size < 8) {
      break;
    }
    at += size;
  }
  return offsets;
}

// What ffprobe decodes of the file: how many frames, and where the last one stops being
// shown, in microseconds (-1 when none decodes).
struct DecodedVideo {
  int frames = 0;
  std::int64_t endUs = -1;
};

inline DecodedVideo decodedVideo(const std::filesystem::path& path) {
  std::istringstream lines(commandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,pkt_duration_time "
      "-of csv=p=0 '" +
      path.string() + "' 2>/dev/null"));
  DecodedVideo decoded;
  double end = -1;
  for (std::string line; std::getline(lines, line);) {
    double shown = 0;
    double lasts = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &shown, &lasts) == 2) {
      ++decoded.frames;
      end = std::max(end, shown + lasts);
    }
  }
  if (end >= 0) {
    decoded.endUs = static_cast<std::int64_t>(end * 1e6 + 0.5);
  }
  return decoded;
}

}  // namespace veltrano::studio::testing
