#pragma once

// Where a finished spec is published: a GitHub repository through the signed-in `gh` account, or
// a Linear team through a Linear Store Connection. Plain values with their JSON forms; the
// readers do not validate, so every holder of a read value calls validate() before acting on it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace tarnwick::config {

// The origin of Linear's public GraphQL service.
inline constexpr std::string_view kLinearApiOrigin = "https://api.linear.app";

// The two failures the destination checks report; which rule failed is not told.
enum class DestinationError {
  kRepositoryUnavailable,
  kInvalidRecord,
};

struct GitHubRepositoryIdentity {
  std::string host;
  std::string node_id;
  std::string name_with_owner;
  std::string url;
  std::string visibility;
  bool is_fork = false;
  std::optional<std::string> parent_name_with_owner;
  bool issues_enabled = false;
  bool archived = false;

  // Fails with kRepositoryUnavailable.
  [[nodiscard]] std::expected<void, DestinationError> validate() const;

  friend bool operator==(const GitHubRepositoryIdentity&,
                         const GitHubRepositoryIdentity&) = default;
};

struct GitHubDestination {
  GitHubRepositoryIdentity repository;
  std::string account_login;

  friend bool operator==(const GitHubDestination&, const GitHubDestination&) = default;
};

struct LinearDestination {
  std::string store_connection_id;
  std::string team_id;
  std::string api_origin;
  std::string actor_id;

  friend bool operator==(const LinearDestination&, const LinearDestination&) = default;
};

struct SpecPublicationDestination {
  std::variant<GitHubDestination, LinearDestination> target;

  [[nodiscard]] std::expected<void, DestinationError> validate() const;

  friend bool operator==(const SpecPublicationDestination&,
                         const SpecPublicationDestination&) = default;
};

// 1 to 256 bytes, no white space at either end or inside, no control character.
bool valid_destination_id(std::string_view text);
// Exactly one "/" between two non-empty pieces of ASCII letters, digits, ".", "_" and "-".
bool valid_name_with_owner(std::string_view text);

base::json::RecordTable<GitHubRepositoryIdentity> json_table(
    base::json::Tag<GitHubRepositoryIdentity>);
base::json::RecordTable<GitHubDestination> json_table(base::json::Tag<GitHubDestination>);
base::json::RecordTable<LinearDestination> json_table(base::json::Tag<LinearDestination>);

}  // namespace tarnwick::config

namespace tarnwick::base::json {

// The destination object tagged by "kind"; only the object form is read.
template <>
struct Codec<config::SpecPublicationDestination> {
  [[nodiscard]] static std::expected<config::SpecPublicationDestination, Error> read(
      const Value& value);
  static void write(Writer& writer, const config::SpecPublicationDestination& value);
};

}  // namespace tarnwick::base::json
