#pragma once

// Declarative JSON record tables. A record type states its fields once, and gets its reader and
// its writer from that one table:
//
//   struct Selection { std::string harness; std::optional<std::string> note; };
//   inline auto json_table(json::Tag<Selection>) {
//     return json::record<Selection>("Selection",
//                                    json::field("harness", &Selection::harness),
//                                    json::field("note", &Selection::note));
//   }
//
// `json_table` is found by argument-dependent lookup, so it lives in the namespace of the type.
// It may return a record table (json::record), a table of names for a plain enumeration
// (json::names), or a table of variants for a std::variant (json::outer_tagged,
// json::inner_tagged). Field values use json::Codec<M>; a field may name another codec.
//
// Reading follows serde's rules and wording, since stored documents and requests depend on the
// exact texts: object members in any order, unknown members skipped (or refused by a strict
// record), a known key twice refused unless the record lets the last one win, the first missing
// required field in table order named after the object, and the array form of the values in
// table order. A refused read yields no value at all.
//
// Tables are built once per type on first use (thread-safe) and never change afterwards.
//
// Tables also describe themselves (json::describe<T>()), so that tools can generate the other
// side of an interface from the same declarations instead of a second, hand-kept copy.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/uuid.h"

namespace tarnwick::base::json {

template <class T>
struct Tag {};

// --- Descriptions ------------------------------------------------------------------------

struct TableDescription;

// The JSON form a codec reads and writes.
struct TypeDescription {
  enum class Kind { kString, kBool, kUnsigned, kSigned, kFloat, kOptional, kList, kTable, kAny };
  Kind kind = Kind::kAny;
  unsigned bits = 0;                               // kUnsigned, kSigned
  std::shared_ptr<const TypeDescription> element;  // kOptional, kList
  std::string name;                                // kTable: the table's type name
  // kTable. Called on demand, so that tables may refer to each other (or to themselves).
  TableDescription (*table)() = nullptr;
};

struct FieldDescription {
  std::string key;
  TypeDescription type;
  bool has_default = false;
  bool omit_when_absent = false;
};

struct VariantDescription {
  enum class Kind { kUnit, kNewtype, kStruct };
  std::string name;
  Kind kind = Kind::kUnit;
  std::vector<FieldDescription> fields;    // kStruct
  bool strict = false;                     // kStruct: unknown members are refused
  std::optional<TypeDescription> payload;  // kNewtype
};

struct TableDescription {
  enum class Kind { kRecord, kNames, kOuterTagged, kInnerTagged };
  Kind kind = Kind::kRecord;
  std::string name;
  std::vector<FieldDescription> fields;      // kRecord
  bool strict = false;                       // kRecord
  std::vector<std::string> names;            // kNames, in declaration order
  std::string tag_key;                       // kInnerTagged
  std::vector<VariantDescription> variants;  // kOuterTagged, kInnerTagged
};

namespace detail {

inline TypeDescription simple(TypeDescription::Kind kind, unsigned bits = 0) {
  TypeDescription out;
  out.kind = kind;
  out.bits = bits;
  return out;
}

inline TypeDescription wrapping(TypeDescription::Kind kind, TypeDescription element) {
  TypeDescription out;
  out.kind = kind;
  out.element = std::make_shared<const TypeDescription>(std::move(element));
  return out;
}

}  // namespace detail

// The standard messages of the readers.
namespace errors {

Error invalid_type(const Value& found, std::string_view expected);
// For a found form that is not a value, such as "unit variant".
Error invalid_type_described(std::string_view found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string> expected);
Error unknown_variant(std::string_view name, std::span<const std::string> expected);

}  // namespace errors

template <class T>
struct Codec;

template <class T>
concept HasTable = requires {
  json_table(Tag<T>{});
};

template <class T>
requires HasTable<T>
struct Codec<T> {
  // Never destroyed: a worker thread still reading or writing JSON while the process exits
  // must not find the table already gone.
  static const auto& table() {
    using Table = decltype(json_table(Tag<T>{}));
    static const Table& instance = *new Table(json_table(Tag<T>{}));
    return instance;
  }
  [[nodiscard]] static std::expected<T, Error> read(const Value& value) {
    return table().read(value);
  }
  static void write(Writer& writer, const T& value) { table().write(writer, value); }
  static TypeDescription describe() {
    TypeDescription out;
    out.kind = TypeDescription::Kind::kTable;
    out.name = table().type_name();
    out.table = [] { return table().describe(); };
    return out;
  }
};

template <>
struct Codec<std::string> {
  [[nodiscard]] static std::expected<std::string, Error> read(const Value& value);
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
  static TypeDescription describe() { return detail::simple(TypeDescription::Kind::kString); }
};

template <>
struct Codec<bool> {
  [[nodiscard]] static std::expected<bool, Error> read(const Value& value);
  static void write(Writer& writer, bool value) { writer.boolean(value); }
  static TypeDescription describe() { return detail::simple(TypeDescription::Kind::kBool); }
};

// A UUID in any text form base::parse_uuid accepts, written lower-case hyphenated.
template <>
struct Codec<Uuid> {
  [[nodiscard]] static std::expected<Uuid, Error> read(const Value& value);
  static void write(Writer& writer, const Uuid& value) { writer.string(value.to_string()); }
  static TypeDescription describe() { return detail::simple(TypeDescription::Kind::kString); }
};

namespace detail {

[[nodiscard]] std::expected<std::uint64_t, Error> read_unsigned(const Value& value,
                                                                std::uint64_t max,
                                                                std::string_view name);
[[nodiscard]] std::expected<std::int64_t, Error> read_signed(const Value& value, std::int64_t min,
                                                             std::int64_t max,
                                                             std::string_view name);

template <class N>
constexpr std::string_view number_name() {
  if constexpr (std::is_same_v<N, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<N, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<N, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<N, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<N, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<N, std::int64_t>) return "i64";
}

template <class N>
concept FixedWidthInteger = std::is_same_v<N, std::uint8_t> || std::is_same_v<N, std::uint16_t> ||
    std::is_same_v<N, std::uint32_t> || std::is_same_v<N, std::uint64_t> ||
    std::is_same_v<N, std::int32_t> || std::is_same_v<N, std::int64_t>;

}  // namespace detail

template <class N>
requires detail::FixedWidthInteger<N>
struct Codec<N> {
  [[nodiscard]] static std::expected<N, Error> read(const Value& value) {
    if constexpr (std::is_unsigned_v<N>) {
      auto number =
          detail::read_unsigned(value, std::numeric_limits<N>::max(), detail::number_name<N>());
      if (!number) return std::unexpected(std::move(number).error());
      return static_cast<N>(*number);
    } else {
      auto number = detail::read_signed(value, std::numeric_limits<N>::min(),
                                        std::numeric_limits<N>::max(), detail::number_name<N>());
      if (!number) return std::unexpected(std::move(number).error());
      return static_cast<N>(*number);
    }
  }
  static void write(Writer& writer, N value) {
    if constexpr (std::is_unsigned_v<N>) {
      writer.unsigned_integer(value);
    } else {
      writer.signed_integer(value);
    }
  }
  static TypeDescription describe() {
    return detail::simple(
        std::is_unsigned_v<N> ? TypeDescription::Kind::kUnsigned : TypeDescription::Kind::kSigned,
        sizeof(N) * 8);
  }
};

template <>
struct Codec<double> {
  [[nodiscard]] static std::expected<double, Error> read(const Value& value);
  static void write(Writer& writer, double value) { writer.floating(value); }
  static TypeDescription describe() { return detail::simple(TypeDescription::Kind::kFloat); }
};

template <class M>
struct Codec<std::optional<M>> {
  [[nodiscard]] static std::expected<std::optional<M>, Error> read(const Value& value) {
    if (value.is_null()) return std::optional<M>();
    auto inner = Codec<M>::read(value);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<M>(std::move(*inner));
  }
  static void write(Writer& writer, const std::optional<M>& value) {
    if (value) {
      Codec<M>::write(writer, *value);
    } else {
      writer.null();
    }
  }
  static TypeDescription describe();
};

template <class M>
struct Codec<std::vector<M>> {
  [[nodiscard]] static std::expected<std::vector<M>, Error> read(const Value& value) {
    if (!value.is_array()) return std::unexpected(errors::invalid_type(value, "a sequence"));
    std::vector<M> out;
    out.reserve(value.as_array().size());
    for (const Value& item : value.as_array()) {
      auto element = Codec<M>::read(item);
      if (!element) return std::unexpected(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  }
  static void write(Writer& writer, const std::vector<M>& value) {
    writer.begin_array();
    for (const M& item : value) Codec<M>::write(writer, item);
    writer.end_array();
  }
  static TypeDescription describe();
};

// Any JSON value, kept as parsed.
template <>
struct Codec<Value> {
  [[nodiscard]] static std::expected<Value, Error> read(const Value& value) { return value; }
  static void write(Writer& writer, const Value& value) { write_value(writer, value); }
};

template <>
struct Codec<nlohmann::ordered_json> {
  [[nodiscard]] static std::expected<nlohmann::ordered_json, Error> read(const Value& value);
  static void write(Writer& writer, const nlohmann::ordered_json& value) {
    write_value(writer, value);
  }
};

template <>
struct Codec<nlohmann::json> {
  [[nodiscard]] static std::expected<nlohmann::json, Error> read(const Value& value);
  static void write(Writer& writer, const nlohmann::json& value) { write_value(writer, value); }
};

namespace detail {

// What codec `C` of a value of type `M` reads and writes. A codec of its own that changes the
// JSON form should say so with a static describe(); otherwise the form of `M` is assumed.
template <class C, class M>
TypeDescription describe_codec() {
  if constexpr (requires { C::describe(); }) {
    return C::describe();
  } else if constexpr (requires { Codec<M>::describe(); }) {
    return Codec<M>::describe();
  } else {
    return TypeDescription{};
  }
}

}  // namespace detail

template <class M>
TypeDescription Codec<std::optional<M>>::describe() {
  return detail::wrapping(TypeDescription::Kind::kOptional, detail::describe_codec<Codec<M>, M>());
}

template <class M>
TypeDescription Codec<std::vector<M>>::describe() {
  return detail::wrapping(TypeDescription::Kind::kList, detail::describe_codec<Codec<M>, M>());
}

// The JSON form of any type with a codec.
template <class T>
TypeDescription describe() {
  return detail::describe_codec<Codec<T>, T>();
}

namespace detail {

template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

// A pointer to a data member, kept as plain bits so that one entry type holds a member of any
// record. Only the functions made for that member's own record and type read it back.
using ErasedMember = std::ptrdiff_t;

template <class T, class M>
ErasedMember erase_member(M T::*member) {
  static_assert(sizeof(M T::*) == sizeof(ErasedMember));
  return std::bit_cast<ErasedMember>(member);
}

template <class T, class M>
M T::*restore_member(ErasedMember member) {
  return std::bit_cast<M T::*>(member);
}

struct FieldEntry;

// What a field does with its value. Plain function pointers: one set per record, member type
// and codec, with no allocation and little to instantiate in the unit that builds the table.
struct FieldOps {
  std::expected<void, Error> (*read)(const FieldEntry&, const Value&, void*) = nullptr;
  void (*write)(const FieldEntry&, Writer&, const void*) = nullptr;
  void (*set_absent)(const FieldEntry&, void*) = nullptr;
  bool (*is_absent)(const FieldEntry&, const void*) = nullptr;  // optional values only
  TypeDescription (*describe)() = nullptr;
};

// One field with its type erased, so that the reading rules are compiled once.
struct FieldEntry {
  std::string key;
  bool has_default = false;     // may be left out of an object and off the end of an array
  bool absent_is_none = false;  // optional value: may be left out of an object, not of an array
  bool omit_when_absent = false;
  ErasedMember member = 0;
  // The value an absent field takes, when the table names one; otherwise M{}.
  std::shared_ptr<const void> fallback;
  const FieldOps* ops = nullptr;

  [[nodiscard]] std::expected<void, Error> read(const Value& value, void* out) const {
    return ops->read(*this, value, out);
  }
  void write(Writer& writer, const void* in) const { ops->write(*this, writer, in); }
  void set_absent(void* out) const { ops->set_absent(*this, out); }
  bool is_absent(const void* in) const { return ops->is_absent(*this, in); }
  TypeDescription describe() const { return ops->describe(); }
};

// How an array with more values than the record reads is refused: a document's array says
// "fewer elements in array"; the payload array after an inner tag says "N elements in sequence".
enum class Surplus { kFewerInArray, kInSequence };

struct RecordShape {
  std::string name;
  std::vector<FieldEntry> fields;
  std::vector<std::string> keys;
  bool strict = false;
  bool last_wins = false;
  bool array_form = true;
  std::size_t element_count = 0;

  // `expected` names the record in messages, e.g. "struct Drive" or "struct variant E::V".
  [[nodiscard]] std::expected<void, Error> read(const Value& value, void* out,
                                                std::string_view expected) const;
  // Members named `skip_key` are not the record's (an inner tag).
  [[nodiscard]] std::expected<void, Error> read_object(
      const Value::Object& members, void* out, std::optional<std::string_view> skip_key) const;
  [[nodiscard]] std::expected<void, Error> read_array(std::span<const Value> items, void* out,
                                                      std::string_view expected,
                                                      Surplus surplus) const;
  void write_fields(Writer& writer, const void* in) const;
  std::vector<FieldDescription> describe_fields() const;
};

std::string with_elements(std::string_view expected, std::size_t count);

}  // namespace detail

template <class T, class M, class C>
class FieldSpec {
 public:
  FieldSpec(std::string key, M T::*member) : key_(std::move(key)), member_(member) {}

  // Absent (from an object, or off the end of an array) reads as M{}.
  FieldSpec or_default() && {
    default_ = M{};
    return std::move(*this);
  }
  FieldSpec or_default(M value) && {
    default_ = std::move(value);
    return std::move(*this);
  }
  // The writer leaves the key out while the value is absent.
  FieldSpec omit_when_absent() && requires detail::kIsOptional<M> {
    omit_ = true;
    return std::move(*this);
  }

  detail::FieldEntry erase() const {
    detail::FieldEntry entry;
    entry.key = key_;
    entry.has_default = default_.has_value();
    entry.absent_is_none = detail::kIsOptional<M>;
    entry.omit_when_absent = omit_;
    entry.member = detail::erase_member(member_);
    if (default_) entry.fallback = std::make_shared<const M>(*default_);
    entry.ops = &kOps;
    return entry;
  }

 private:
  static M& at(const detail::FieldEntry& entry, void* out) {
    return static_cast<T*>(out)->*detail::restore_member<T, M>(entry.member);
  }
  static const M& at(const detail::FieldEntry& entry, const void* in) {
    return static_cast<const T*>(in)->*detail::restore_member<T, M>(entry.member);
  }
  static std::expected<void, Error> read_field(const detail::FieldEntry& entry, const Value& value,
                                               void* out) {
    auto read = C::read(value);
    if (!read) return std::unexpected(std::move(read).error());
    at(entry, out) = std::move(*read);
    return {};
  }
  static void write_field(const detail::FieldEntry& entry, Writer& writer, const void* in) {
    C::write(writer, at(entry, in));
  }
  static void set_absent(const detail::FieldEntry& entry, void* out) {
    if (entry.fallback) {
      at(entry, out) = *static_cast<const M*>(entry.fallback.get());
    } else {
      at(entry, out) = M{};
    }
  }
  static bool is_absent(const detail::FieldEntry& entry, const void* in) {
    if constexpr (detail::kIsOptional<M>) {
      return !at(entry, in).has_value();
    } else {
      return false;
    }
  }
  static TypeDescription describe() { return detail::describe_codec<C, M>(); }

  static constexpr detail::FieldOps kOps{&read_field, &write_field, &set_absent, &is_absent,
                                         &describe};

 private:
  std::string key_;
  M T::*member_;
  std::optional<M> default_;
  bool omit_ = false;
};

// A field with JSON key `key`. Required unless it is optional<> (absent in an object reads as
// none) or given a default. `C` replaces the value type's own codec.
template <class C = void, class T, class M>
auto field(std::string key, M T::*member) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldSpec<T, M, Used>(std::move(key), member);
}

template <class T>
class RecordTable {
 public:
  RecordTable(std::string name, std::vector<detail::FieldEntry> fields) {
    shape_.name = std::move(name);
    for (const auto& entry : fields) shape_.keys.push_back(entry.key);
    shape_.element_count = fields.size();
    shape_.fields = std::move(fields);
    expected_ = "struct " + shape_.name;
  }

