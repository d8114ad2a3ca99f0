// Fetching the update manifest: the one part of the update check each system does its own
// way (libcurl on Linux, WinHTTP on Windows). The manifest's reading is shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace veltrano::studio {

// Each step of the fetch (opening the connection, the response's arrival, reading the
// body) may take this long.
inline constexpr std::chrono::milliseconds kManifestStepLimit{3000};
// The manifest is a few lines; a server sending more is not one to trust.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Whatever the fetch needs set up once, on a thread that lives as long as the program.
void prepareManifestFetch();

// The body of a 200 response to a GET of `url` (http or https, up to five redirects
// followed), or nothing for any failure, a step over its limit or a body over the limit.
// Blocks for up to three steps.
std::optional<std::string> fetchManifest(const std::string& url);

}  // namespace veltrano::studio
