#pragma once

// The strict JSON reader's value tree. Unlike nlohmann/json it keeps every member of an object,
// duplicates included, in the order written, and it keeps the three kinds of numbers apart
// exactly as they were written, because record readers must refuse "1.0" for an integer and
// must see a key given twice.
//
// Values are plain data: safe to read from several threads, not to change concurrently.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::base::json {

// Every failure of parsing, reading or writing. `message` is the whole text callers show;
// `line` and `column` (1-based, 0 when unknown) locate a parse failure in its input.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const Error&) const = default;
};

// Nesting deeper than this many arrays and objects is refused, so that a hostile document cannot
// exhaust the stack of the recursive readers.
inline constexpr std::size_t kMaxDepth = 128;

struct Member;

class Value {
 public:
  enum class Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(int value) : Value(static_cast<std::int64_t>(value)) {}
  Value(unsigned value) : data_(std::uint64_t{value}) {}
  Value(std::uint64_t value) : data_(value) {}
  // Non-negative values are stored as unsigned, so equal numbers compare equal.
  Value(std::int64_t value);
  Value(double value) : data_(value) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_unsigned() const { return kind() == Kind::kUnsigned; }
  bool is_negative() const { return kind() == Kind::kNegative; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors for the kind the caller has checked.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The first member named `key` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;

  bool operator==(const Member&) const = default;
};

// Parses one JSON text (RFC 8259, UTF-8) strictly: white space is space, tab, LF and CR only,
// nothing may follow the value, strings must be valid UTF-8 without raw control characters or
// unpaired surrogate escapes, numbers have no leading zeros, nesting is at most kMaxDepth.
// An integer is kept as unsigned or negative when it fits 64 bits, else as a float; a number
// with a fraction or exponent is always a float.
[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

// Parses and converts to nlohmann's order-keeping value; a key given twice is refused.
[[nodiscard]] std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text);

// Converts a tree; a key given twice in one object is refused ("duplicate field `x`").
[[nodiscard]] std::expected<nlohmann::ordered_json, Error> to_ordered(const Value& value);
std::expected<nlohmann::json, Error> to_sorted(const Value& value);
Value from_ordered(const nlohmann::ordered_json& value);

// The value as a sorted map sees it: in every object, at any depth, the members in ascending
// byte order of their keys, a key given more than once keeping only its last value. Readers
// whose first failure must not depend on the order the sender wrote the members in read this.
Value with_sorted_members(Value value);

// The description of a found value used in "invalid type: ..." messages: integer `5`,
// floating point `1.5`, string "abc", boolean `true`, null, sequence, map.
std::string describe(const Value& value);

namespace detail {

// Shortest round-trip digits laid out without an exponent, with ".0" added to whole numbers.
std::string format_float_plain(double value);
// A string as Rust's Debug shows it: quoted, with \" \\ \n \r \t \0 and other controls as \u{..}.
std::string debug_quote(std::string_view text);

}  // namespace detail

}  // namespace tarnwick::base::json