  // Unknown members are refused instead of skipped.
  RecordTable strict() && {
    shape_.strict = true;
    return std::move(*this);
  }
  // A key given twice takes its last value instead of being refused.
  RecordTable last_wins() && {
    shape_.last_wins = true;
    return std::move(*this);
  }
  RecordTable without_array_form() && {
    shape_.array_form = false;
    return std::move(*this);
  }
  // The element count that "invalid length" messages of the array form state.
  RecordTable element_count(std::size_t count) && {
    shape_.element_count = count;
    return std::move(*this);
  }

  [[nodiscard]] std::expected<T, Error> read(const Value& value) const {
    T out{};
    auto read = shape_.read(value, &out, expected_);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
  }

  void write(Writer& writer, const T& value) const {
    writer.begin_object();
    shape_.write_fields(writer, &value);
    writer.end_object();
  }

  const detail::RecordShape& shape() const { return shape_; }
  const std::string& type_name() const { return shape_.name; }

  TableDescription describe() const {
    TableDescription out;
    out.kind = TableDescription::Kind::kRecord;
    out.name = shape_.name;
    out.fields = shape_.describe_fields();
    out.strict = shape_.strict;
    return out;
  }

 private:
  detail::RecordShape shape_;
  std::string expected_;
};

template <class T, class... Specs>
RecordTable<T> record(std::string name, Specs&&... specs) {
  std::vector<detail::FieldEntry> fields;
  fields.reserve(sizeof...(Specs));
  (fields.push_back(specs.erase()), ...);
  return RecordTable<T>(std::move(name), std::move(fields));
}

// Writes the record `value` as its codec does, except that `replace(key, writer)` is asked first
// for each member written: when it answers true it has written the member's value itself (with
// Writer::written_value, for text made earlier) and the codec's value is skipped. Member order,
// keys and the members left out are the codec's.
template <class T, class Replace>
void write_record_replacing(Writer& writer, const T& value, Replace&& replace) {
  const detail::RecordShape& shape = Codec<T>::table().shape();
  writer.begin_object();
  for (const detail::FieldEntry& entry : shape.fields) {
    if (entry.omit_when_absent && entry.is_absent(&value)) continue;
    writer.key(entry.key);
    if (!replace(std::string_view(entry.key), writer)) entry.write(writer, &value);
  }
  writer.end_object();
}

// A plain enumeration written as the bare name of its value. Reading also accepts the name as
// the one key of an object whose value is null.
template <class E>
class NameTable {
 public:
  NameTable(std::string type_name, std::vector<std::pair<std::string, E>> entries)
      : type_name_(std::move(type_name)), entries_(std::move(entries)) {
    for (const auto& entry : entries_) names_.push_back(entry.first);
  }

