/*
 * Reads and writes the session library's index file, which stores each session's project-file
 * stamp beside the facts read from that project file. readLibraryIndex rejects oversized files,
 * parses without exceptions, checks the kind and version, and keeps each entry whose eight fields
 * are all integers that fit int64_t; any other problem gives an empty or partial map, never an
 * error. libraryIndexText builds the whole document, and writeLibraryIndex passes that text to
 * AtomicFileWriter, so the old file is replaced only at commit. stampOfProjectFile gives the stamp
 * that a caller compares with a stored entry.
 */
#include "studio/data/library_index.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "studio/data/atomic_file.h"

namespace veltrano::studio {

namespace {

constexpr std::string_view kIndexKind = "veltrano-library-index";
constexpr std::int64_t kIndexVersion = 1;
// An index of tens of thousands of sessions stays far below this; a larger file is not one
// of ours and is not read into memory.
constexpr std::uintmax_t kMaxIndexBytes = 64u * 1024u * 1024u;

// Only integer JSON numbers count: 30.0 or "30" reads as absent. An unsigned value above
// INT64_MAX, such as 2^63, does not fit int64_t and is refused before the conversion.
std::optional<std::int64_t> integerAt(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return std::nullopt;
  }
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

// An entry that lacks any one of the eight fields, or has a negative byte count, is dropped whole;
// the other fields get no range check.
std::optional<LibraryIndexEntry> entryOf(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto bytes = integerAt(value, "projectBytes");
  const auto modifiedNs = integerAt(value, "projectModifiedNs");
  const auto width = integerAt(value, "width");
  const auto height = integerAt(value, "height");
  const auto fps = integerAt(value, "fps");
  const auto durationUs = integerAt(value, "durationUs");
  const auto clickCount = integerAt(value, "clickCount");
  const auto zoomSegmentCount = integerAt(value, "zoomSegmentCount");
  if (!bytes || !modifiedNs || !width || !height || !fps || !durationUs || !clickCount ||
      !zoomSegmentCount || *bytes < 0) {
    return std::nullopt;
  }
  return LibraryIndexEntry{ProjectFileStamp{*bytes, *modifiedNs},
                           ProjectFacts{*width, *height, *fps, *durationUs, *clickCount,
                                        *zoomSegmentCount}};
}

}  // namespace

// Both queries must succeed, so a file removed between them gives none. The time is nanoseconds
// since the file clock's epoch, narrowed to int64_t.
std::optional<ProjectFileStamp> stampOfProjectFile(const std::filesystem::path& kettuPath) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(kettuPath, error);
  if (error) {
    return std::nullopt;
  }
  const std::filesystem::file_time_type modified =
      std::filesystem::last_write_time(kettuPath, error);
  if (error) {
    return std::nullopt;
  }
  return ProjectFileStamp{
      static_cast<std::int64_t>(bytes),
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

LibraryIndex readLibraryIndex(const std::filesystem::path& rootDir) {
  LibraryIndex index;
  const std::filesystem::path path = rootDir / kLibraryIndexFileName;
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  // A missing file shows up as an error here and reads as an empty index; so does a file above 64
  // MiB.
  if (error || bytes > kMaxIndexBytes) {
    return index;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return index;
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // No exceptions: broken text (bad JSON, bad UTF-8, a file cut short) is a discarded value.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // With allow_exceptions false, broken text parses to a discarded value, which is not an object,
  // so it reads as an empty index.
  if (!document.is_object()) {
    return index;
  }
  const auto kind = document.find("kind");
  const auto version = integerAt(document, "version");
  const auto sessions = document.find("sessions");
  // version is an optional, so an absent version compares unequal to kIndexVersion; an index of
  // any other version is ignored whole, not merged.
  if (kind == document.end() || !kind->is_string() || kind->get<std::string>() != kIndexKind ||
      version != kIndexVersion || sessions == document.end() || !sessions->is_object()) {
    return index;
  }
  // Bad entries are skipped one by one; the good ones around them are kept.
  for (const auto& [folder, value] : sessions->items()) {
    if (std::optional<LibraryIndexEntry> entry = entryOf(value)) {
      index.emplace(folder, *entry);
    }
  }
  return index;
}

// Keys come out sorted because nlohmann::json stores objects in a std::map. The dump uses a
// one-space indent, leaves non-ASCII as UTF-8, and ends with a newline.
std::string libraryIndexText(const LibraryIndex& index) {
  nlohmann::json sessions = nlohmann::json::object();
  for (const auto& [folder, entry] : index) {
    sessions[folder] = {
        {"projectBytes", entry.stamp.bytes},   {"projectModifiedNs", entry.stamp.modifiedNs},
        {"width", entry.facts.width},          {"height", entry.facts.height},
        {"fps", entry.facts.fps},              {"durationUs", entry.facts.durationUs},
        {"clickCount", entry.facts.clickCount}, {"zoomSegmentCount", entry.facts.zoomSegmentCount},
    };
  }
  const nlohmann::json document = {
      {"kind", kIndexKind}, {"version", kIndexVersion}, {"sessions", std::move(sessions)}};
  // A folder name that is not UTF-8 is written with replacement characters: it then matches
  // no folder, and that session is read from its project file each time.
  return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// If write throws, commit is never reached and the index already on disk stays as it was.
void writeLibraryIndex(const std::filesystem::path& rootDir, const LibraryIndex& index) {
  AtomicFileWriter writer(rootDir / kLibraryIndexFileName);
  writer.write(libraryIndexText(index));
  writer.commit();
}

}  // namespace veltrano::studio
