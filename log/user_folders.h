// The user's documents folder, where recordings and the log go. On Windows it is
// USERPROFILE\Documents. On Linux it is the folder the desktop names as the documents folder
// in xdg-user-dirs' file ($XDG_CONFIG_HOME/user-dirs.dirs, by default
// ~/.config/user-dirs.dirs): a Chinese desktop's ~/文档, or a folder the user chose. Only
// without such a name (no file, no line, a line that is not of the file's form, or one that
// names the home folder itself, which is how a desktop turns a folder off) is it
// ~/Documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace veltrano::logging {

// The documents folder named by `userDirs` (the text of user-dirs.dirs, or none when there is
// no such file), else by `environmentValue` (XDG_DOCUMENTS_DIR from the environment, or
// null), else home/Documents. The file's line is `XDG_DOCUMENTS_DIR="$HOME/…"` or
// `XDG_DOCUMENTS_DIR="/…"`, with `\` escaping the next character; the last such line counts.
std::filesystem::path DocumentsFolderFrom(const std::filesystem::path& home,
                                          std::optional<std::string_view> userDirs,
                                          const char* environmentValue);

#ifndef _WIN32
// DocumentsFolderFrom for the user running the program: HOME, the file under
// XDG_CONFIG_HOME (or ~/.config), XDG_DOCUMENTS_DIR. None when HOME is unset or empty.
std::optional<std::filesystem::path> UserDocumentsFolder();
#endif

}  // namespace veltrano::logging
