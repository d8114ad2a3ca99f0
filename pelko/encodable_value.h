// The values that travel over a channel: null, bool, int32, int64, double, UTF-8 string,
// list and string-keyed map. The two integer widths stay distinct on the wire, because the
// UI sends integers that fit in 32 bits as int32 and the host must tell them apart from
// doubles and accept both widths.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelko {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue, std::less<>>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                      EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Without this a string literal would pick the bool alternative.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(*this);
  }
  template <class T>
  const T& As() const {
    return std::get<T>(*this);
  }
  template <class T>
  T& As() {
    return std::get<T>(*this);
  }

  // The map entry under `key` when this is a map that has one, else nullptr.
  const EncodableValue* Find(std::string_view key) const {
    const auto* map = std::get_if<EncodableMap>(this);
    if (map == nullptr) return nullptr;
    const auto found = map->find(key);
    return found == map->end() ? nullptr : &found->second;
  }

  // An int32 widened to 64 bits or an int64; nothing for any other kind.
  std::optional<int64_t> AsInteger() const {
    if (const auto* narrow = std::get_if<int32_t>(this)) return *narrow;
    if (const auto* wide = std::get_if<int64_t>(this)) return *wide;
    return std::nullopt;
  }

  const EncodableVariant& Variant() const { return *this; }

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return a.Variant() == b.Variant();
  }
};

}  // namespace pelko
