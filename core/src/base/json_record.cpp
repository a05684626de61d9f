/*
 * Holds the out-of-line parts of the JSON record tables: the serde-worded error messages, the
 * codecs for strings, booleans, UUIDs, doubles and whole JSON trees, the integer range checks
 * shared by every width, and the type-erased record reader and writer. RecordShape::read picks the
 * object or array form; read_object walks the members once against the field table, then fills or
 * refuses each field not seen; read_array reads fields by position. Fields reach their members
 * only through FieldEntry function pointers, so `out` must point to the record type the table was
 * built for.
 */
#include "base/json_record.h"

#include <nlohmann/json.hpp>

namespace tarnwick::base::json {

namespace {

// Names in grave accents the way serde lists them: `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string> names) {
  // Example: {"a", "b", "c"} gives "one of `a`, `b`, `c`". The two callers below handle an empty
  // list themselves before calling.
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

}  // namespace

namespace errors {

Error invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_described(describe(found), expected);
}

Error invalid_type_described(std::string_view found, std::string_view expected) {
  return Error{"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) {
  return Error{"missing field `" + std::string(key) + "`"};
}

Error duplicate_field(std::string_view key) {
  return Error{"duplicate field `" + std::string(key) + "`"};
}

Error unknown_field(std::string_view key, std::span<const std::string> expected) {
  std::string message = "unknown field `" + std::string(key) + "`, ";
  // With keys {"x", "y"} an unknown "z" reads: unknown field `z`, expected `x` or `y`.
  message += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
  return Error{std::move(message)};
}

Error unknown_variant(std::string_view name, std::span<const std::string> expected) {
  std::string message = "unknown variant `" + std::string(name) + "`, ";
  message += expected.empty() ? "there are no variants" : "expected " + one_of(expected);
  return Error{std::move(message)};
}

}  // namespace errors

std::expected<std::string, Error> Codec<std::string>::read(const Value& value) {
  if (!value.is_string()) return std::unexpected(errors::invalid_type(value, "a string"));
  return value.as_string();
}

std::expected<bool, Error> Codec<bool>::read(const Value& value) {
  if (!value.is_bool()) return std::unexpected(errors::invalid_type(value, "a boolean"));
  return value.as_bool();
}

std::expected<Uuid, Error> Codec<Uuid>::read(const Value& value) {
  if (!value.is_string()) {
    return std::unexpected(errors::invalid_type(value, "a formatted UUID string"));
  }
  auto parsed = parse_uuid(value.as_string());
  if (!parsed)
    return std::unexpected(Error{"UUID parsing failed: " + base::describe(parsed.error())});
  return *parsed;
}

std::expected<double, Error> Codec<double>::read(const Value& value) {
  // Integers are accepted too and widened; an unsigned value above 2^53 may lose low digits in the
  // conversion to double.
  switch (value.kind()) {
    case Value::Kind::kUnsigned:
      return static_cast<double>(value.as_unsigned());
    case Value::Kind::kNegative:
      return static_cast<double>(value.as_negative());
    case Value::Kind::kFloat:
      return value.as_float();
    default:
      return std::unexpected(errors::invalid_type(value, "f64"));
  }
}

std::expected<nlohmann::json, Error> Codec<nlohmann::json>::read(const Value& value) {
  return to_sorted(value);
}

std::expected<nlohmann::ordered_json, Error> Codec<nlohmann::ordered_json>::read(
    const Value& value) {
  return to_ordered(value);
}

namespace detail {

std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max,
                                                  std::string_view name) {
  // A negative number has the right type but is out of range, so it gets "invalid value" like a
  // too-large one; anything else, a float included, is "invalid type". For u8: 300 and -1 are
  // invalid values, 1.5 an invalid type.
  if (value.is_unsigned()) {
    if (value.as_unsigned() > max) return std::unexpected(errors::invalid_value(value, name));
    return value.as_unsigned();
  }
  if (value.is_negative()) return std::unexpected(errors::invalid_value(value, name));
  return std::unexpected(errors::invalid_type(value, name));
}

std::expected<std::int64_t, Error> read_signed(const Value& value, std::int64_t min,
                                               std::int64_t max, std::string_view name) {
  // Non-negative numbers arrive as unsigned and negative ones as negative, so each kind is checked
  // against one bound: for i32, 2147483648 fails the max test and -2147483649 the min test.
  if (value.is_unsigned()) {
    if (value.as_unsigned() > static_cast<std::uint64_t>(max)) {
      return std::unexpected(errors::invalid_value(value, name));
    }
    return static_cast<std::int64_t>(value.as_unsigned());
  }
  if (value.is_negative()) {
    if (value.as_negative() < min) return std::unexpected(errors::invalid_value(value, name));
    return value.as_negative();
  }
  return std::unexpected(errors::invalid_type(value, name));
}

std::string with_elements(std::string_view expected, std::size_t count) {
  // ("struct Drive", 3) gives "struct Drive with 3 elements"; a count of 1 takes the singular.
  return std::string(expected) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::expected<void, Error> RecordShape::read(const Value& value, void* out,
                                             std::string_view expected) const {
  if (value.is_object()) return read_object(value.as_object(), out, std::nullopt);
  if (value.is_array() && array_form) {
    // A record read on its own refuses surplus array values with serde's "fewer elements in array"
    // wording.
    return read_array(value.as_array(), out, expected, Surplus::kFewerInArray);
  }
  return std::unexpected(errors::invalid_type(value, expected));
}

std::expected<void, Error> RecordShape::read_object(
    const Value::Object& members, void* out, std::optional<std::string_view> skip_key) const {
  // One flag per field in table order, so the check after the walk names the first absent required
  // field in table order, not in document order.
  std::vector<bool> seen(fields.size(), false);
  for (const Member& member : members) {
    // The inner tag shares the object with the variant's fields and has already been read by
    // InnerTaggedTable.
    if (skip_key && member.key == *skip_key) continue;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != member.key) ++index;
    if (index == fields.size()) {
      if (strict) return std::unexpected(errors::unknown_field(member.key, keys));
      continue;
    }
    // With last_wins a repeated key just reads again over the earlier value.
    if (seen[index] && !last_wins) return std::unexpected(errors::duplicate_field(member.key));
    seen[index] = true;
    // A field's error ends the read at once; fields read before it have already been written into
    // `out`.
    auto read = fields[index].read(member.value, out);
    if (!read) return read;
  }
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (seen[index]) continue;
    const FieldEntry& entry = fields[index];
    // An optional without a default is absent-tolerant here and gets its fallback or M{}, an empty
    // optional, from set_absent.
    if (!entry.has_default && !entry.absent_is_none) {
      return std::unexpected(errors::missing_field(entry.key));
    }
    entry.set_absent(out);
  }
  return {};
}