  [[nodiscard]] std::expected<E, Error> read(const Value& value) const {
    if (value.is_string()) return lookup(value.as_string());
    if (value.is_object()) {
      const auto& members = value.as_object();
      if (members.size() != 1) {
        return std::unexpected(errors::invalid_value(value, "map with a single key"));
      }
      auto found = lookup(members.front().key);
      if (!found) return found;
      if (!members.front().value.is_null()) {
        return std::unexpected(errors::invalid_type(members.front().value, "unit"));
      }
      return found;
    }
    return std::unexpected(errors::invalid_type(value, "string or map"));
  }

  void write(Writer& writer, const E& value) const {
    for (const auto& entry : entries_) {
      if (entry.second == value) {
        writer.string(entry.first);
        return;
      }
    }
    writer.fail("value of " + type_name_ + " has no name");
    writer.null();
  }

  const std::string& type_name() const { return type_name_; }

  TableDescription describe() const {
    TableDescription out;
    out.kind = TableDescription::Kind::kNames;
    out.name = type_name_;
    out.names = names_;
    return out;
  }

 private:
  [[nodiscard]] std::expected<E, Error> lookup(std::string_view name) const {
    for (const auto& entry : entries_) {
      if (entry.first == name) return entry.second;
    }
    return std::unexpected(errors::unknown_variant(name, names_));
  }

