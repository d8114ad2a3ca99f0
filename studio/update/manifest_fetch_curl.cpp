// The manifest fetched with libcurl.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "studio/update/desktop_update.h"
#include "studio/update/manifest_fetch.h"

namespace veltrano::studio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kStepLimitMs = static_cast<long>(kManifestStepLimit.count());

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
  return stepStart && Clock::now() - *stepStart > kManifestStepLimit ? 1 : 0;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// libcurl's global set-up (and OpenSSL's behind it) happens on the loop's thread, as libcurl
// asks: its per-thread state then belongs to a thread that lives as long as the program, not
// to a worker that may end.
void prepareManifestFetch() { initialiseCurlOnce(); }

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

}  // namespace veltrano::studio