std::expected<void, Error> RecordShape::read_array(std::span<const Value> items, void* out,
                                                   std::string_view expected,
                                                   Surplus surplus) const {
  // Unlike read_object, a missing trailing item is allowed only for a field with a default; an
  // optional without one still needs its item.
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const FieldEntry& entry = fields[index];
    if (index < items.size()) {
      auto read = entry.read(items[index], out);
      if (!read) return read;
    } else if (entry.has_default) {
      entry.set_absent(out);
    } else {
      // The count read, not the missing field's place: a defaulted value left off before a
      // required one must not make the array look longer than it was.
      return std::unexpected(
          errors::invalid_length(items.size(), with_elements(expected, element_count)));
    }
  }
  // Checked after every field is read, so a bad value among the first items is reported before the
  // extra length. With two fields and three items: invalid length 3, expected fewer elements in
  // array, or, after an inner tag, expected 2 elements in sequence.
  if (items.size() > fields.size()) {
    if (surplus == Surplus::kFewerInArray) {
      return std::unexpected(errors::invalid_length(items.size(), "fewer elements in array"));
    }
    // The sequence wording counts the table's fields, not element_count.
    const std::size_t count = fields.size();
    return std::unexpected(errors::invalid_length(
        items.size(),
        std::to_string(count) + (count == 1 ? " element" : " elements") + " in sequence"));
  }
  return {};
}

std::vector<FieldDescription> RecordShape::describe_fields() const {
  std::vector<FieldDescription> out;
  out.reserve(fields.size());
  for (const FieldEntry& entry : fields) {
    out.push_back(
        FieldDescription{entry.key, entry.describe(), entry.has_default, entry.omit_when_absent});
  }
  return out;
}

void RecordShape::write_fields(Writer& writer, const void* in) const {
  for (const FieldEntry& entry : fields) {
    // Only an optional field marked omit_when_absent is skipped, and only while empty; a
    // non-optional field's is_absent always answers false.
    if (entry.omit_when_absent && entry.is_absent(in)) continue;
    writer.key(entry.key);
    entry.write(writer, in);
  }
}

}  // namespace detail

}  // namespace tarnwick::base::json
