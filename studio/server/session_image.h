// Pictures the user picks in the editor (a backdrop, a pointer), kept in the session folder
// beside the project file that names them.
//
// What a picture is, is read from its first bytes, never from the name it had on the
// user's disk: only PNG, JPEG and WebP are taken, the formats every browser decodes. It is
// stored under a name made from its content ("image-" and 16 hexadecimal digits, then the
// format's extension), so the same picture picked twice is one file, and a name the
// server is asked for can be checked against that shape before it comes near the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::studio {

enum class ImageFormat { png, jpeg, webp };

// The format of a picture's bytes; none when they start like none of the three.
std::optional<ImageFormat> imageFormatOf(std::string_view bytes);

// The name a picture of `bytes` in `format` is stored under.
std::string sessionImageName(std::string_view bytes, ImageFormat format);

// Whether `name` has the shape of a stored picture's name, and so names a file directly
// in the session folder (no folder part, nothing but lowercase letters, digits, '-', '.').
bool isSessionImageName(std::string_view name);

// The Content-Type of a stored picture, by its name's extension.
std::string_view sessionImageContentType(std::string_view name);

// A session's poster: one small picture of the recording, made by the studio's page for the
// session list and kept beside the video. It has a fixed name per format, and only the two
// formats a page can encode small (WebP, JPEG where the engine cannot encode WebP) are taken.
// The file name a poster of `format` is stored under; none for a format posters never have.
std::optional<std::string_view> posterFileName(ImageFormat format);
// Every name a poster may have, in the order they are looked for.
inline constexpr std::string_view kPosterFileNames[] = {"poster.webp", "poster.jpg"};

}  // namespace veltrano::studio
