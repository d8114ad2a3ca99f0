// The update check of a stand-alone installation: once per start the studio asks the
// download server's manifest whether a newer version exists. Packaged installations are
// updated by the system and skip it. Every failure is silent and reads as "no update".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelko/task_runner.h"
#include "veltrano_version.h"
#include "studio/async/task.h"
#include "studio/shell/capture_backend.h"

namespace veltrano::studio {

// The running version, as the application frame and the About pane show it.
inline constexpr std::string_view kDesktopAppVersion = VELTRANO_VERSION_TEXT;

// A newer version and where to download it.
struct DesktopUpdateInfo {
  std::string version;      // as the manifest gives it, trimmed
  std::string downloadUrl;  // the installer, or the website's download page

  friend bool operator==(const DesktopUpdateInfo&, const DesktopUpdateInfo&) = default;
};

// Fetches this platform's manifest ("<download server>/linux/latest.json" on Linux,
// "/windows/latest.json" on Windows) on a worker thread and completes on `runner`, the
// caller's loop, which keeps running meanwhile. Each step has three seconds: opening the
// connection, the response's arrival, and reading its body. Gives an update only for a
// 200 response whose JSON object names a version newer than the running one; any failure
// (network, time-out, status, not UTF-8, not JSON, a value of the wrong kind) gives none.
async::Task<std::optional<DesktopUpdateInfo>> checkDesktopUpdate(pelko::TaskRunner& runner);

// Whether `version` is newer than the running version, comparing the numbers of
// _parseSemverParts position by position, a missing position counting as 0.
bool isNewerVersion(std::string_view version);

// "v1.2.3-beta+build" -> {1, 2, 3}: trimmed, one leading "v" or "V" removed, pre-release
// and build parts dropped, split at "."; a part that is not a decimal integer counts as 0.
std::vector<std::int64_t> _parseSemverParts(std::string_view text);

// Whether `executablePath`, in any letter case, lies in a "windowsapps" folder, where the
// system installs packaged (MSIX) apps.
bool isPackagedMsixPath(std::string_view executablePath);

// The running executable's path (UTF-8), or empty when the system does not tell.
std::string runningExecutablePath();

// isPackagedMsixPath for the running executable.
bool isPackagedMsixExecutable();

// Whether the system updates this installation: a packaged executable, or else a host that
// reports itself packaged. The host is asked only when the path does not already tell.
async::Task<bool> isPackagedInstallation(CaptureBackend& backend);
async::Task<bool> isPackagedInstallation(CaptureBackend& backend, std::string executablePath);

}  // namespace veltrano::studio
