// Where the studio editor's static files are, what content type each of them is sent with,
// and the page shown in their place when an installation lacks them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::studio {

// The folders that may hold the editor's files, in the order they are tried: "studio_dist"
// and "data/studio_dist" beside the executable, then "frontend/dist" in the current folder
// and up to seven of its ancestors, then the same above the executable's folder. A
// developer's checkout thus finds its own build wherever the program is started from.
std::vector<std::filesystem::path> frontendDistCandidates(const std::filesystem::path& exeDir,
                                                          const std::filesystem::path& cwd);

// The first candidate that holds a file "index.html", or none.
std::optional<std::filesystem::path> resolveFrontendDistDir(
    const std::vector<std::filesystem::path>& candidates);

// The same over the standard candidates of the running executable and the current folder.
std::optional<std::filesystem::path> resolveFrontendDistDir();

// The content type of a static file, chosen by its ending regardless of case.
std::string mimeForPath(std::string_view path);

// The Chinese page that stands in for the editor when its files are missing. It links to
// the online web studio, handing it `sessionUrl` when the request carried one.
std::string fallbackPageHtml(std::string_view webStudioUrl, std::string_view sessionUrl);

}  // namespace veltrano::studio