  std::string type_name_;
  std::vector<std::pair<std::string, E>> entries_;
  std::vector<std::string> names_;
};

template <class E>
NameTable<E> names(std::string type_name,
                   std::initializer_list<std::pair<std::string, E>> entries) {
  return NameTable<E>(std::move(type_name), std::vector<std::pair<std::string, E>>(entries));
}

namespace detail {

template <class A, class V>
struct AlternativeIndex;

template <class A, class... Ts>
struct AlternativeIndex<A, std::variant<Ts...>> {
  static constexpr std::size_t find() {
    constexpr bool matches[] = {std::is_same_v<A, Ts>...};
    std::size_t found = sizeof...(Ts);
    for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
      if (matches[i]) {
        if (found != sizeof...(Ts)) return sizeof...(Ts);  // ambiguous
        found = i;
      }
    }
    return found;
  }
  static constexpr std::size_t value = find();
  static_assert(value < sizeof...(Ts), "the type must be exactly one alternative of the variant");
};

enum class VariantKind { kUnit, kNewtype, kStruct };

template <class V>
struct VariantEntry {
  std::string name;
  VariantKind kind = VariantKind::kUnit;
  std::size_t index = 0;
  std::string expected;                // kStruct: "struct variant Type::Name"
  const RecordShape* shape = nullptr;  // kStruct
  ErasedMember member = 0;             // kNewtype: the alternative's one member
  V (*make)() = nullptr;               // kUnit, kStruct
  void* (*address)(V&) = nullptr;      // kStruct
  std::expected<V, Error> (*read_payload)(const VariantEntry&, const Value&) = nullptr;  // kNewtype
  void (*write_payload)(const VariantEntry&, Writer&, const V&) = nullptr;               // kNewtype
  TypeDescription (*describe_payload)() = nullptr;                                       // kNewtype
};

template <class V>
std::vector<VariantDescription> describe_variants(const std::vector<VariantEntry<V>>& entries) {
  std::vector<VariantDescription> out;
  for (const auto& entry : entries) {
    VariantDescription variant;
    variant.name = entry.name;
    switch (entry.kind) {
      case VariantKind::kUnit:
        variant.kind = VariantDescription::Kind::kUnit;
        break;
      case VariantKind::kNewtype:
        variant.kind = VariantDescription::Kind::kNewtype;
        variant.payload = entry.describe_payload ? entry.describe_payload() : TypeDescription{};
        break;
      case VariantKind::kStruct:
        variant.kind = VariantDescription::Kind::kStruct;
        variant.fields = entry.shape->describe_fields();
        variant.strict = entry.shape->strict;
        break;
    }
    out.push_back(std::move(variant));
  }
  return out;
}

}  // namespace detail

template <class A>
struct UnitVariant {
  std::string name;

