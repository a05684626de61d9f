#pragma once

// Codecs shared by the private files: ids in any standard UUID text form, and wrappers that refuse
// the array and map shortcuts the general readers allow, since these files have one layout only.

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"

namespace tarnwick::config {

// An id held as UUID text: read from any standard UUID text form, written lower-case hyphenated.
// `Id` is base::Uuid or a type with static parse(text) and to_string().
template <class Id>
struct IdCodec {
  [[nodiscard]] static std::expected<Id, base::json::Error> read(const base::json::Value& value) {
    if (!value.is_string()) {
      return std::unexpected(base::json::errors::invalid_type(value, "a UUID string"));
    }
    std::expected<Id, base::UuidError> parsed = [&]() -> std::expected<Id, base::UuidError> {
      if constexpr (std::is_same_v<Id, base::Uuid>) {
        return base::parse_uuid(value.as_string());
      } else {
        return Id::parse(value.as_string());
      }
    }();
    if (!parsed) {
      return std::unexpected(base::json::errors::invalid_value(value, "a UUID string"));
    }
    return *parsed;
  }
  static void write(base::json::Writer& writer, const Id& id) { writer.string(id.to_string()); }
};

template <class Id>
struct OptionalIdCodec {
  [[nodiscard]] static std::expected<std::optional<Id>, base::json::Error> read(
      const base::json::Value& value) {
    if (value.is_null()) return std::optional<Id>();
    auto id = IdCodec<Id>::read(value);
    if (!id) return std::unexpected(std::move(id).error());
    return std::optional<Id>(*id);
  }
  static void write(base::json::Writer& writer, const std::optional<Id>& id) {
    if (id) {
      IdCodec<Id>::write(writer, *id);
    } else {
      writer.null();
    }
  }
};

template <class Id>
struct IdListCodec {
  [[nodiscard]] static std::expected<std::vector<Id>, base::json::Error> read(
      const base::json::Value& value) {
    if (!value.is_array()) {
      return std::unexpected(base::json::errors::invalid_type(value, "a sequence"));
    }
    std::vector<Id> out;
    for (const auto& item : value.as_array()) {
      auto id = IdCodec<Id>::read(item);
      if (!id) return std::unexpected(std::move(id).error());
      out.push_back(*id);
    }
    return out;
  }
  static void write(base::json::Writer& writer, const std::vector<Id>& ids) {
    writer.begin_array();
    for (const auto& id : ids) IdCodec<Id>::write(writer, id);
    writer.end_array();
  }
};

// The codec of T, accepting only a JSON object.
template <class T, class C = base::json::Codec<T>>
struct ObjectOnly {
  [[nodiscard]] static std::expected<T, base::json::Error> read(const base::json::Value& value) {
    if (!value.is_object()) return std::unexpected(base::json::errors::invalid_type(value, "a map"));
    return C::read(value);
  }
  static void write(base::json::Writer& writer, const T& value) { C::write(writer, value); }
};

// The codec of a named enumeration, accepting only the bare string form.
template <class T>
struct NameOnly {
  [[nodiscard]] static std::expected<T, base::json::Error> read(const base::json::Value& value) {
    if (!value.is_string()) {
      return std::unexpected(base::json::errors::invalid_type(value, "a string"));
    }
    return base::json::Codec<T>::read(value);
  }
  static void write(base::json::Writer& writer, const T& value) {
    base::json::Codec<T>::write(writer, value);
  }
};

template <class T>
struct ObjectListCodec {
  [[nodiscard]] static std::expected<std::vector<T>, base::json::Error> read(
      const base::json::Value& value) {
    if (!value.is_array()) {
      return std::unexpected(base::json::errors::invalid_type(value, "a sequence"));
    }
    std::vector<T> out;
    for (const auto& item : value.as_array()) {
      auto element = ObjectOnly<T>::read(item);
      if (!element) return std::unexpected(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  }
  static void write(base::json::Writer& writer, const std::vector<T>& items) {
    writer.begin_array();
    for (const auto& item : items) base::json::Codec<T>::write(writer, item);
    writer.end_array();
  }
};

}  // namespace tarnwick::config
