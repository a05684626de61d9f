#include "net/linear_graphql.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::net::linear_graphql {
namespace {

namespace json = base::json;

struct Viewer {
  std::string id;
};

json::RecordTable<Viewer> json_table(json::Tag<Viewer>) {
  return json::record<Viewer>("Viewer", json::field("id", &Viewer::id))
      .strict()
      .without_array_form();
}

TEST(LinearGraphql, AnswerEnvelopeGivesDataOrTheFirstFault) {
  struct Case {
    std::string body;
    // For NullErrors::kNone and NullErrors::kUnreadable.
    std::expected<std::string, AnswerError> with_null_as_none;
    std::expected<std::string, AnswerError> with_null_unreadable;
  };
  const auto fault = [](AnswerError error) { return std::unexpected(error); };
  const Case cases[] = {
      {R"({"data":{"id":"a"}})", "a", "a"},
      {R"({"data":{"id":"a"},"errors":[],"extensions":{}})", "a", "a"},
      {R"({"data":{"id":"a"},"errors":null})", "a", fault(AnswerError::kUnreadable)},
      {R"({"data":{"id":"a"},"errors":[1]})", fault(AnswerError::kErrors),
       fault(AnswerError::kErrors)},
      {R"({"data":{"id":"a"},"errors":"no"})", fault(AnswerError::kUnreadable),
       fault(AnswerError::kUnreadable)},
      // Data the operation cannot read makes the answer unreadable before errors are counted.
      {R"({"data":{"id":"a","x":1},"errors":[1]})", fault(AnswerError::kUnreadable),
       fault(AnswerError::kUnreadable)},
      {R"({"data":null,"errors":[1]})", fault(AnswerError::kErrors), fault(AnswerError::kErrors)},
      {R"({"data":null})", fault(AnswerError::kNoData), fault(AnswerError::kNoData)},
      {R"({})", fault(AnswerError::kNoData), fault(AnswerError::kNoData)},
      {R"({"data":{"id":"a"},"data":{"id":"a"}})", fault(AnswerError::kUnreadable),
       fault(AnswerError::kUnreadable)},
  };
  const auto id = [](std::expected<Viewer, AnswerError> read) {
    if (!read) return std::expected<std::string, AnswerError>(std::unexpected(read.error()));
    return std::expected<std::string, AnswerError>(read->id);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id(read_answer<Viewer>(c.body, NullErrors::kNone)), c.with_null_as_none) << c.body;
    EXPECT_EQ(id(read_answer<Viewer>(c.body, NullErrors::kUnreadable)), c.with_null_unreadable)
        << c.body;
  }
}

TEST(LinearGraphql, RequestIsAPostOfQueryAndVariables) {
  auto body = request_body("query Q { viewer { id } }", [](json::Writer& writer) {
    writer.key("after");
    writer.null();
    writer.key("teamId");
    writer.string("t\"1");
  });
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body,
            R"({"query":"query Q { viewer { id } }","variables":{"after":null,"teamId":"t\"1"}})");
  EXPECT_EQ(request_body("q",
                         [](json::Writer& writer) {
                           writer.key("text");
                           writer.string("\xff");
                         }),
            std::nullopt);

  const HttpRequest request = post("https://api.example/graphql", "secret", *body);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://api.example/graphql");
  EXPECT_EQ(request.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "secret"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(request.body, *body);
}

}  // namespace
}  // namespace tarnwick::net::linear_graphql
