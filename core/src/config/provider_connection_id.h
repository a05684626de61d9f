#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "base/uuid.h"

namespace tarnwick::config {

// A Provider Connection's id: a random version 4 UUID, written lower-case hyphenated and read
// from any standard UUID text form.
struct ProviderConnectionId {
  base::Uuid value;

  static ProviderConnectionId new_v4() { return {base::Uuid::new_v4()}; }
  [[nodiscard]] static std::expected<ProviderConnectionId, base::UuidError> parse(
      std::string_view text) {
    auto parsed = TRY(base::parse_uuid(text));
    return ProviderConnectionId{parsed};
  }
  std::string to_string() const { return value.to_string(); }

  friend bool operator==(const ProviderConnectionId&, const ProviderConnectionId&) = default;
  friend auto operator<=>(const ProviderConnectionId&, const ProviderConnectionId&) = default;
};

}  // namespace tarnwick::config

template <>
struct std::hash<tarnwick::config::ProviderConnectionId> {
  std::size_t operator()(const tarnwick::config::ProviderConnectionId& id) const noexcept {
    return std::hash<tarnwick::base::Uuid>()(id.value);
  }
};
