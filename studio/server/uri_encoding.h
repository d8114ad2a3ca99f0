// Percent-encoding as browsers do it for URI components and query values, and the
// decoding the studio server applies to path segments, query values and headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::studio {

// Keeps A-Z, a-z, 0-9 and - _ . ! ~ * ' ( ); every other byte becomes %XX (upper-case hex).
std::string encodeUriComponent(std::string_view text);

// A query value: keeps A-Z, a-z, 0-9 and - _ . ~, turns a space into "+", and every other
// byte into %XX.
std::string encodeQueryComponent(std::string_view text);

// Turns every %XX into its byte; none when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// A query value as browsers read it: "+" is a space, and a "%" that starts no valid escape
// stays as it is.
std::string decodeQueryComponent(std::string_view text);

// The decoded value of the first `name=` pair of a raw query (the part after "?"); none
// when the query has no such key.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

}  // namespace veltrano::studio
