// Text conversions of the host. Texts cross the command channel as UTF-8; paths are native
// (UTF-16 on Windows, bytes on Linux). A text that cannot be converted becomes empty, so a
// damaged name is refused where it is used instead of silently naming another file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano::capture {

// The path named by UTF-8 text; empty when the text is not valid UTF-8.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// The path as UTF-8 text; empty when the path's name cannot be expressed in UTF-8.
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace veltrano::capture
