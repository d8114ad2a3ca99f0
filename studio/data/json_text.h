// The JSON text of the project file. The layout is that of a two-space pretty print:
// every member and element on its own line, `"key": value`, "[]" and "{}" for empty
// containers, no newline after the last brace. Doubles are written with the fewest
// digits that read back to the same value and always with a point or an exponent
// (260.0, 0.5, 1e-05), integers without a point. Strings keep every character other
// than the quote, the backslash and control characters as UTF-8; a byte that is not
// part of valid UTF-8 is written as U+FFFD, so the text is always valid UTF-8.
//
// nlohmann::json's own dump() has this layout, but its double formatting sometimes
// prints more digits than needed (0.53619 as 0.5361900000000001), hence this writer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrano::studio {

void appendJsonDouble(std::string& out, double value);
void appendJsonString(std::string& out, std::string_view text);
// Appends `value` laid out as above, its first line starting at the cursor and later
// lines indented by `indent` spaces plus two per level.
void appendPrettyJson(std::string& out, const nlohmann::ordered_json& value, int indent = 0);

std::string prettyJson(const nlohmann::ordered_json& value);

}  // namespace veltrano::studio
