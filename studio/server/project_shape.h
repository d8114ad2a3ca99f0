// Whether a text sent by the editor may become a session's project file.
//
// The text must be UTF-8 JSON in the project file's shape: every key the program writes,
// with the type it writes it with (integers without a fraction), and within the bounds
// the editor needs to open it again (a positive frame size, a frame rate of 1 to 240,
// positions from 0 to 1, zoom segments that end after they start and never zoom out,
// a spring that can move unless the cursor is drawn as recorded (and, when the editor has
// set them, a cursor look it draws, with a stored picture and a hot spot on it), a style the editor can
// draw (a known backdrop kind, shape and shadow, with the colour of a solid backdrop and
// the stored picture of a picture backdrop, both added by the editor), and when the editor has
// added them: a kept span ("trim") inside the recording, deleted spans ("cuts") and spans
// played at another speed ("speeds", a factor of 0.25 to 4) in time order without overlap,
// split instants ("splits") inside it in order, and something left to play). Keys the program does
// not know are allowed; an object that names a key twice is not, since readers disagree
// about which of the two counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::studio {

// None when `text` is a project file; otherwise what is wrong with it, naming the first
// offending place ("zoomSegments[2].scale: below 1").
std::optional<std::string> projectShapeError(std::string_view text);

}  // namespace veltrano::studio
