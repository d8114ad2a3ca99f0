/*
 * Percent-encodes and decodes text byte by byte, with no notion of UTF-8. The two encoders differ
 * only in which bytes they keep and in turning a space into "+". The two decoders differ in how a
 * broken escape is treated: one fails the whole text, the other keeps the escape as written.
 * queryParameter splits a raw query on "&" and "=" and compares the decoded key, so an encoded key
 * matches its plain name.
 */
#include "studio/server/uri_encoding.h"

namespace veltrano::studio {

namespace {

// Upper-case digits, indexed by nibble in appendEscaped: a space, 0x20, becomes "%20".
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Accepts hex digits of either case, so 'c' and 'C' both give 12; -1 for anything else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

// The byte of the escape at text[i] ("%XX"), or -1 when there is none.
int escapedByteAt(std::string_view text, std::size_t i) {
  // Two more characters must follow the '%': for "%4" at the end of the text, i + 2 equals the
  // size and the escape is refused.
  if (text[i] != '%' || i + 2 >= text.size()) {
    return -1;
  }
  const int high = hexValue(text[i + 1]);
  const int low = hexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::string encodeUriComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlphanumeric(c) || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string encodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlphanumeric(c) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int byte = escapedByteAt(text, i);
    if (byte < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(byte);
    // Together with the loop's ++i, this steps past all three characters of the escape.
    i += 2;
  }
  return out;
}

std::string decodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' that starts no valid escape gets -1 here and falls to the else branch, which copies it
    // unchanged: "100%" stays "100%".
    const int byte = text[i] == '%' ? escapedByteAt(text, i) : -1;
    if (byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Keeps what follows this pair; an empty view ends the loop once the last pair is taken.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    if (decodeQueryComponent(key) == name) {
      // A key with no '=' (asking for "flag" in "a&flag&b=2") gives an empty value, not none; only
      // the first matching pair counts.
      return equals == std::string_view::npos ? std::string()
                                              : decodeQueryComponent(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

}  // namespace veltrano::studio
