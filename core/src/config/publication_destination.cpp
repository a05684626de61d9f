/*
 * Checks and JSON forms for where a spec is published: a GitHub repository with an account login,
 * or a Linear team. The file-local checks and the exported valid_destination_id and
 * valid_name_with_owner feed the two validate() methods, which report one of two errors but never
 * which rule failed. The json_table functions map each record to its JSON keys, and the Codec
 * reads and writes SpecPublicationDestination as an object whose "kind" key picks the variant
 * alternative. Reading does no validation, so a caller runs validate() on what it read.
 */
#include "config/publication_destination.h"

#include <utility>

#include "base/unicode.h"
#include "config/json_codecs.h"

namespace tarnwick::config {

namespace json = base::json;

namespace {

// Plain ASCII ranges, so bytes of multi-byte UTF-8 sequences never count as letters or digits.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool contains_white_space(std::string_view text) {
  // Walks code points; a byte that does not decode is stepped over one at a time, so invalid UTF-8
  // never stops the scan and only decoded white space counts.
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = base::decode_next(text, pos);
    if (!c) {
      ++pos;
      continue;
    }
    if (base::is_white_space(*c)) return true;
  }
  return false;
}

bool valid_host(std::string_view host) {
  // A host must be non-blank, without outer or inner white space, upper-case ASCII letters or any
  // of # / : ? @; so "github.com" passes while "GitHub.com" and "github.com:443" fail.
  if (base::is_blank(host)) return false;
  if (base::trim_white_space(host) != host) return false;
  for (char c : host) {
    if (c >= 'A' && c <= 'Z') return false;
    if (c == '#' || c == '/' || c == ':' || c == '?' || c == '@') return false;
  }
  return !contains_white_space(host);
}

bool valid_account_login(std::string_view login) {
  // 1 to 256 bytes of ASCII letters, digits and hyphens, with no hyphen at either end and never
  // two in a row: "a-b" passes, "-ab", "a--b" and "a_b" fail.
  if (login.empty() || login.size() > 256) return false;
  if (base::trim_white_space(login) != login) return false;
  if (login.front() == '-' || login.back() == '-') return false;
  if (login.find("--") != std::string_view::npos) return false;
  for (char c : login) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

bool valid_destination_id(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  // UTF-8 is checked first; a code point that still does not decode makes the id invalid rather
  // than being skipped as in contains_white_space.
  if (!base::is_valid_utf8(text)) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = base::decode_next(text, pos);
    if (!c || base::is_white_space(*c) || base::is_control(*c)) return false;
  }
  return true;
}

bool valid_name_with_owner(std::string_view text) {
  // Splits at the first slash, so a second slash lands in the name and is rejected: "a/b/c" fails,
  // as do "/b" and "a/" with an empty piece.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  if (name.find('/') != std::string_view::npos) return false;
  for (std::string_view piece : {owner, name}) {
    if (piece.empty()) return false;
    for (char c : piece) {
      if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
  }
  return true;
}

std::expected<void, DestinationError> GitHubRepositoryIdentity::validate() const {
  const bool valid =
      valid_host(host) && !base::is_blank(node_id) && valid_name_with_owner(name_with_owner) &&
      (!parent_name_with_owner || valid_name_with_owner(*parent_name_with_owner)) &&
      is_fork == parent_name_with_owner.has_value() &&
      (visibility == "PUBLIC" || visibility == "PRIVATE" || visibility == "INTERNAL") &&
      url == "https://" + host + "/" + name_with_owner && issues_enabled && !archived;
  if (!valid) return std::unexpected(DestinationError::kRepositoryUnavailable);
  return {};
}

std::expected<void, DestinationError> SpecPublicationDestination::validate() const {
  // The repository is checked before the login, so a destination with both wrong reports
  // kRepositoryUnavailable, not kInvalidRecord.
  if (const auto* github = std::get_if<GitHubDestination>(&target)) {
    if (auto checked = github->repository.validate(); !checked) return checked;
    if (!valid_account_login(github->account_login)) {
      return std::unexpected(DestinationError::kInvalidRecord);
    }
    return {};
  }
  // The three ids share one rule, and the origin must equal kLinearApiOrigin byte for byte, so
  // even a trailing slash fails.
  const auto& linear = std::get<LinearDestination>(target);
  if (!valid_destination_id(linear.store_connection_id) || !valid_destination_id(linear.team_id) ||
      !valid_destination_id(linear.actor_id) || linear.api_origin != kLinearApiOrigin) {
    return std::unexpected(DestinationError::kInvalidRecord);
  }
  return {};
}

// Unlike the two destination tables below, this one is not marked strict().
json::RecordTable<GitHubRepositoryIdentity> json_table(json::Tag<GitHubRepositoryIdentity>) {
  using R = GitHubRepositoryIdentity;
  return json::record<R>("GitHubRepositoryIdentity", json::field("host", &R::host),
                         json::field("nodeId", &R::node_id),
                         json::field("nameWithOwner", &R::name_with_owner),
                         json::field("url", &R::url), json::field("visibility", &R::visibility),
                         json::field("isFork", &R::is_fork),
                         json::field("parentNameWithOwner", &R::parent_name_with_owner),
                         json::field("issuesEnabled", &R::issues_enabled),
                         json::field("archived", &R::archived))
      .without_array_form();
}

// The repository goes through ObjectOnly, so only its object form is read.
json::RecordTable<GitHubDestination> json_table(json::Tag<GitHubDestination>) {
  using R = GitHubDestination;
  return json::record<R>(
             "GitHubDestination",
             json::field<ObjectOnly<GitHubRepositoryIdentity>>("repository", &R::repository),
             json::field("accountLogin", &R::account_login))
      .strict()
      .without_array_form();
}

json::RecordTable<LinearDestination> json_table(json::Tag<LinearDestination>) {
  using R = LinearDestination;
  return json::record<R>("LinearDestination",
                         json::field("storeConnectionId", &R::store_connection_id),
                         json::field("teamId", &R::team_id),
                         json::field("apiOrigin", &R::api_origin),
                         json::field("actorId", &R::actor_id))
      .strict()
      .without_array_form();
}

}  // namespace tarnwick::config

namespace tarnwick::base::json {

namespace {

using Target = std::variant<config::GitHubDestination, config::LinearDestination>;

// A function-local static, built once on first use with initialisation C++ makes thread-safe;
// "kind" is the tag key, and "github" or "linear" picks the alternative.
const InnerTaggedTable<Target>& destination_table() {
  static const auto table = inner_tagged<Target>(
      "SpecPublicationDestination", "kind", fields<config::GitHubDestination>("github"),
      fields<config::LinearDestination>("linear"));
  return table;
}

}  // namespace

std::expected<config::SpecPublicationDestination, Error>
Codec<config::SpecPublicationDestination>::read(const Value& value) {
  // Non-objects are rejected up front with a type error naming "a map".
  if (!value.is_object()) return std::unexpected(errors::invalid_type(value, "a map"));
  auto target = destination_table().read(value);
  if (!target) return std::unexpected(std::move(target).error());
  return config::SpecPublicationDestination{std::move(*target)};
}

void Codec<config::SpecPublicationDestination>::write(
    Writer& writer, const config::SpecPublicationDestination& value) {
  // Writes the variant through the same table that read uses, tagged by "kind".
  destination_table().write(writer, value.target);
}

}  // namespace tarnwick::base::json
