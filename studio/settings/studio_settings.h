// The addresses that the program shows users and asks itself: the online web studio, the
// product website, the download server with its update manifest, and the support mail.
// Their defaults live here and nowhere else; the studio server, the About pane and the
// update check all read them through studioSettings().
#pragma once

#include <string>

namespace veltrano::studio {

struct StudioSettings {
  std::string webStudioUrl;     // scheme and host of the online web studio, no final slash
  std::string websiteUrl;       // the product website, no final slash
  std::string downloadBaseUrl;  // the download server that holds the update manifest
  std::string supportEmail;     // the support mail address, without "mailto:"
};

// Where this platform's update manifest lies on the download server. Each platform reads its
// own: the Windows manifest names a Windows installer, which is no update for Linux.
#if defined(_WIN32)
inline constexpr const char* kUpdateManifestPath = "/windows/latest.json";
#else
inline constexpr const char* kUpdateManifestPath = "/linux/latest.json";
#endif

// The values the program ships with.
StudioSettings defaultStudioSettings();

// The values in force: each default replaced by its environment variable when that is set
// and not empty (VELTRANO_WEB_STUDIO_URL, VELTRANO_WEBSITE_URL, VELTRANO_DOWNLOAD_BASE_URL,
// VELTRANO_SUPPORT_EMAIL), so tests can point the program at servers of their own. Final
// slashes are dropped from the addresses, since callers append paths that begin with one.
// Read anew on every call.
StudioSettings studioSettings();

}  // namespace veltrano::studio
