/*
 * Tests actor avatar rules and profiles. An avatar is accepted as an https URL with no user info,
 * or as a lowercase data URL of certain image types with base64 of bounded size. Normalizing trims
 * first and then validates. StoreActorProfile::make trims the display name, falls back to the id
 * when the name is blank, and drops an avatar that fails validation. initials builds uppercase
 * initials from the name's words.
 */
#include "config/actor.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::config {
namespace {

// A canonical base64 payload of exactly `length` characters (a multiple of four).
std::string payload(std::size_t length) { return std::string(length, 'A'); }

TEST(ActorAvatar, ValidForms) {
  struct Case {
    std::string avatar;
    bool valid;
  };
  // The size cases bracket the limit: a payload of 2,097,152 characters passes, four more fail,
  // and 2,097,153 fails because that length is not a multiple of four.
  const Case cases[] = {
      {"https://avatars.example.com/u/1?v=4", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"http://example.com/a.png", false},
      {"https://user@example.com/a.png", false},
      {"https://user:pw@example.com/a.png", false},
      {"https://:pw@example.com/a.png", false},
      {"https://", false},
      {"ftp://example.com/a.png", false},
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"data:image/jpeg;base64,/9j/4A==", true},
      {"data:image/gif;base64,R0lGOD==", false},
      {"data:image/gif;base64,R0lGODdh", true},
      {"data:image/webp;base64,UklGRg==", true},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"DATA:IMAGE/PNG;BASE64,iVBORw0KGgo=", false},
      {"data:image/png;base64,", false},
      {"data:image/png;base64,iVBORw0KGgo", false},
      {"data:image/png;base64,iVBO Rw0K", false},
      {" data:image/png;base64,AAAA", false},
      {"data:image/png;base64," + payload(2'097'152), true},
      {"data:image/png;base64," + payload(2'097'152) + "AAAA", false},
      {"data:image/png;base64," + payload(2'097'153), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_actor_avatar(c.avatar), c.valid) << c.avatar.substr(0, 60);
  }
}

TEST(ActorAvatar, NormalizingTrimsFirst) {
  EXPECT_EQ(normalize_actor_avatar(" https://example.com/a.png\t"), "https://example.com/a.png");
  EXPECT_EQ(normalize_actor_avatar("\u00a0data:image/png;base64,AAAA "),
            "data:image/png;base64,AAAA");
  // An avatar that is still invalid after trimming normalizes to nullopt.
  EXPECT_EQ(normalize_actor_avatar(" http://example.com/a.png"), std::nullopt);
}

TEST(ActorProfile, DisplayNameFallsBackToTheStableIdAndAvatarsAreChecked) {
  struct Case {
    std::string display_name;
    std::optional<std::string> avatar;
    StoreActorProfile expected;
  };
  // The name is trimmed at its ends but its inner double space is kept. The fallback id is used
  // exactly as given, spaces included. A refused avatar becomes nullopt rather than failing make.
  const Case cases[] = {
      {" \t ", std::nullopt, {" id ", " id ", std::nullopt}},
      {"  Ada  Lovelace \n", std::nullopt, {" id ", "Ada  Lovelace", std::nullopt}},
      {"Ada", " https://example.com/a.png ", {" id ", "Ada", "https://example.com/a.png"}},
      {"Ada", "http://example.com/a.png", {" id ", "Ada", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoreActorProfile::make(" id ", c.display_name, c.avatar), c.expected)
        << c.display_name;
  }
}

TEST(ActorProfile, Initials) {
  struct Case {
    std::string display_name;
    std::string initials;
  };
  // Initials come from the first and last words only, split on any white space, and are
  // full-uppercased, so ß becomes SS. A leading digit or symbol is kept as it is.
  const Case cases[] = {
      {"Ada Lovelace", "AL"}, {"Ada", "A"}, {"ada king lovelace", "AL"}, {"ßtraße", "SS"},
      {"7 of 9", "79"},       {"  ", ""},   {"émile\u3000zola", "ÉZ"},   {"#tag", "#"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((StoreActorProfile{"id", c.display_name, std::nullopt}.initials()), c.initials)
        << c.display_name;
  }
}

}  // namespace
}  // namespace tarnwick::config
