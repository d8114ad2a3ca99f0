#include "studio/data/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pelko/utf8.h"

namespace veltrano::studio {

namespace {

// Below 1e-4 and from 1e15 on, a double is written with an exponent; in between, in
// plain decimal notation.
constexpr int kMinPointPosition = -4;
constexpr int kMaxPointPosition = 15;
// The longest double: sign, 17 digits, point, exponent.
constexpr std::size_t kMaxDoubleLength = 32;
constexpr std::size_t kMaxIntegerLength = 24;
// The longest escape, \u00XX, for one byte; U+FFFD takes three bytes for one.
constexpr std::size_t kMaxBytesPerCharacter = 6;

char* copy(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes `value` at `out`, at most kMaxDoubleLength bytes; returns the end.
char* formatDouble(char* out, double value) {
  if (!std::isfinite(value)) {
    return copy(out, "null");  // JSON has no spelling for these
  }
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  char digits[24];
  int digitCount = 0;
  int exponent = 0;
  // Positions are stored with five decimals, and the track holds hundreds of thousands of
  // them. For such a value the five-decimal number itself is the shortest text that reads
  // back to it: below 1e10 it has at most 15 significant digits, and no two decimals of
  // 15 digits or fewer read back to the same double.
  const double scaled = value * 1e5;
  if (value > 0 && scaled < 1e15 && static_cast<double>(std::llround(scaled)) / 1e5 == value) {
    const std::to_chars_result result =
        std::to_chars(digits, digits + sizeof digits, std::llround(scaled));
    digitCount = static_cast<int>(result.ptr - digits);
    exponent = digitCount - 1 - 5;
    while (digits[digitCount - 1] == '0') {
      --digitCount;
    }
  } else {
    // The shortest round-trip digits come from to_chars; only the notation is ours.
    char buffer[kMaxDoubleLength];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const char* cursor = buffer;
    for (; *cursor != 'e'; ++cursor) {
      if (*cursor != '.') {
        digits[digitCount++] = *cursor;
      }
    }
    ++cursor;
    if (*cursor == '+') {
      ++cursor;
    }
    std::from_chars(cursor, result.ptr, exponent);
  }
  const std::string_view all(digits, static_cast<std::size_t>(digitCount));
  // Where the decimal point falls, counted in digits from the first one.
  const int point = exponent + 1;
  if (digitCount <= point && point <= kMaxPointPosition) {
    out = copy(out, all);
    out = std::fill_n(out, point - digitCount, '0');
    return copy(out, ".0");
  }
  if (0 < point && point <= kMaxPointPosition) {
    out = copy(out, all.substr(0, static_cast<std::size_t>(point)));
    *out++ = '.';
    return copy(out, all.substr(static_cast<std::size_t>(point)));
  }
  if (kMinPointPosition < point && point <= 0) {
    out = copy(out, "0.");
    out = std::fill_n(out, -point, '0');
    return copy(out, all);
  }
  *out++ = all[0];
  if (digitCount > 1) {
    *out++ = '.';
    out = copy(out, all.substr(1));
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) {
    *out++ = '0';
  }
  return std::to_chars(out, out + 4, magnitude).ptr;
}

char* formatInteger(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxIntegerLength, value).ptr;
}

// Writes `text` quoted and escaped at `out`, at most 2 + kMaxBytesPerCharacter bytes per
// byte of `text`; returns the end.
char* formatString(char* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = pelko::Utf8SequenceLength(text.substr(i));
      if (length == 0) {
        out = copy(out, "\xEF\xBF\xBD");
        ++i;
      } else {
        out = copy(out, text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out = copy(out, "\\\"");
        break;
      case '\\':
        out = copy(out, "\\\\");
        break;
      case '\b':
        out = copy(out, "\\b");
        break;
      case '\f':
        out = copy(out, "\\f");
        break;
      case '\n':
        out = copy(out, "\\n");
        break;
      case '\r':
        out = copy(out, "\\r");
        break;
      case '\t':
        out = copy(out, "\\t");
        break;
      default:
        if (c < 0x20) {
          out = copy(out, "\\u00");
          *out++ = kHex[c >> 4];
          *out++ = kHex[c & 0xF];
        } else {
          *out++ = static_cast<char>(c);
        }
    }
    ++i;
  }
  *out++ = '"';
  return out;
}

}  // namespace

void appendJsonDouble(std::string& out, double value) {
  char buffer[kMaxDoubleLength];
  out.append(buffer, formatDouble(buffer, value));
}

void appendJsonInteger(std::string& out, std::int64_t value) {
  char buffer[kMaxIntegerLength];
  out.append(buffer, formatInteger(buffer, value));
}

void appendJsonString(std::string& out, std::string_view text) {
  JsonTextWriter(out).string(text);
}

void appendPrettyJson(std::string& out, const nlohmann::ordered_json& value) {
  JsonTextWriter(out).value(value);
}

std::string prettyJson(const nlohmann::ordered_json& value) {
  std::string out;
  appendPrettyJson(out, value);
  return out;
}

void JsonTextWriter::flush() {
  if (_drain && _size > 0) {
    _drain(std::string_view(_out.data(), _size));
    _size = 0;
  }
}

char* JsonTextWriter::room(std::size_t bytes) {
  if (_drain && _size >= _chunkBytes) {
    flush();
  }
  const std::size_t wanted = _size + bytes;
  if (_out.size() < wanted) {
    std::size_t grown = std::max(wanted + 4096, _out.size() * 2);
    if (wanted <= _out.capacity() && grown > _out.capacity()) {
      grown = _out.capacity();  // use up what the caller reserved before reallocating
    }
    _out.resize(grown);
  }
  return _out.data() + _size;
}

void JsonTextWriter::put(std::string_view text) {
  char* end = copy(room(text.size()), text);
  _size = static_cast<std::size_t>(end - _out.data());
}

void JsonTextWriter::newLine(std::size_t depth) {
  char* out = room(1 + 2 * depth);
  *out++ = '\n';
  out = std::fill_n(out, 2 * depth, ' ');
  _size = static_cast<std::size_t>(out - _out.data());
}

void JsonTextWriter::beforeValue() {
  if (_levels.empty() || !_levels.back().isArray) {
    return;  // the document itself, or a member whose key has been written
  }
  if (!_levels.back().isEmpty) {
    put(",");
  }
  _levels.back().isEmpty = false;
  newLine(_levels.size());
}

void JsonTextWriter::key(std::string_view name) {
  if (!_levels.back().isEmpty) {
    put(",");
  }
  _levels.back().isEmpty = false;
  newLine(_levels.size());
  char* out = formatString(room(4 + name.size() * kMaxBytesPerCharacter), name);
  out = copy(out, ": ");
  _size = static_cast<std::size_t>(out - _out.data());
}

void JsonTextWriter::beginObject() {
  beforeValue();
  put("{");
  _levels.push_back({false, true});
}

void JsonTextWriter::beginArray() {
  beforeValue();
  put("[");
  _levels.push_back({true, true});
}

void JsonTextWriter::endObject() {
  const bool wasEmpty = _levels.back().isEmpty;
  _levels.pop_back();
  if (!wasEmpty) {
    newLine(_levels.size());
  }
  put("}");
}

void JsonTextWriter::endArray() {
  const bool wasEmpty = _levels.back().isEmpty;
  _levels.pop_back();
  if (!wasEmpty) {
    newLine(_levels.size());
  }
  put("]");
}

void JsonTextWriter::integer(std::int64_t value) {
  beforeValue();
  _size = static_cast<std::size_t>(formatInteger(room(kMaxIntegerLength), value) - _out.data());
}

void JsonTextWriter::number(double value) {
  beforeValue();
  _size = static_cast<std::size_t>(formatDouble(room(kMaxDoubleLength), value) - _out.data());
}

void JsonTextWriter::boolean(bool value) {
  beforeValue();
  put(value ? "true" : "false");
}

void JsonTextWriter::string(std::string_view value) {
  beforeValue();
  char* out = formatString(room(2 + value.size() * kMaxBytesPerCharacter), value);
  _size = static_cast<std::size_t>(out - _out.data());
}

void JsonTextWriter::null() {
  beforeValue();
  put("null");
}

void JsonTextWriter::value(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null:
      null();
      return;
    case Type::boolean:
      boolean(value.get<bool>());
      return;
    case Type::number_integer:
      integer(value.get<std::int64_t>());
      return;
    case Type::number_unsigned: {
      beforeValue();
      char* out = room(kMaxIntegerLength);
      _size = static_cast<std::size_t>(
          std::to_chars(out, out + kMaxIntegerLength, value.get<std::uint64_t>()).ptr -
          _out.data());
      return;
    }
    case Type::number_float:
      number(value.get<double>());
      return;
    case Type::string:
      string(value.get_ref<const std::string&>());
      return;
    case Type::array:
      beginArray();
      for (const nlohmann::ordered_json& element : value) {
        this->value(element);
      }
      endArray();
      return;
    case Type::object:
      beginObject();
      for (auto member = value.begin(); member != value.end(); ++member) {
        key(member.key());
        this->value(member.value());
      }
      endObject();
      return;
    case Type::binary:
    case Type::discarded:
      break;
  }
  throw std::invalid_argument("value has no JSON text");
}

}  // namespace veltrano::studio