  template <class V>
  detail::VariantEntry<V> erase(std::string_view) const {
    constexpr std::size_t kIndex = detail::AlternativeIndex<A, V>::value;
    detail::VariantEntry<V> entry;
    entry.name = name;
    entry.kind = detail::VariantKind::kUnit;
    entry.index = kIndex;
    entry.make = [] { return V(std::in_place_index<kIndex>); };
    return entry;
  }
};

template <class A>
struct StructVariant {
  std::string name;
  std::string display_name;

  template <class V>
  detail::VariantEntry<V> erase(std::string_view type_name) const {
    constexpr std::size_t kIndex = detail::AlternativeIndex<A, V>::value;
    detail::VariantEntry<V> entry;
    entry.name = name;
    entry.kind = detail::VariantKind::kStruct;
    entry.index = kIndex;
    entry.expected = "struct variant " + std::string(type_name) +
                     "::" + (display_name.empty() ? name : display_name);
    entry.shape = &Codec<A>::table().shape();
    entry.make = [] { return V(std::in_place_index<kIndex>); };
    entry.address = [](V& value) -> void* { return &std::get<kIndex>(value); };
    return entry;
  }
};

template <class A, class M, class C>
struct NewtypeVariant {
  std::string name;
  M A::*member;

  template <class V>
  detail::VariantEntry<V> erase(std::string_view) const {
    constexpr std::size_t kIndex = detail::AlternativeIndex<A, V>::value;
    detail::VariantEntry<V> entry;
    entry.name = name;
    entry.kind = detail::VariantKind::kNewtype;
    entry.index = kIndex;
    entry.member = detail::erase_member(member);
    entry.read_payload = [](const detail::VariantEntry<V>& self,
                            const Value& payload) -> std::expected<V, Error> {
      auto read = C::read(payload);
      if (!read) return std::unexpected(std::move(read).error());
      V out(std::in_place_index<kIndex>);
      std::get<kIndex>(out).*detail::restore_member<A, M>(self.member) = std::move(*read);
      return out;
    };
    entry.write_payload = [](const detail::VariantEntry<V>& self, Writer& writer, const V& value) {
      C::write(writer, std::get<kIndex>(value).*detail::restore_member<A, M>(self.member));
    };
    entry.describe_payload = [] { return detail::describe_codec<C, M>(); };
    return entry;
  }
};

// A variant without data: alternative `A` is an empty struct.
template <class A>
UnitVariant<A> unit(std::string name) {
  return {std::move(name)};
}
// A variant with named fields: alternative `A` is a record with its own json_table. Messages
// name it "struct variant Type::<display_name>", the wire name when none is given.
template <class A>
StructVariant<A> fields(std::string name, std::string display_name = {}) {
  return {std::move(name), std::move(display_name)};
}
// A variant holding one unnamed value, the member `member` of alternative `A`.
template <class C = void, class A, class M>
auto newtype(std::string name, M A::*member) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return NewtypeVariant<A, M, Used>{std::move(name), member};
}

