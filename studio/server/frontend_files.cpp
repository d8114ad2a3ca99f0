/*
 * Finds the folder of the editor's built static files, names the content type each file is served
 * with, and builds the page shown when no such folder exists. frontendDistCandidates lists folders
 * from the executable's folder and the current folder, and resolveFrontendDistDir takes the first
 * one that holds "index.html". The argument-free overload feeds it the running executable's real
 * folder and the current folder. fallbackPageHtml builds a link to the online studio and escapes
 * it before placing it in the page.
 */
#include "studio/server/frontend_files.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "pelko/utf8.h"
#include "studio/server/uri_encoding.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltrano::studio {

namespace {

// Empty on any failure, and frontendDistCandidates then skips every candidate based on the
// executable's folder.
std::filesystem::path runningExecutableDir() {
  std::error_code error;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD size =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return {};
    // A result equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, 1040, ...) and the call is retried.
    if (size < buffer.size()) {
      buffer.resize(size);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // canonical resolves links, so the parent taken below is the folder that really holds the
  // executable.
  const std::filesystem::path exe = std::filesystem::canonical(buffer, error);
#else
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
#endif
  return error ? std::filesystem::path() : exe.parent_path();
}

// Covers the five characters that matter inside a double-quoted attribute, so "a&b" becomes
// "a&amp;b", which the browser decodes back to "a&b" in the href.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> frontendDistCandidates(const std::filesystem::path& exeDir,
                                                          const std::filesystem::path& cwd) {
  // The base itself plus up to seven ancestors; the loop ends sooner when it reaches the root.
  constexpr int kFoldersPerBase = 8;
  std::vector<std::filesystem::path> candidates;
  if (!exeDir.empty()) {
    candidates.push_back(exeDir / "studio_dist");
    candidates.push_back(exeDir / "data" / "studio_dist");
  }
  // The current folder is tried before the executable's folder. Because the first match wins, a
  // build found from where the program was started takes precedence.
  for (const std::filesystem::path& base : {cwd, exeDir}) {
    if (base.empty()) continue;
    std::filesystem::path folder = base;
    for (int i = 0; i < kFoldersPerBase; ++i) {
      candidates.push_back(folder / "frontend" / "dist");
      const std::filesystem::path parent = folder.parent_path();
      // parent_path of a root returns the root itself, which is how the top is detected.
      if (parent == folder) break;  // the root has been tried
      folder = parent;
    }
  }
  return candidates;
}

std::optional<std::filesystem::path> resolveFrontendDistDir(
    const std::vector<std::filesystem::path>& candidates) {
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    // An error such as no permission counts as the file being absent, and the search moves on to
    // the next candidate.
    if (std::filesystem::is_regular_file(candidate / "index.html", error)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolveFrontendDistDir() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  // A current folder that cannot be read becomes empty, so frontendDistCandidates skips it as a
  // base.
  if (error) cwd.clear();
  return resolveFrontendDistDir(frontendDistCandidates(runningExecutableDir(), cwd));
}

std::string mimeForPath(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".mjs", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".wasm", "application/wasm"},
  }};
  const std::string lower = pelko::LowerAscii(path);
  // Any ending not in the table falls through to octet-stream; for example, "logo.JPG" is lowered
  // but still gets "application/octet-stream".
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string fallbackPageHtml(std::string_view webStudioUrl, std::string_view sessionUrl) {
  std::string link(webStudioUrl);
  if (sessionUrl.empty()) {
    link += "/studio";
  } else {
    link += "/studio?embedded=1&sessionUrl=";
    link += encodeUriComponent(sessionUrl);
  }
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"zh-CN\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Veltrano Studio</title>\n"
      "<style>\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#090c12;color:#e5e7eb;font-family:system-ui,\"Microsoft YaHei\",sans-serif}\n"
      ".card{max-width:560px;margin:24px;padding:32px;border-radius:16px;background:#151a24;"
      "border:1px solid #262d3b;box-shadow:0 20px 60px rgba(0,0,0,.45)}\n"
      "h1{margin:0 0 16px;font-size:20px}\n"
      "p{margin:0 0 14px;line-height:1.7;color:#b8c0cc}\n"
      "code{padding:1px 6px;border-radius:4px;background:#0b0f16;color:#a5b4fc}\n"
      ".button{display:inline-block;margin-top:8px;padding:10px 18px;border-radius:10px;"
      "background:#6366f1;color:#fff;text-decoration:none;font-weight:600}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<main class=\"card\">\n"
      "<h1>未找到本地编辑器静态资源（studio_dist）</h1>\n"
      "<p>当前安装包或运行目录缺少内置前端产物 <code>studio_dist</code> （开发模式下也可在 "
      "<code>frontend</code> 目录运行 <code>npm run build</code> ）。</p>\n"
      "<p>你可以重新下载最新版客户端，或直接通过在线精修工作台加载本次本地录制文件：</p>\n"
      "<a class=\"button\" href=\"";
  page += htmlEscape(link);
  page +=
      "\">使用在线精修工作台打开</a>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  return page;
}

}  // namespace veltrano::studio
