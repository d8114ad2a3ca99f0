#include "pelko/utf8.h"

namespace pelko {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Sequence {
  size_t length;  // well-formed: the whole sequence; else the maximal subpart, at least 1
  bool wellFormed;
};

// The sequence at the start of a non-empty `text`. The byte ranges are those of the
// standard's table of well-formed sequences: the second byte's range depends on the lead
// byte (E0 and F0 exclude overlong forms, ED the surrogates, F4 what lies past U+10FFFF),
// every later byte is 80..BF.
Sequence ReadSequence(std::string_view text) {
  const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {1, true};
  }
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {1, false};  // a continuation byte without a lead, or a byte UTF-8 never uses
  }
  for (size_t index = 1; index < length; ++index) {
    if (index == text.size()) {
      return {index, false};  // the text ends inside the sequence
    }
    const unsigned char next = byte(index);
    if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) {
      return {index, false};
    }
  }
  return {length, true};
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const Sequence sequence = ReadSequence(text);
  return sequence.wellFormed ? sequence.length : 0;
}

bool IsValidUtf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    if (static_cast<unsigned char>(text[index]) < 0x80) {
      ++index;
      continue;
    }
    const Sequence sequence = ReadSequence(text.substr(index));
    if (!sequence.wellFormed) {
      return false;
    }
    index += sequence.length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) {
    return std::string(text);
  }
  std::string result;
  result.reserve(text.size() + 8);
  size_t index = 0;
  while (index < text.size()) {
    const Sequence sequence = ReadSequence(text.substr(index));
    if (sequence.wellFormed) {
      result.append(text.substr(index, sequence.length));
    } else {
      result.append(kReplacementCharacter);
    }
    index += sequence.length;
  }
  return result;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return text;
  }
  // A byte at the cut that continues a character: step back to that character's lead
  // byte, at most three bytes away.
  size_t start = maxBytes;
  while (start > 0 && maxBytes - start < 3 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (start < maxBytes && start + Utf8SequenceLength(text.substr(start)) > maxBytes) {
    return text.substr(0, start);
  }
  return text.substr(0, maxBytes);
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

}  // namespace pelko
