#include "studio/data/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace veltrano::studio {

namespace {

// Below 1e-4 and from 1e15 on, a double is written with an exponent; in between, in
// plain decimal notation.
constexpr int kMinPointPosition = -4;
constexpr int kMaxPointPosition = 15;

void appendExponent(std::string& out, int exponent) {
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) {
    out += '0';
  }
  out += std::to_string(magnitude);
}

void appendIndent(std::string& out, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t validSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;  // nothing past U+10FFFF
    }
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

void appendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // JSON has no spelling for these.
    out += "null";
    return;
  }
  // The shortest round-trip digits come from to_chars; only the notation is ours.
  char buffer[32];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t position = 0;
  if (text[0] == '-') {
    out += '-';
    position = 1;
  }
  const std::size_t exponentAt = text.find('e');
  std::string digits;
  for (std::size_t i = position; i < exponentAt; ++i) {
    if (text[i] != '.') {
      digits += text[i];
    }
  }
  int exponent = 0;
  std::from_chars(text.data() + exponentAt + 1 + (text[exponentAt + 1] == '+' ? 1 : 0),
                  text.data() + text.size(), exponent);
  const int digitCount = static_cast<int>(digits.size());
  // Where the decimal point falls, counted in digits from the first one.
  const int point = exponent + 1;
  if (digitCount <= point && point <= kMaxPointPosition) {
    out += digits;
    out.append(static_cast<std::size_t>(point - digitCount), '0');
    out += ".0";
  } else if (0 < point && point <= kMaxPointPosition) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (kMinPointPosition < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (digitCount > 1) {
      out += '.';
      out.append(digits, 1);
    }
    appendExponent(out, exponent);
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = validSequenceLength(text.substr(i));
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void appendPrettyJson(std::string& out, const nlohmann::ordered_json& value, int indent) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      appendJsonDouble(out, value.get<double>());
      return;
    case Type::string:
      appendJsonString(out, value.get_ref<const std::string&>());
      return;
    case Type::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const nlohmann::ordered_json& element : value) {
        if (!first) {
          out += ",\n";
        }
        first = false;
        appendIndent(out, indent + 2);
        appendPrettyJson(out, element, indent + 2);
      }
      out += '\n';
      appendIndent(out, indent);
      out += ']';
      return;
    }
    case Type::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ",\n";
        }
        first = false;
        appendIndent(out, indent + 2);
        appendJsonString(out, key);
        out += ": ";
        appendPrettyJson(out, member, indent + 2);
      }
      out += '\n';
      appendIndent(out, indent);
      out += '}';
      return;
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  throw std::invalid_argument("value has no JSON text");
}

std::string prettyJson(const nlohmann::ordered_json& value) {
  std::string out;
  appendPrettyJson(out, value);
  return out;
}

}  // namespace veltrano::studio
