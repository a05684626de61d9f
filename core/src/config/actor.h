#pragma once

// The acting user of a Grilling store, and the check of the avatar it may carry. It lives here,
// below the stores, because the Store Connections file builds a local profile and validates a
// local avatar with it. Pure functions; callable from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/unicode.h"
#include "net/url.h"

namespace tarnwick::config {

// Characters of base64 after a data-URL prefix, checked before anything is decoded.
inline constexpr std::size_t kMaxAvatarPayload = 2'097'152;

// An https URL with a non-blank host and no user information, or an image data URL of PNG, JPEG,
// GIF or WebP whose payload is 1 to kMaxAvatarPayload characters of canonical standard base64.
// The text is tested as given, untrimmed.
inline bool valid_actor_avatar(std::string_view avatar) {
  if (auto url = net::parse_http_url(avatar)) {
    if (url->scheme == "https" && !base::is_blank(url->host) && !url->has_credentials()) {
      return true;
    }
  }
  constexpr std::string_view kPrefixes[] = {
      "data:image/png;base64,",
      "data:image/jpeg;base64,",
      "data:image/gif;base64,",
      "data:image/webp;base64,",
  };
  for (std::string_view prefix : kPrefixes) {
    if (!avatar.starts_with(prefix)) continue;
    const std::string_view payload = avatar.substr(prefix.size());
    if (payload.empty() || payload.size() > kMaxAvatarPayload) return false;
    return base::base64_decode(payload).has_value();
  }
  return false;
}

// The trimmed avatar when it is valid, else none.
inline std::optional<std::string> normalize_actor_avatar(std::string avatar) {
  const std::string_view trimmed = base::trim_white_space(avatar);
  if (!valid_actor_avatar(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

struct StoreActorProfile {
  // Written into Grillings as author, answerer and claimant; never rewritten.
  std::string stable_id;
  // Never blank.
  std::string display_name;
  std::optional<std::string> avatar;

  // The display name trimmed, or the stable id when that leaves it empty; an invalid avatar is
  // dropped. Never fails.
  static StoreActorProfile make(std::string stable_id, std::string display_name,
                                std::optional<std::string> avatar) {
    StoreActorProfile profile;
    const std::string_view trimmed = base::trim_white_space(display_name);
    profile.display_name = trimmed.empty() ? stable_id : std::string(trimmed);
    profile.stable_id = std::move(stable_id);
    if (avatar) profile.avatar = normalize_actor_avatar(std::move(*avatar));
    return profile;
  }

  // The upper-cased first characters of the first and the last word: "", one or two initials
  // (an initial may upper-case to more than one character, as "ß" does).
  std::string initials() const {
    std::string first;
    std::string last;
    std::size_t words = 0;
    std::size_t pos = 0;
    while (pos < display_name.size()) {
      std::size_t start = pos;
      auto c = base::decode_next(display_name, pos);
      if (!c) {
        ++pos;  // ill-formed byte: part of no word
        continue;
      }
      if (base::is_white_space(*c)) continue;
      std::string initial = base::to_upper(display_name.substr(start, pos - start));
      while (pos < display_name.size()) {
        std::size_t next = pos;
        auto d = base::decode_next(display_name, next);
        if (d && base::is_white_space(*d)) break;
        pos = (next == pos) ? pos + 1 : next;
      }
      if (words++ == 0) {
        first = std::move(initial);
      } else {
        last = std::move(initial);
      }
    }
    return first + last;
  }

  friend bool operator==(const StoreActorProfile&, const StoreActorProfile&) = default;
};

}  // namespace tarnwick::config
