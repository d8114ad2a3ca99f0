// The manifest fetched with WinHTTP, the system's own HTTP client: no TLS library to ship,
// and the user's proxy and certificate settings apply.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <string>
#include <type_traits>

#include "studio/update/desktop_update.h"
#include "studio/update/manifest_fetch.h"

namespace veltrano::studio {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetHandleCloser>;

std::wstring wideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                      static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace

void prepareManifestFetch() {}

std::optional<std::string> fetchManifest(const std::string& url) {
  const std::wstring wideUrl = wideFromUtf8(url);
  if (wideUrl.empty()) return std::nullopt;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const std::wstring agent = wideFromUtf8("Veltrano/" + std::string(kDesktopAppVersion));
  const InternetHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  // Resolving and connecting are the first step; the response's arrival and each read of
  // the body wait at most one step too (the body's whole reading is held to it below).
  const int step = static_cast<int>(kManifestStepLimit.count());
  if (!WinHttpSetTimeouts(session.get(), step, step, step, step)) return std::nullopt;
  DWORD redirects = 5;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);

  const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return std::nullopt;
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  const InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(),
                                                  nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return std::nullopt;
  // The wait for the response's head has a limit of its own, apart from the socket timeouts.
  DWORD responseLimit = static_cast<DWORD>(step);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit,
                   sizeof responseLimit);
  WinHttpSetTimeouts(request.get(), step, step, step, step);
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return std::nullopt;
  }
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX) ||
      status != 200) {
    return std::nullopt;
  }

  const Clock::time_point bodyStart = Clock::now();
  std::string body;
  char buffer[16384];
  while (true) {
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) return std::nullopt;
    if (got == 0) break;
    if (body.size() + got > kMaxManifestBytes) return std::nullopt;
    body.append(buffer, got);
    if (Clock::now() - bodyStart > kManifestStepLimit) return std::nullopt;
  }
  // A connection closed before the announced length arrived ends the reads like a whole
  // body would; only the length tells them apart.
  wchar_t lengthText[32] = {};
  DWORD lengthSize = sizeof lengthText;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          lengthText, &lengthSize, WINHTTP_NO_HEADER_INDEX) &&
      std::wcstoull(lengthText, nullptr, 10) != body.size()) {
    return std::nullopt;
  }
  return body;
}

}  // namespace veltrano::studio
