/*
 * Parses JSON text into a `Value` tree, converts between that tree and nlohmann
 * `ordered_json`/`json`, and renders values for messages. `Parser` walks the text once with a byte
 * cursor `pos_`, building values recursively. The first failure sets `error_` with a line and
 * column and unwinds through `false` returns. Objects keep every member in written order,
 * duplicates included. Duplicates are rejected only when converting to nlohmann types, and are
 * collapsed (last one wins) by `with_sorted_members`. `describe` and the `detail` helpers produce
 * the text shown in messages.
 */
#include "base/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace tarnwick::base::json {

// Non-negative inputs are stored as `std::uint64_t`, so `Value(std::int64_t{5})` and
// `Value(std::uint64_t{5})` hold the same alternative. The signed alternative only ever carries
// negative numbers.
Value::Value(std::int64_t value) {
  if (value < 0) {
    data_ = value;
  } else {
    data_ = static_cast<std::uint64_t>(value);
  }
}

// Scans members linearly and returns the first member whose key matches, so with repeated keys the
// earliest one is found. Returns null for non-objects and for missing keys.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// Compares the stored variants directly. Because of the normalising constructor, a non-negative
// integer equals the same number built as unsigned.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The whole input must be one value with only whitespace around it. For example, `1 2` fails
  // with "trailing characters", reported at the `2`.
  std::expected<Value, Error> parse_document() {
    skip_whitespace();
    Value value;
    if (!parse_value(value, 0)) return std::unexpected(std::move(error_));
    skip_whitespace();
    if (pos_ != text_.size()) {
      fail("trailing characters");
      return std::unexpected(std::move(error_));
    }
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Callers must check `at_end()` first, because this indexes `text_` without bounds checking.
  char peek() const { return text_[pos_]; }

  // Records the first failure at the current position; always returns false for `return fail()`.
  bool fail(std::string_view message) {
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t stop = std::min(pos_, text_.size());
    for (std::size_t i = 0; i < stop; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = Error{std::string(message), line, column};
    return false;
  }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Only arrays and objects add to `depth`, so a top-level array is parsed at depth 1 and scalars
  // never hit the limit. The dispatch is on the first byte alone, so a leading `n` that is not
  // `null` fails inside `parse_literal`.
  bool parse_value(Value& out, std::size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        return parse_literal("null", Value(nullptr), out);
      case 't':
        return parse_literal("true", Value(true), out);
      case 'f':
        return parse_literal("false", Value(false), out);
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = Value(std::move(text));
        return true;
      }
      case '[':
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail("expected value");
    }
  }

  // Matches `word` byte by byte. A truncated word such as `nu` at end of text reports EOF, while
  // `nux` reports "expected ident". Text after a complete word, such as `nullx`, is left for the
  // caller to reject.
  bool parse_literal(std::string_view word, Value value, Value& out) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      ++pos_;
    }
    out = std::move(value);
    return true;
  }

  // Entered with `pos_` on `[`. After each comma, a `]` is reported as a trailing comma. End of
  // text after a comma falls through to `parse_value`'s EOF error.
  bool parse_array(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    Value::Array items;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      out = Value(std::move(items));
      return true;
    }
    while (true) {
      Value item;
      if (!parse_value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        out = Value(std::move(items));
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  // Entered with `pos_` on `{`. Members are appended in order and repeated keys are all kept. A
  // `}` where a key should follow a comma is reported as "trailing comma" rather than as a bad
  // key.
  bool parse_object(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    Value::Object members;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      out = Value(std::move(members));
      return true;
    }
    while (true) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail(peek() == '}' ? "trailing comma" : "key must be a string");
      Member member;
      if (!parse_string(member.key)) return false;
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      skip_whitespace();
      if (!parse_value(member.value, depth)) return false;
      members.push_back(std::move(member));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        out = Value(std::move(members));
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
    }
  }

  // Reads exactly four hex digits of either case, most significant first. For example, `00e9`
  // gives 0xE9 = 233. A non-hex digit fails with `pos_` left on it.
  bool read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
      out = out * 16 + digit;
      ++pos_;
    }
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
      pos_ += 2;
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      // Only reached with a valid pair, so the result lies in 0x10000..0x10FFFF.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(unit));
    return true;
  }

  // Entered with `pos_` on the opening quote and returns with it just past the closing quote.
  // Unescaped bytes are appended in runs, and escapes are decoded one at a time between runs.
  bool parse_string(std::string& out) {
    ++pos_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    while (true) {
      // Copy the run of plain characters in one go.
      const std::size_t run_start = pos_;
      while (pos_ < text_.size()) {
        const unsigned char c = bytes[pos_];
        // Quote, backslash and raw control bytes end the run. Bytes of 0x80 and above go to
        // `decode_next`, and its failure aborts the string.
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        if (!decode_next(text_, pos_)) return fail("invalid unicode code point");
      }
      out.append(text_.substr(run_start, pos_ - run_start));
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\')
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default:
          // Steps back so the reported column points at the bad escape letter. In `\q`, that is
          // the `q`.
          --pos_;
          return fail("invalid escape");
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Validates the JSON number grammar first: optional minus, no leading zeros (`01` fails), at
  // least one digit after `.` and after the exponent marker. Only then is the text converted.
  // Plain integers that fit become unsigned or negative `Value`s; everything else becomes a
  // double.
  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(peek())) return fail("invalid number");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fail("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    const std::size_t integer_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end() || !is_digit(peek())) {
        return fail(at_end() ? "EOF while parsing a value" : "invalid number");
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) {
        return fail(at_end() ? "EOF while parsing a value" : "invalid number");
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    // The slice drops the sign and stops before any fraction or exponent. Its contents are only
    // used when `is_float` is false.
    const std::string_view digits =
        text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
    if (!is_float) {
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc{}) {
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        // "-0" is not a negative integer; like serde_json it reads as the float -0.0.
        constexpr std::uint64_t kMinMagnitude =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        // The magnitude may reach 2^63, so `-9223372036854775808` still fits. `0 - magnitude`
        // wraps in unsigned arithmetic, and the cast gives the negative value. For example,
        // magnitude 5 becomes 2^64 - 5, which casts to -5. Larger magnitudes, and the overflow
        // error from `from_chars`, fall through to the double path.
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out = Value(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    // Integers outside 64 bits are read as floats, as serde_json does.
    const std::string_view number = text_.substr(start, pos_ - start);
    double value = 0;
    // Parses the full text including sign, fraction and exponent. For example,
    // `18446744073709551616` becomes about 1.8446744073709552e19.
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports both overflow and underflow; only overflow is an error.
      const double rough = std::strtod(std::string(number).c_str(), nullptr);
      // `1e400` is rejected. `1e-400` is finite under `strtod` and becomes a zero with the input's
      // sign.
      if (std::isinf(rough)) {
        // Rewinding puts the error column at the start of the number.
        pos_ = start;
        return fail("number out of range");
      }
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != number.data() + number.size()) {
      pos_ = start;
      return fail("invalid number");
    }
    out = Value(value);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Error error_;
};

// Rebuilds the tree as a nlohmann value of type `Json`, recursing through arrays and objects.
// Unsigned and negative integers keep their distinct nlohmann number types. The first error from
// any nested value is returned unchanged.
template <class Json>
std::expected<Json, Error> convert(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return Json(nullptr);
    case Value::Kind::kBool:
      return Json(value.as_bool());
    case Value::Kind::kUnsigned:
      return Json(value.as_unsigned());
    case Value::Kind::kNegative:
      return Json(value.as_negative());
    case Value::Kind::kFloat:
      return Json(value.as_float());
    case Value::Kind::kString:
      return Json(value.as_string());
    case Value::Kind::kArray: {
      Json out = Json::array();
      for (const Value& item : value.as_array()) {
        auto converted = convert<Json>(item);
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Value::Kind::kObject: {
      Json out = Json::object();
      for (const Member& member : value.as_object()) {
        // Rejects the second occurrence of a key. The error carries only a message, because no
        // text position exists at this stage.
        if (out.contains(member.key)) {
          return std::unexpected(Error{"duplicate field `" + member.key + "`"});
        }
        auto converted = convert<Json>(member.value);
        if (!converted) return converted;
        // With `nlohmann::json`, members end up ordered by key. With `ordered_json`, they keep the
        // order in which they were inserted here.
        out[member.key] = std::move(*converted);
      }
      return out;
    }
  }
  return Json(nullptr);
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) { return Parser(text).parse_document(); }

// Combines parsing with conversion, so duplicate keys fail here even though `parse` accepts them.
std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  return to_ordered(*value);
}

std::expected<nlohmann::ordered_json, Error> to_ordered(const Value& value) {
  return convert<nlohmann::ordered_json>(value);
}

std::expected<nlohmann::json, Error> to_sorted(const Value& value) {
  return convert<nlohmann::json>(value);
}

// Null and any nlohmann types not listed map to null. A non-negative `number_integer` passes
// through the normalising constructor and ends up unsigned.
Value from_ordered(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return Value(value.get<bool>());
    case Type::number_unsigned:
      return Value(value.get<std::uint64_t>());
    case Type::number_integer:
      return Value(value.get<std::int64_t>());
    case Type::number_float:
      return Value(value.get<double>());
    case Type::string:
      return Value(value.get_ref<const std::string&>());
    case Type::array: {
      Value::Array items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(from_ordered(item));
      return Value(std::move(items));
    }
    case Type::object: {
      Value::Object members;
      members.reserve(value.size());
      // `items()` yields members in the `ordered_json` insertion order, and its keys are already
      // unique.
      for (const auto& [key, item] : value.items()) {
        members.push_back(Member{key, from_ordered(item)});
      }
      return Value(std::move(members));
    }
    default:
      return Value(nullptr);
  }
}

// Recursively sorts every object's members by byte-wise key order and collapses repeated keys to
// the last written value. For example, `{"b":1,"a":2,"b":3}` becomes `{"a":2,"b":3}`.
Value with_sorted_members(Value value) {
  if (value.is_array()) {
    for (Value& item : value.as_array()) item = with_sorted_members(std::move(item));
  } else if (value.is_object()) {
    Value::Object& members = value.as_object();
    // A stable sort keeps repeated keys in their written order, so the last of each run wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    Value::Object kept;
    kept.reserve(members.size());
    for (Member& member : members) {
      // Nested values are processed before deduplication, so a value that is later replaced has
      // been recursed into as well.
      member.value = with_sorted_members(std::move(member.value));
      if (!kept.empty() && kept.back().key == member.key) {
        kept.back().value = std::move(member.value);
      } else {
        kept.push_back(std::move(member));
      }
    }
    members = std::move(kept);
  }
  return value;
}

// Produces a short phrase naming the value's kind. Scalars include their value; arrays and objects
// are named only.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kUnsigned:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Value::Kind::kNegative:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case Value::Kind::kFloat:
      return "floating point `" + detail::format_float_plain(value.as_float()) + "`";
    case Value::Kind::kString:
      return "string " + detail::debug_quote(value.as_string());
    case Value::Kind::kArray:
      return "sequence";
    case Value::Kind::kObject:
      return "map";
  }
  return "null";
}