namespace detail {

template <class T>
inline constexpr bool kIsNewtype = false;
template <class A, class M, class C>
inline constexpr bool kIsNewtype<NewtypeVariant<A, M, C>> = true;

}  // namespace detail

// A std::variant written with an outer tag: a variant without data as its bare name, one with
// data as an object whose one key is the name and whose value is the data.
template <class V>
class OuterTaggedTable {
 public:
  OuterTaggedTable(std::string type_name, std::vector<detail::VariantEntry<V>> entries)
      : type_name_(std::move(type_name)), entries_(std::move(entries)) {
    for (const auto& entry : entries_) names_.push_back(entry.name);
  }

  [[nodiscard]] std::expected<V, Error> read(const Value& value) const {
    if (value.is_string()) {
      const auto* entry = find(value.as_string());
      if (entry == nullptr) return unknown(value.as_string());
      switch (entry->kind) {
        case detail::VariantKind::kUnit:
          return entry->make();
        case detail::VariantKind::kNewtype:
          return std::unexpected(errors::invalid_type_described("unit variant", "newtype variant"));
        case detail::VariantKind::kStruct:
          return std::unexpected(errors::invalid_type_described("unit variant", "struct variant"));
      }
    }
    if (!value.is_object()) return std::unexpected(errors::invalid_type(value, "string or map"));
    const auto& members = value.as_object();
    if (members.size() != 1) {
      return std::unexpected(errors::invalid_value(value, "map with a single key"));
    }
    const auto* entry = find(members.front().key);
    if (entry == nullptr) return unknown(members.front().key);
    const Value& payload = members.front().value;
    switch (entry->kind) {
      case detail::VariantKind::kUnit:
        if (!payload.is_null()) return std::unexpected(errors::invalid_type(payload, "unit"));
        return entry->make();
      case detail::VariantKind::kNewtype:
        return entry->read_payload(*entry, payload);
      case detail::VariantKind::kStruct: {
        V out = entry->make();
        auto read = entry->shape->read(payload, entry->address(out), entry->expected);
        if (!read) return std::unexpected(std::move(read).error());
        return out;
      }
    }
    return unknown(members.front().key);
  }

