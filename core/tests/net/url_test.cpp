#include "net/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "support/temp_folder.h"

namespace tarnwick::net {
namespace {

// Generated once with Node's WHATWG URL parser by tests/tools/url_cases.mjs.
std::filesystem::path cases_file() {
  return std::filesystem::path(__FILE__).parent_path() / "data" / "url_cases.json";
}

std::string field(const base::json::Value& url, std::string_view key) {
  const auto* value = url.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string("<missing>");
}

TEST(HttpUrlParser, AgreesWithTheWhatwgTable) {
  const std::string text = test_support::read_file(cases_file());
  auto cases = base::json::parse(text);
  ASSERT_TRUE(cases.has_value()) << cases_file();
  ASSERT_GT(cases->as_array().size(), 100u);
  for (const auto& entry : cases->as_array()) {
    const std::string input = field(entry, "input");
    const auto* expected = entry.find("url");
    ASSERT_NE(expected, nullptr);
    auto parsed = parse_http_url(input);
    const std::string protocol = expected->is_null() ? "" : field(*expected, "protocol");
    if (protocol != "http:" && protocol != "https:") {
      ASSERT_FALSE(parsed.has_value()) << "accepted " << input << " as " << parsed->href();
      EXPECT_EQ(parsed.error(),
                expected->is_null() ? UrlError::kInvalid : UrlError::kNotHttp)
          << input;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << "refused " << input;
    EXPECT_EQ(parsed->href(), field(*expected, "href")) << input;
    EXPECT_EQ(parsed->scheme + ":", protocol) << input;
    EXPECT_EQ(parsed->username, field(*expected, "username")) << input;
    EXPECT_EQ(parsed->password, field(*expected, "password")) << input;
    EXPECT_EQ(parsed->host, field(*expected, "hostname")) << input;
    EXPECT_EQ(parsed->port ? std::to_string(*parsed->port) : "", field(*expected, "port")) << input;
    EXPECT_EQ(parsed->pathname(), field(*expected, "pathname")) << input;
    // Node writes an empty query or fragment as nothing at all; href keeps them apart.
    const std::string search = parsed->query && !parsed->query->empty() ? "?" + *parsed->query : "";
    EXPECT_EQ(search, field(*expected, "search")) << input;
    const std::string hash =
        parsed->fragment && !parsed->fragment->empty() ? "#" + *parsed->fragment : "";
    EXPECT_EQ(hash, field(*expected, "hash")) << input;
  }
}

TEST(HttpUrlParser, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(parse_http_url("https://example.com/\xff").has_value());
}

TEST(HttpUrlParser, LoopbackHostsAsSerialised) {
  struct Case {
    const char* text;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost", true},   {"http://LOCALHOST:1/x", true}, {"http://127.1", true},
      {"http://[::1]:80", true},    {"http://[0::1]", true},        {"http://127.0.0.2", false},
      {"http://localhost.", false}, {"http://[::2]", false},        {"http://example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_http_url(c.text).value().has_loopback_host(), c.loopback) << c.text;
  }
}

TEST(FormUrlencode, UnreservedKeptSpaceAsPlusRestPercentEncoded) {
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b,c/d+e&f=g~h\n\xc3\xa4"), "a+b%2Cc%2Fd%2Be%26f%3Dg%7Eh%0A%C3%A4");
}

}  // namespace
}  // namespace tarnwick::net
