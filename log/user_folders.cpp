#include "log/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace veltrano::logging {

namespace {

constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";

// The folder one value names: "$HOME/…" or an absolute path, quotes and escapes already
// removed. None for anything else (a relative path, another variable).
std::optional<std::filesystem::path> FolderOf(const std::filesystem::path& home,
                                              std::string_view value) {
  if (value == "$HOME") {
    return home;
  }
  if (value.starts_with("$HOME/")) {
    return home / std::filesystem::path(value.substr(6));
  }
  if (value.starts_with("/")) {
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

// The value of a line `XDG_DOCUMENTS_DIR="…"`, unescaped; none for any other line.
std::optional<std::string> QuotedValue(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  line.remove_prefix(start);
  if (!line.starts_with(kKey)) {
    return std::nullopt;
  }
  line.remove_prefix(kKey.size());
  if (!line.starts_with("=\"")) {
    return std::nullopt;
  }
  line.remove_prefix(2);
  std::string value;
  for (size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\\' && at + 1 < line.size()) {
      value.push_back(line[++at]);
    } else if (c == '"') {
      // Only blanks or a comment may follow the closing quote.
      const std::string_view rest = line.substr(at + 1);
      const size_t more = rest.find_first_not_of(" \t\r");
      if (more != std::string_view::npos && rest[more] != '#') {
        return std::nullopt;
      }
      return value;
    } else {
      value.push_back(c);
    }
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::filesystem::path DocumentsFolderFrom(const std::filesystem::path& home,
                                          std::optional<std::string_view> userDirs,
                                          const char* environmentValue) {
  std::optional<std::filesystem::path> named;
  if (userDirs) {
    std::string_view text = *userDirs;
    while (!text.empty()) {
      const size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (const std::optional<std::string> value = QuotedValue(line)) {
        named = FolderOf(home, *value);
      }
    }
  }
  if (!named && environmentValue != nullptr && *environmentValue != '\0') {
    const std::string_view value(environmentValue);
    named = value.starts_with("/") ? std::optional(std::filesystem::path(value)) : std::nullopt;
  }
  // The home folder itself is how a desktop says "no documents folder".
  if (!named || (*named / "").lexically_normal() == (home / "").lexically_normal()) {
    return home / "Documents";
  }
  return *named;
}

#ifndef _WIN32
std::optional<std::filesystem::path> UserDocumentsFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
  const std::filesystem::path config = configHome != nullptr && configHome[0] == '/'
                                           ? std::filesystem::path(configHome)
                                           : std::filesystem::path(home) / ".config";
  std::optional<std::string> userDirs;
  std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    userDirs = text.str();
  }
  return DocumentsFolderFrom(home, userDirs, std::getenv("XDG_DOCUMENTS_DIR"));
}
#endif

}  // namespace veltrano::logging
