// Paths cross the UI module as UTF-8 text (channel values, JSON, URLs). These turn such
// text into native paths and back without going through the system's narrow code page,
// which on Windows is not UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano::studio {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace veltrano::studio
