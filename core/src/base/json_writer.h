#pragma once

// The one JSON writer behind every document, settings file, command result and event payload.
// Strings escape only the quotation mark, the reverse solidus and U+0000..U+001F (\b \f \n \r \t
// short, the rest as lower-case \u00xx); everything else, U+007F and "/" included, stays raw UTF-8.
//
// A Writer belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"

namespace tarnwick::base::json {

enum class Style {
  kCompact,  // no white space at all
  kPretty,   // two-space indentation, ": " after keys, no trailing newline
};

class Writer {
 public:
  explicit Writer(Style style = Style::kCompact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the key of the next value.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // Shortest round-trip digits; a whole number keeps ".0"; NaN and infinities become null.
  void floating(double value);
  void string(std::string_view text);
  // A value this class already wrote in the compact style, copied as it stands: the caller
  // vouches for the text, which is not checked again.
  void written_value(std::string_view json_text);
  // Room for `bytes` more of output, so that a large document grows its buffer once.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  // Refuses the output: finish() then answers `message`. The first failure wins.
  void fail(std::string message);

  // The text written, or the first failure (a string that is not valid UTF-8, for example).
  [[nodiscard]] std::expected<std::string, Error> finish() &&;

 private:
  void before_value();
  void newline_and_indent();

  struct Level {
    bool is_object = false;
    bool empty = true;
  };

  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::string error_;
};

// Appends `text` as a JSON string literal, quotes included.
void append_escaped(std::string& out, std::string_view text);

// Writes nlohmann values (member order as stored: ordered_json keeps insertion order, json sorts).
void write_value(Writer& writer, const nlohmann::ordered_json& value);
void write_value(Writer& writer, const nlohmann::json& value);
// Writes a tree as it is, duplicate keys included.
void write_value(Writer& writer, const Value& value);

}  // namespace tarnwick::base::json
