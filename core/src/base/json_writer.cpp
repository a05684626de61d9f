/*
 * Serializes JSON one event at a time: callers open and close objects and arrays, give a key
 * before each member and write scalars in between, while the Writer adds commas and, in the pretty
 * style, newlines and indentation, from a stack of open levels. write_value walks a Value tree or
 * an nlohmann value and drives those calls. Invalid UTF-8 or a value with no JSON form does not
 * stop writing; it records a first failure that finish() returns instead of the text.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace tarnwick::base::json {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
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
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, run_start, text.size() - run_start);
  out.push_back('"');
}

void Writer::newline_and_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

// Right after key() nothing is added, because key() already placed the member's comma and
// indentation through its own call to string(). At top level nothing is added; inside a container
// a comma precedes every element but the first, tracked by the level's empty flag.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (style_ == Style::kPretty) newline_and_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back(Level{true, true});
}

// The level is popped before indenting, so the closing brace lines up with the parent's members;
// an empty object stays {} on one line in both styles.
void Writer::end_object() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::kPretty && !empty) newline_and_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back(Level{false, true});
}

void Writer::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::kPretty && !empty) newline_and_indent();
  out_.push_back(']');
}

// The name goes through string(), so it gets the separator and UTF-8 check of any value;
// after_key_ then keeps the member's value from adding a second one. Compact output reads
// {"a":1,"b":2}.
void Writer::key(std::string_view name) {
  string(name);
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
}

void Writer::written_value(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

// to_chars gives the shortest text that reads back to the same double; text with neither '.' nor
// 'e' would read back as an integer, so ".0" is added: 2.0 gives 2.0, while 1e20 stays 1e+20.
void Writer::floating(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out_ += text;
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::string(std::string_view text) {
  before_value();
  // The bytes are still written, so the output keeps its shape, but finish() will return the
  // failure.
  if (!is_valid_utf8(text)) fail("string is not valid UTF-8");
  append_escaped(out_, text);
}

void Writer::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

// Consumes the Writer; a failure comes back with line and column left at 0.
std::expected<std::string, Error> Writer::finish() && {
  if (!error_.empty()) return std::unexpected(Error{std::move(error_)});
  return std::move(out_);
}

namespace {

template <class Json>
void write_nlohmann(Writer& writer, const Json& value) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::null:
      writer.null();
      return;
    case Type::boolean:
      writer.boolean(value.template get<bool>());
      return;
    case Type::number_unsigned:
      writer.unsigned_integer(value.template get<std::uint64_t>());
      return;
    case Type::number_integer:
      writer.signed_integer(value.template get<std::int64_t>());
      return;
    case Type::number_float:
      writer.floating(value.template get<double>());
      return;
    case Type::string:
      writer.string(value.template get_ref<const std::string&>());
      return;
    case Type::array:
      writer.begin_array();
      for (const auto& item : value) write_nlohmann(writer, item);
      writer.end_array();
      return;
    case Type::object:
      writer.begin_object();
      // items() yields members in stored order: insertion order for ordered_json, key order for
      // json.
      for (const auto& [key, item] : value.items()) {
        writer.key(key);
        write_nlohmann(writer, item);
      }
      writer.end_object();
      return;
    case Type::binary:
    case Type::discarded:
      // Null is still written, so the enclosing container keeps its commas and brackets balanced.
      writer.fail("value has no JSON form");
      writer.null();
      return;
  }
}

}  // namespace

void write_value(Writer& writer, const nlohmann::ordered_json& value) {
  write_nlohmann(writer, value);
}

void write_value(Writer& writer, const nlohmann::json& value) { write_nlohmann(writer, value); }

void write_value(Writer& writer, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      writer.null();
      return;
    case Value::Kind::kBool:
      writer.boolean(value.as_bool());
      return;
    case Value::Kind::kUnsigned:
      writer.unsigned_integer(value.as_unsigned());
      return;
    case Value::Kind::kNegative:
      writer.signed_integer(value.as_negative());
      return;
    case Value::Kind::kFloat:
      writer.floating(value.as_float());
      return;
    case Value::Kind::kString:
      writer.string(value.as_string());
      return;
    case Value::Kind::kArray:
      writer.begin_array();
      for (const Value& item : value.as_array()) write_value(writer, item);
      writer.end_array();
      return;
    case Value::Kind::kObject:
      writer.begin_object();
      for (const Member& member : value.as_object()) {
        writer.key(member.key);
        write_value(writer, member.value);
      }
      writer.end_object();
      return;
  }
}

}  // namespace tarnwick::base::json