  void write(Writer& writer, const V& value) const {
    const auto& entry = entries_for(value);
    switch (entry.kind) {
      case detail::VariantKind::kUnit:
        writer.string(entry.name);
        return;
      case detail::VariantKind::kNewtype:
        writer.begin_object();
        writer.key(entry.name);
        entry.write_payload(entry, writer, value);
        writer.end_object();
        return;
      case detail::VariantKind::kStruct:
        writer.begin_object();
        writer.key(entry.name);
        writer.begin_object();
        entry.shape->write_fields(
            writer, std::visit([](const auto& held) -> const void* { return &held; }, value));
        writer.end_object();
        writer.end_object();
        return;
    }
  }

  const std::string& type_name() const { return type_name_; }

  TableDescription describe() const {
    TableDescription out;
    out.kind = TableDescription::Kind::kOuterTagged;
    out.name = type_name_;
    out.variants = detail::describe_variants(entries_);
    return out;
  }

 private:
  const detail::VariantEntry<V>* find(std::string_view name) const {
    for (const auto& entry : entries_) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
  const detail::VariantEntry<V>& entries_for(const V& value) const {
    for (const auto& entry : entries_) {
      if (entry.index == value.index()) return entry;
    }
    return entries_.front();
  }
  std::unexpected<Error> unknown(std::string_view name) const {
    return std::unexpected(errors::unknown_variant(name, names_));
  }

  std::string type_name_;
  std::vector<detail::VariantEntry<V>> entries_;
  std::vector<std::string> names_;
};

// A std::variant written as one object whose member `tag_key` names the variant, followed by
// the variant's fields (the tagged records of the interface, and the "kind" records of stored
// documents). Reading finds the tag wherever it stands; an array form starts with the tag.
template <class V>
class InnerTaggedTable {
 public:
  InnerTaggedTable(std::string type_name, std::string tag_key,
                   std::vector<detail::VariantEntry<V>> entries)
      : type_name_(std::move(type_name)),
        tag_key_(std::move(tag_key)),
        entries_(std::move(entries)),
        expected_("internally tagged enum " + type_name_) {
    for (const auto& entry : entries_) names_.push_back(entry.name);
  }

