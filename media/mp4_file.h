// Reading back and rewriting the MP4 files the recorder writes, with libavformat and
// libavcodec only: the recorder's writer uses them at a stop, the studio's session library
// when it recovers a recording that a crash left fragmented.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace veltrano::media {

// How a rewrite treats a file that ends in the middle of a packet.
enum class Mp4Tail {
  mustBeWhole,     // a complete recording: any fault fails the rewrite
  cutAtFirstFault  // a recording a crash ended: what comes before the first fault is kept
};

// Copies the packets of the MP4 file `from` into a new ordinary MP4 file `to` with one index
// after the samples and the stream's time scale kept. Browsers open it as fast as one with
// the index in front (they ask for the end of the file first), and it is written once
// instead of the twice that moving the index to the front writes it; a fragmented file, by
// contrast, takes them seconds to open because they walk every fragment
// (bench/editor/seek_bench.mjs). A fragmented file starts its first frame
// at time 0 whatever time it was given; the copy shows it at `firstShownTicks` of
// 1 / `timescale` s again, every other frame keeping its distance to it. Packets shown at
// or after `endUs` (in the time line of `from`), when given, are left out. False with no
// file `to` left behind when it could not be done, or when no packet was kept. `progress`,
// when given, hears the share of `from` copied so far, rising from 0 to 1.
bool RewriteIndexed(const std::filesystem::path& from, const std::filesystem::path& to,
                    int64_t firstShownTicks, int64_t timescale,
                    Mp4Tail tail = Mp4Tail::mustBeWhole,
                    std::optional<int64_t> endUs = std::nullopt,
                    const std::function<void(double)>& progress = {});

// Where the last frame of a video that decodes stops being shown, in microseconds of the
// file's time line. None when the file cannot be read as a video or no frame of it decodes.
// Quick for a recording of any length: of a fragmented file only the index and the last
// whole fragments are read (a fragment holds its own index, so its bytes decode alone, its
// pictures built on whatever references the earlier fragments hold; one cut by a crash counts
// as not there, as the writer cuts a file back to its whole fragments when the disk fills),
// of an ordinary one the index and the last group of pictures.
std::optional<int64_t> PlayableEndUs(const std::filesystem::path& path);

}  // namespace veltrano::media
