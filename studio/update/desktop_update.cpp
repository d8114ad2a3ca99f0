#include "studio/update/desktop_update.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "studio/async/off_thread.h"
#include "studio/settings/studio_settings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veltrano::studio {

namespace {

using Clock = std::chrono::steady_clock;

// Each step of the check (opening the connection, the response's arrival, reading the
// body) may take this long.
constexpr auto kStepLimit = std::chrono::seconds(3);
constexpr long kStepLimitMs = 3000;
// The manifest is a few lines; a server sending more is not one to trust.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// What one transfer has seen so far; read by libcurl's callbacks on the worker thread.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::optional<Clock::time_point> openedAt;   // connected, request about to be sent
  std::optional<Clock::time_point> headersAt;  // the final response's headers are in
};

long responseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

int onRequestOpened(void* clientp, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(clientp);
  if (!transfer->openedAt) transfer->openedAt = Clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    const long code = responseCode(transfer->curl);
    // Interim (1xx) answers and followed redirects are not the response being waited for.
    if (code >= 200 && (code < 300 || code >= 400)) transfer->headersAt = Clock::now();
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  const size_t length = size * count;
  const long code = responseCode(transfer->curl);
  if (code >= 300 && code < 400) return length;  // a redirect's own body is not the manifest
  if (code != 200) return 0;                     // no update from any other status: stop here
  if (transfer->body.size() + length > kMaxManifestBytes) return 0;
  transfer->body.append(data, length);
  return length;
}

// Called by libcurl about once a second even while nothing arrives; a non-zero answer
// aborts the transfer.
int onProgress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(clientp);
  const auto stepStart = transfer->headersAt ? transfer->headersAt : transfer->openedAt;
  return stepStart && Clock::now() - *stepStart > kStepLimit ? 1 : 0;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The manifest's body, or nothing for any failure. Blocks for up to three steps.
std::optional<std::string> fetchManifest(const std::string& url) {
  initialiseCurlOnce();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  if (!curl) return std::nullopt;
  Transfer transfer;
  transfer.curl = curl.get();

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // No signals: this runs on a worker thread, where a SIGALRM-based resolver timeout is
  // unsafe.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT,
                   ("Veltrano/" + std::string(kDesktopAppVersion)).c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kStepLimitMs);
  // The three steps together; the progress callback holds each step to its own limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 3 * kStepLimitMs);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &onRequestOpened);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  if (curl_easy_perform(handle) != CURLE_OK || responseCode(handle) != 200) {
    return std::nullopt;
  }
  return std::move(transfer.body);
}

// A text value of the manifest, trimmed: nothing when absent or null, and `invalid` set
// when it is there but not a text.
std::optional<std::string> manifestText(const nlohmann::json& manifest, const char* key,
                                        bool& invalid) {
  const auto found = manifest.find(key);
  if (found == manifest.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    invalid = true;
    return std::nullopt;
  }
  return std::string(trimmed(found->get_ref<const std::string&>()));
}

std::optional<DesktopUpdateInfo> updateFromManifest(const std::string& body,
                                                    const std::string& downloadPageUrl) {
  // The parser rejects bytes that are not UTF-8 along with everything else that is not JSON.
  const nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  bool invalid = false;
  const std::string version = manifestText(manifest, "version", invalid).value_or("");
  const std::optional<std::string> installer = manifestText(manifest, "installer_url", invalid);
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
  // libcurl's global set-up (and OpenSSL's behind it) happens here on the loop's thread, as
  // libcurl asks: its per-thread state then belongs to a thread that lives as long as the
  // program, not to a worker that may end.
  initialiseCurlOnce();
  const StudioSettings settings = studioSettings();
  const std::string manifestUrl = settings.downloadBaseUrl + kUpdateManifestPath;
  const std::string downloadPageUrl = downloadPageOf(settings);
  return [manifestUrl, downloadPageUrl] { return fetchDesktopUpdate(manifestUrl, downloadPageUrl); };
}

std::int64_t semverPart(std::string_view part) {
  part = trimmed(part);
  std::int64_t value = 0;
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
    if (a != b) return a > b;
  }
  return false;
}

std::vector<std::int64_t> _parseSemverParts(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('-'));
  text = text.substr(0, text.find('+'));
  std::vector<std::int64_t> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(semverPart(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool isPackagedMsixPath(std::string_view executablePath) {
  std::string lower(executablePath);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return lower.find("\\windowsapps\\") != std::string::npos ||
         lower.find("/windowsapps/") != std::string::npos;
}

std::string runningExecutablePath() {
#if defined(_WIN32)
  std::wstring wide(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
  if (length == 0 || length >= wide.size()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length),
                                        nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), path.data(), bytes,
                      nullptr, nullptr);
  return path;
#else
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
#endif
}

bool isPackagedMsixExecutable() { return isPackagedMsixPath(runningExecutablePath()); }

async::Task<bool> isPackagedInstallation(CaptureBackend& backend) {
  return isPackagedInstallation(backend, runningExecutablePath());
}

async::Task<bool> isPackagedInstallation(CaptureBackend& backend, std::string executablePath) {
  if (isPackagedMsixPath(executablePath)) co_return true;
  co_return co_await backend.isPackagedStoreApp();
}

}  // namespace veltrano::studio