  [[nodiscard]] std::expected<V, Error> read(const Value& value) const {
    if (value.is_object()) {
      const auto& members = value.as_object();
      const detail::VariantEntry<V>* entry = nullptr;
      for (const Member& member : members) {
        if (member.key != tag_key_) continue;
        if (entry != nullptr) return std::unexpected(errors::duplicate_field(tag_key_));
        auto found = variant_named(member.value);
        if (!found) return std::unexpected(std::move(found).error());
        entry = *found;
      }
      if (entry == nullptr) return std::unexpected(errors::missing_field(tag_key_));
      V out = entry->make();
      if (entry->kind == detail::VariantKind::kStruct) {
        auto read = entry->shape->read_object(members, entry->address(out), tag_key_);
        if (!read) return std::unexpected(std::move(read).error());
      }
      return out;
    }
    if (value.is_array()) {
      const auto& items = value.as_array();
      if (items.empty()) return std::unexpected(errors::missing_field(tag_key_));
      auto found = variant_named(items.front());
      if (!found) return std::unexpected(std::move(found).error());
      const auto* entry = *found;
      const auto rest = std::span<const Value>(items).subspan(1);
      V out = entry->make();
      if (entry->kind == detail::VariantKind::kStruct) {
        auto read = entry->shape->read_array(rest, entry->address(out), entry->expected,
                                             detail::Surplus::kInSequence);
        if (!read) return std::unexpected(std::move(read).error());
      } else if (!rest.empty()) {
        return std::unexpected(errors::invalid_length(rest.size(), "0 elements in sequence"));
      }
      return out;
    }
    return std::unexpected(errors::invalid_type(value, expected_));
  }

  void write(Writer& writer, const V& value) const {
    const detail::VariantEntry<V>* entry = &entries_.front();
    for (const auto& candidate : entries_) {
      if (candidate.index == value.index()) entry = &candidate;
    }
    writer.begin_object();
    writer.key(tag_key_);
    writer.string(entry->name);
    if (entry->kind == detail::VariantKind::kStruct) {
      entry->shape->write_fields(
          writer, std::visit([](const auto& held) -> const void* { return &held; }, value));
    }
    writer.end_object();
  }

  const std::string& type_name() const { return type_name_; }

  TableDescription describe() const {
    TableDescription out;
    out.kind = TableDescription::Kind::kInnerTagged;
    out.name = type_name_;
    out.tag_key = tag_key_;
    out.variants = detail::describe_variants(entries_);
    return out;
  }

 private:
  [[nodiscard]] std::expected<const detail::VariantEntry<V>*, Error> variant_named(
      const Value& tag) const {
    if (!tag.is_string()) return std::unexpected(errors::invalid_type(tag, "variant identifier"));
    for (const auto& entry : entries_) {
      if (entry.name == tag.as_string()) return &entry;
    }
    return std::unexpected(errors::unknown_variant(tag.as_string(), names_));
  }

  std::string type_name_;
  std::string tag_key_;
  std::vector<detail::VariantEntry<V>> entries_;
  std::vector<std::string> names_;
  std::string expected_;
};

template <class V, class... Variants>
OuterTaggedTable<V> outer_tagged(std::string type_name, Variants&&... variants) {
  std::vector<detail::VariantEntry<V>> entries;
  (entries.push_back(variants.template erase<V>(type_name)), ...);
  return OuterTaggedTable<V>(std::move(type_name), std::move(entries));
}

template <class V, class... Variants>
InnerTaggedTable<V> inner_tagged(std::string type_name, std::string tag_key,
                                 Variants&&... variants) {
  static_assert((!detail::kIsNewtype<std::remove_cvref_t<Variants>> && ...),
                "an inner tag cannot carry an unnamed value");
  std::vector<detail::VariantEntry<V>> entries;
  (entries.push_back(variants.template erase<V>(type_name)), ...);
  return InnerTaggedTable<V>(std::move(type_name), std::move(tag_key), std::move(entries));
}

// Reading and writing any type with a codec.
template <class T>
[[nodiscard]] std::expected<T, Error> read(const Value& value) {
  return Codec<T>::read(value);
}

template <class T>
[[nodiscard]] std::expected<T, Error> read_text(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  return Codec<T>::read(*value);
}

template <class T>
void write(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

template <class T>
[[nodiscard]] std::expected<std::string, Error> to_compact(const T& value) {
  Writer writer(Style::kCompact);
  Codec<T>::write(writer, value);
  return std::move(writer).finish();
}

template <class T>
[[nodiscard]] std::expected<std::string, Error> to_pretty(const T& value) {
  Writer writer(Style::kPretty);
  Codec<T>::write(writer, value);
  return std::move(writer).finish();
}

}  // namespace tarnwick::base::json
