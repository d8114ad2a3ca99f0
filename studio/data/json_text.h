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

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrano::studio {

void appendJsonDouble(std::string& out, double value);
void appendJsonInteger(std::string& out, std::int64_t value);
void appendJsonString(std::string& out, std::string_view text);
void appendPrettyJson(std::string& out, const nlohmann::ordered_json& value);

std::string prettyJson(const nlohmann::ordered_json& value);

// Writes a document in the layout above straight into a string, without building it in
// memory first; the project file's cursor track can hold hundreds of thousands of events.
// Calls must nest properly: a member of an object is `key` followed by one value.
// The text is appended to `out`, which holds it completely once the writer is gone.
class JsonTextWriter {
 public:
  // Receives the text in pieces, for documents that should not be held whole.
  using Drain = std::function<void(std::string_view)>;

  explicit JsonTextWriter(std::string& out) : _out(out), _size(out.size()) {}
  // Whenever `out` holds `chunkBytes` of text, it is handed to `drain` and `out` starts
  // over; `flush` hands over the rest.
  JsonTextWriter(std::string& out, Drain drain, std::size_t chunkBytes)
      : _out(out), _size(out.size()), _drain(std::move(drain)), _chunkBytes(chunkBytes) {}
  ~JsonTextWriter() { _out.resize(_size); }
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void integer(std::int64_t value);
  void number(double value);
  void boolean(bool value);
  void string(std::string_view value);
  void null();
  void value(const nlohmann::ordered_json& value);
  void flush();

 private:
  struct Level {
    bool isArray;
    bool isEmpty;
  };

  // Room for `bytes` more bytes at the end of the text; the string grows ahead of the
  // text so that the many small pieces are plain stores.
  char* room(std::size_t bytes);
  void put(std::string_view text);
  void beforeValue();
  void newLine(std::size_t depth);

  std::string& _out;
  std::size_t _size;  // bytes of `_out` that hold text; the rest is room
  Drain _drain;
  std::size_t _chunkBytes = 0;
  std::vector<Level> _levels;
};

}  // namespace veltrano::studio
