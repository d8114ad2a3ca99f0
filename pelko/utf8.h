// UTF-8 rules shared by everything that sends or stores text: the channel's codec, the
// host's texts and paths, the UI module's files. Well-formed means what the Unicode
// standard means: no stray or missing continuation bytes, no overlong forms, no UTF-16
// surrogate code points, nothing above U+10FFFF.
//
// A library of its own with no dependencies, so that the capture core can use it without
// depending on the channel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelko {

// Length (1 to 4) of the well-formed sequence at the start of `text`; 0 when `text` is
// empty or does not start with one.
size_t Utf8SequenceLength(std::string_view text);

bool IsValidUtf8(std::string_view text);

// `text` with every ill-formed part replaced by U+FFFD: one replacement per maximal
// subpart (the longest start of a sequence that could still have become well-formed, or
// else a single byte), as the Unicode standard recommends. Well-formed text comes back
// unchanged.
std::string ToValidUtf8(std::string_view text);

// The longest start of `text` of at most `maxBytes` bytes that does not end inside a
// character: a character that would be cut is left out whole. Judged from the bytes
// around the cut, so pass at least one byte more than `maxBytes` when there are more; text
// that is not UTF-8 at the cut is cut at `maxBytes`.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// `text` with A-Z lower-cased and every other byte kept, so no UTF-8 character is ever
// altered: for what compares without case in ASCII only (URL schemes and hosts, file
// endings, Windows device names).
std::string LowerAscii(std::string_view text);

}  // namespace pelko
