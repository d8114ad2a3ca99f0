/*
 * Decides whether a newer stand-alone release exists and whether the installation is packaged.
 * checkDesktopUpdate gets its work from updateFetch, which reads settings on the calling thread,
 * then runs fetchManifest and the manifest's parse on a worker through offThread; every failure
 * along that path ends as no update. A manifest counts only if it is a JSON object whose string
 * "version" is newer than kDesktopAppVersion by isNewerVersion, which compares the numbers of
 * _parseSemverParts. Packaging is judged first from the executable's path, and the capture backend
 * is asked only when the path does not match.
 */
#include "studio/update/desktop_update.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "studio/async/off_thread.h"
#include "studio/settings/studio_settings.h"
#include "studio/update/manifest_fetch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veltrano::studio {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  // Example: " 1.2 " gives first 1 and last 3, so substr(1, 3) is "1.2"; text of only white space
  // gives an empty view.
  return text.substr(first, last - first + 1);
}

// A text value of the manifest, trimmed: nothing when absent or null, and `invalid` set
// when it is there but not a text.
std::optional<std::string> manifestText(const nlohmann::json& manifest, const char* key,
                                        bool& invalid) {
  const auto found = manifest.find(key);
  if (found == manifest.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    // The flag is only ever set, never cleared, and both keys share it, so one value of the wrong
    // kind rejects the whole manifest.
    invalid = true;
    return std::nullopt;
  }
  return std::string(trimmed(found->get_ref<const std::string&>()));
}

std::optional<DesktopUpdateInfo> updateFromManifest(const std::string& body,
                                                    const std::string& downloadPageUrl) {
  // The parser rejects bytes that are not UTF-8 along with everything else that is not JSON.
  const nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  // With exceptions off, a failed parse yields a discarded value, which is not an object; arrays
  // and bare scalars are turned away here too.
  if (!manifest.is_object()) return std::nullopt;
  bool invalid = false;
  const std::string version = manifestText(manifest, "version", invalid).value_or("");
  const std::optional<std::string> installer = manifestText(manifest, "installer_url", invalid);
  // A version that is absent, null or only white space becomes empty and gives no update; an
  // installer_url of the wrong kind gives none either, even beside a good version.
  if (invalid || version.empty() || !isNewerVersion(version)) return std::nullopt;
  // An empty installer address would leave the download button with nowhere to go.
  const bool hasInstaller = installer.has_value() && !installer->empty();
  return DesktopUpdateInfo{version, hasInstaller ? *installer : downloadPageUrl};
}

std::optional<DesktopUpdateInfo> fetchDesktopUpdate(const std::string& manifestUrl,
                                                    const std::string& downloadPageUrl) {
  try {
    const std::optional<std::string> body = fetchManifest(manifestUrl);
    if (!body) return std::nullopt;
    return updateFromManifest(*body, downloadPageUrl);
  } catch (...) {
    return std::nullopt;
  }
}

std::string downloadPageOf(const StudioSettings& settings) {
  return settings.websiteUrl + "/download";
}

// The fetch as blocking work for a worker thread. Settings are read here, on the caller's
// thread; the worker gets plain values. A plain function: GCC 12 mishandles the captures of
// a lambda made inside a coroutine body (a captured string was freed twice).
std::function<std::optional<DesktopUpdateInfo>()> updateFetch() {
  prepareManifestFetch();
  const StudioSettings settings = studioSettings();
  const std::string manifestUrl = settings.downloadBaseUrl + kUpdateManifestPath;
  const std::string downloadPageUrl = downloadPageOf(settings);
  // The lambda captures both strings by value, so the worker owns its copies and never reaches
  // back into settings.
  return [manifestUrl, downloadPageUrl] { return fetchDesktopUpdate(manifestUrl, downloadPageUrl); };
}

std::int64_t semverPart(std::string_view part) {
  part = trimmed(part);
  std::int64_t value = 0;
  // Examples: "12" gives 12; "1a" stops before its end and gives 0; "-3" is refused by the sign
  // check and gives 0; a number too large for int64 fails with out of range and gives 0.
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || part.front() == '-' || error != std::errc() ||
      end != part.data() + part.size()) {
    return 0;
  }
  return value;
}

}  // namespace

async::Task<std::optional<DesktopUpdateInfo>> checkDesktopUpdate(pelko::TaskRunner& runner) {
  async::WorkOutcome<std::optional<DesktopUpdateInfo>> fetched =
      co_await async::offThread<std::optional<DesktopUpdateInfo>>(runner, updateFetch());
  // The fetch catches its own failures; an error here is no update all the same.
  if (!fetched.value) co_return std::nullopt;
  co_return std::move(*fetched.value);
}

bool isNewerVersion(std::string_view version) {
  const std::vector<std::int64_t> given = _parseSemverParts(version);
  const std::vector<std::int64_t> running = _parseSemverParts(kDesktopAppVersion);
  const std::size_t positions = std::max(given.size(), running.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const std::int64_t a = i < given.size() ? given[i] : 0;
    const std::int64_t b = i < running.size() ? running[i] : 0;
    // Example: "1.3" against a running "1.2.9" compares 1 with 1, then 3 with 2, and is newer;
    // "1.2" against "1.2.0" is equal at each position and is not.
    if (a != b) return a > b;
  }
  return false;
}

std::vector<std::int64_t> _parseSemverParts(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // '-' is cut first, so "1.2.3+build-7" becomes "1.2.3+build" and then "1.2.3" at the '+'.
  text = text.substr(0, text.find('-'));
  text = text.substr(0, text.find('+'));
  std::vector<std::int64_t> parts;
  while (true) {
    const auto dot = text.find('.');
    // Each piece between dots becomes one part: "" gives {0} and "1..2" gives {1, 0, 2}.
    parts.push_back(semverPart(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool isPackagedMsixPath(std::string_view executablePath) {
  std::string lower(executablePath);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    // Only ASCII letters are lowered, by hand and without the locale; the bytes of other UTF-8
    // characters pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return lower.find("\\windowsapps\\") != std::string::npos ||
         lower.find("/windowsapps/") != std::string::npos;
}

std::string runningExecutablePath() {
#if defined(_WIN32)
  std::wstring wide(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
  // A length equal to the buffer's size means the path was cut short, so it is taken as unknown.
  if (length == 0 || length >= wide.size()) return {};
  // The first call only measures the UTF-8 size; the second writes into a string of exactly that
  // size.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length),
                                        nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), path.data(), bytes,
                      nullptr, nullptr);
  return path;
#else
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminator, and a result that fills the whole buffer may be cut short, so
  // it is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
#endif
}

bool isPackagedMsixExecutable() { return isPackagedMsixPath(runningExecutablePath()); }

async::Task<bool> isPackagedInstallation(CaptureBackend& backend) {
  // The path is read right away and passed by value, so the coroutine keeps its own copy across
  // its suspension.
  return isPackagedInstallation(backend, runningExecutablePath());
}

async::Task<bool> isPackagedInstallation(CaptureBackend& backend, std::string executablePath) {
  if (isPackagedMsixPath(executablePath)) co_return true;
  co_return co_await backend.isPackagedStoreApp();
}

}  // namespace veltrano::studio