namespace detail {

// Formats a finite double as plain decimal with no exponent, always containing a point. It starts
// from the shortest round-trip scientific form and moves the point. NaN and infinities get fixed
// spellings.
std::string format_float_plain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // `atoi` accepts the explicit sign `to_chars` writes, so `e+02` gives 2 and `e-03` gives -3.
  int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  // digits = d1 d2 d3 ...; the decimal point stands after the first (exponent + 1) digits.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  // For 0.0015 (`1.5e-03`), the digits are `15` and `point` is -2, giving `0.0015`.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    // For 123.45 (`1.2345e+02`), `point` is 3, giving `123.45`.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  char buffer[16];
  while (p < end) {
    const unsigned char c = *p;
    switch (c) {
      case '"':
        out += "\\\"";
        ++p;
        continue;
      case '\\':
        out += "\\\\";
        ++p;
        continue;
      case '\n':
        out += "\\n";
        ++p;
        continue;
      case '\r':
        out += "\\r";
        ++p;
        continue;
      case '\t':
        out += "\\t";
        ++p;
        continue;
      case '\0':
        out += "\\0";
        ++p;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
      out += buffer;
      ++p;
      continue;
    }
    // C1 controls (U+0080..U+009F) are encoded as C2 80..C2 9F.
    if (c == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F) {
      // Prints the code point, not the raw lead byte. The second byte of the pair equals the C1
      // code point.
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", p[1]);
      out += buffer;
      p += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++p;
  }
  out.push_back('"');
  return out;
}

}  // namespace detail

}  // namespace tarnwick::base::json
