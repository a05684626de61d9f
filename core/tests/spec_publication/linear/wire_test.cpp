// The pure parts of the Linear publisher: documents, request bodies, answer readers, the
// display-name, cursor and credential rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "linear_fixtures.h"
#include "spec_publication/linear/graphql.h"
#include "spec_publication/linear/publisher.h"

namespace tarnwick::spec_publication::linear {
namespace {

using Error = LinearSpecPublisherError;

TEST(LinearDocuments, ExactBytes) {
  const struct {
    std::string_view document;
    std::size_t length;
    std::string_view first_line;
  } cases[] = {
      {kAuthorityDocument, 112, "query TarnwickLinearSpecAuthority($teamId: String!) {"},
      {kCreateIssueDocument, 174, "mutation TarnwickCreateSpecIssue($input: IssueCreateInput!) {"},
      {kFindIssuesDocument, 378,
       "query TarnwickFindSpecIssue($teamId: String!, $marker: String!, $after: String, "
       "$first: Int!) {"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    EXPECT_EQ(c.document.size(), c.length);
    // Each document begins with a newline ahead of its operation line, so the expected prefix
    // wraps first_line in "\n" on both sides.
    EXPECT_TRUE(c.document.starts_with("\n" + std::string(c.first_line) + "\n"));
    EXPECT_TRUE(c.document.ends_with("\n}\n"));
    EXPECT_EQ(c.document.find('\t'), std::string_view::npos);
    EXPECT_EQ(c.document.find("\r"), std::string_view::npos);
  }
  // The lookup document must ask for archived issues too, and at exactly this six-space
  // indentation, because the byte length above depends on it.
  EXPECT_NE(kFindIssuesDocument.find("      includeArchived: true\n"), std::string_view::npos);
  // The create mutation must ask for every issue field that the create answer reader requires: id,
  // identifier, url, title, description and the team id.
  EXPECT_NE(
      kCreateIssueDocument.find("    issue { id identifier url title description team { id } }\n"),
      std::string_view::npos);
}

// Bodies are compact JSON with object keys sorted by byte order, so "description" precedes
// "teamId" and "title", and "after" precedes "first", "marker" and "teamId".
TEST(LinearRequestBodies, CompactWithKeysInByteOrder) {
  EXPECT_EQ(
      authority_request_body("team-1").value(),
      R"({"query":"\nquery TarnwickLinearSpecAuthority($teamId: String!) {\n  viewer { )"
      R"(id displayName }\n  team(id: $teamId) { id }\n}\n","variables":{"teamId":"team-1"}})");

  // The expected bodies place escaped(...) straight after "query": and before the comma, so the
  // helper must yield the document as a complete quoted JSON string.
  auto escaped = [](std::string_view document) {
    std::string out;
    base::json::append_escaped(out, document);
    return out;
  };
  EXPECT_EQ(
      create_issue_request_body("team-1", "T \"q\" é\x01", "Body\n\ttab / \\ \xe2\x80\xa8").value(),
      R"({"query":)" + escaped(kCreateIssueDocument) +
          R"(,"variables":{"input":{"description":"Body\n\ttab / \\ )"
          "\xe2\x80\xa8"
          R"(","teamId":"team-1","title":"T \"q\" é\u0001"}}})");
  // A missing cursor is written as "after":null rather than left out, and the page size "first" is
  // always 50 in these cases.
  EXPECT_EQ(
      find_issues_request_body("team-1", "<!-- m -->", std::nullopt).value(),
      R"({"query":)" + escaped(kFindIssuesDocument) +
          R"(,"variables":{"after":null,"first":50,"marker":"<!-- m -->","teamId":"team-1"}})");
  // The cursor is escaped like any other string, so its quote becomes \".
  EXPECT_EQ(
      find_issues_request_body("team-1", "<!-- m -->", "c\"1").value(),
      R"({"query":)" + escaped(kFindIssuesDocument) +
          R"(,"variables":{"after":"c\"1","first":50,"marker":"<!-- m -->","teamId":"team-1"}})");
}

// Text that is not UTF-8 is refused as kInternalFailure, not written: a stray 0xff in the title,
// or a body that ends part way through a two-byte sequence after 0xc3.
TEST(LinearRequestBodies, TextThatIsNotUtf8CannotBeWritten) {
  EXPECT_EQ(create_issue_request_body("team-1", "bad \xff", "body").error(),
            Error::kInternalFailure);
  EXPECT_EQ(create_issue_request_body("team-1", "title", "bad \xc3").error(),
            Error::kInternalFailure);
}

// One answer text, paired with the error its reader must return.
struct AnswerCase {
  std::string text;
  // None: the answer reads.
  std::optional<Error> error;
};

// Reads each case's text as an answer for Data and checks the error, or only that it read. The
// fields of a good read are not checked here.
template <class Data>
void check_answers(const std::vector<AnswerCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_answer<Data>(c.text);
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), *c.error);
    } else {
      EXPECT_TRUE(read.has_value());
    }
  }
}

// An empty errors array is ignored, but any non-empty one gives kGraphqlErrors, even beside good
// data or with items that are not objects. A null or object errors value, missing or null data, a
// repeated key, trailing text or a non-object top level is kInvalidResponse.
TEST(LinearAnswers, EnvelopeRules) {
  const std::string data = R"("data":{"viewer":{"id":"a"},"team":{"id":"t"}})";
  check_answers<AuthorityData>({
      {"{" + data + "}", std::nullopt},
      {" \n{" + data + "}\n ", std::nullopt},
      {"{" + data + R"(,"errors":[]})", std::nullopt},
      {"{" + data + R"(,"extensions":{"cost":1},"other":null})", std::nullopt},
      {"{" + data + R"(,"errors":[{}]})", Error::kGraphqlErrors},
      {R"({"errors":[1,"x"]})", Error::kGraphqlErrors},
      {R"({"data":null,"errors":[{"message":"no"}]})", Error::kGraphqlErrors},
      {"{" + data + R"(,"errors":null})", Error::kInvalidResponse},
      {"{" + data + R"(,"errors":{}})", Error::kInvalidResponse},
      {R"({"errors":[]})", Error::kInvalidResponse},
      {R"({"data":null})", Error::kInvalidResponse},
      {"{" + data + "," + data + "}", Error::kInvalidResponse},
      {"{" + data + "} x", Error::kInvalidResponse},
      {"[" + data.substr(7) + "]", Error::kInvalidResponse},
      {"not json", Error::kInvalidResponse},
      {"", Error::kInvalidResponse},
  });
}

// Inside data, viewer and team may be absent or null, and displayName may be null. An unknown key
// at any level, a missing, null or non-string id, a repeated key, or an array in place of an
// object is invalid.
TEST(LinearAnswers, AuthorityRecords) {
  check_answers<AuthorityData>({
      {R"({"data":{}})", std::nullopt},
      {R"({"data":{"viewer":null,"team":null}})", std::nullopt},
      {R"({"data":{"viewer":{"id":"a","displayName":null}}})", std::nullopt},
      {R"({"data":{"viewer":{"id":"a","extra":1}}})", Error::kInvalidResponse},
      {R"({"data":{"viewer":{"id":"a"},"more":1}})", Error::kInvalidResponse},
      {R"({"data":{"team":{"id":"t","name":"T"}}})", Error::kInvalidResponse},
      {R"({"data":{"viewer":{"id":null}}})", Error::kInvalidResponse},
      {R"({"data":{"viewer":{"id":7}}})", Error::kInvalidResponse},
      {R"({"data":{"viewer":{"displayName":"A"}}})", Error::kInvalidResponse},
      {R"({"data":{"viewer":{"id":"a","id":"b"}}})", Error::kInvalidResponse},
      {R"({"data":{"viewer":["a","A"]}})", Error::kInvalidResponse},
  });
  auto read = read_answer<AuthorityData>(R"({"data":{"viewer":{"id":"a","displayName":"Ä"}}})");
  ASSERT_TRUE(read.has_value());
  // The viewer becomes a LinearActor holding its id and display name, and the absent team reads as
  // nullopt.
  EXPECT_EQ(*read, (AuthorityData{LinearActor{"a", "Ä"}, std::nullopt}));
}

TEST(LinearAnswers, CreateAndFindRecords) {
  const std::string issue =
      R"({"id":"i","identifier":"ENG-1","url":"u","title":"t","description":"d","team":{"id":"t"}})";
  // issueCreate may be null, or may report success false with no issue. Success must be a real
  // boolean, unknown keys are refused, and a returned issue must carry every field.
  check_answers<CreateIssueData>({
      {R"({"data":{"issueCreate":{"success":true,"issue":)" + issue + "}}}", std::nullopt},
      {R"({"data":{"issueCreate":{"success":false}}})", std::nullopt},
      {R"({"data":{"issueCreate":null}})", std::nullopt},
      {R"({"data":{"issueCreate":{"issue":null}}})", Error::kInvalidResponse},
      {R"({"data":{"issueCreate":{"success":"true"}}})", Error::kInvalidResponse},
      {R"({"data":{"issueCreate":{"success":true,"lastSyncId":1}}})", Error::kInvalidResponse},
      {R"({"data":{"issueCreate":{"success":true,"issue":{"id":"i"}}}})", Error::kInvalidResponse},
      {R"({"data":{"issueCreate":{"success":true,"issue":)" + issue.substr(0, issue.size() - 1) +
           R"(,"state":{}}}}})",
       Error::kInvalidResponse},
  });
  // A found issue node is accepted without a title, unlike the created issue.
  const std::string node = R"({"id":"i","identifier":"ENG-1","url":"u","description":"d",)"
                           R"("team":{"id":"t"}})";
  // team may be null, but a present team needs its issues. nodes must be an array, pageInfo is
  // required, startCursor is refused as unknown, and each node must be complete.
  check_answers<FindIssuesData>({
      {R"({"data":{"team":null}})", std::nullopt},
      {R"({"data":{"team":{"id":"t","issues":{"nodes":[)" + node +
           R"(],"pageInfo":{"hasNextPage":false}}}}})",
       std::nullopt},
      {R"({"data":{"team":{"id":"t","issues":{"nodes":[],"pageInfo":{"hasNextPage":true,)"
       R"("endCursor":"c"}}}}})",
       std::nullopt},
      {R"({"data":{"team":{"id":"t","issues":{"nodes":null,"pageInfo":{"hasNextPage":false}}}}})",
       Error::kInvalidResponse},
      {R"({"data":{"team":{"id":"t","issues":{"nodes":[]}}}})", Error::kInvalidResponse},
      {R"({"data":{"team":{"id":"t","issues":{"nodes":[],"pageInfo":{"hasNextPage":false,)"
       R"("startCursor":"c"}}}}})",
       Error::kInvalidResponse},
      {R"({"data":{"team":{"id":"t","issues":{"nodes":[{"id":"i"}],"pageInfo":{"hasNextPage":)"
       R"(false}}}}})",
       Error::kInvalidResponse},
      {R"({"data":{"team":{"id":"t"}}})", Error::kInvalidResponse},
  });
}

// The name is kept only if present, non-empty, at most 256 bytes, free of leading or trailing
// white space and free of C0, DEL and C1 controls. Otherwise the actor id is shown instead.
TEST(LinearDisplayName, UsableNameOrTheActorId) {
  const struct {
    std::optional<std::string> name;
    bool kept;
  } cases[] = {
      {"Ada Lovelace", true},
      {"Zoë 李", true},
      {std::string(256, 'n'), true},
      {std::nullopt, false},
      {"", false},
      {" Ada", false},
      {"Ada\n", false},
      {"Ada\xc2\xa0", false},  // no-break space at the end
      {"A\tda", false},        // a control inside
      {"A\u0085da", false},    // NEL, a C1 control
      {"A\x7f", false},
      {std::string(257, 'n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    EXPECT_EQ(actor_display_name(LinearActor{"actor-1", c.name}),
              c.kept ? *c.name : std::string("actor-1"));
  }
}

// plain_text_within accepts non-empty UTF-8 up to the limit in bytes, with inner spaces allowed.
// Leading or trailing white space, including U+3000, control bytes and invalid bytes are refused.
TEST(LinearCursorShape, PlainTextWithinItsLimit) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"c", true},
      {std::string(kMaxCursorBytes, 'c'), true},
      {"a b", true},
      {"", false},
      {std::string(kMaxCursorBytes + 1, 'c'), false},
      {" c", false},
      {"c\xe3\x80\x80", false},  // ideographic space
      {"c\x01", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16));
    EXPECT_EQ(plain_text_within(c.text, kMaxCursorBytes), c.plain);
  }
}

// The limit 2 stops counting once two are found. Matches may overlap, bytes are compared
// case-sensitively, and an empty needle counts as 0.
TEST(LinearMarkerCount, PlainCaseSensitiveBytes) {
  const struct {
    std::string_view text;
    std::string_view needle;
    std::size_t count;
  } cases[] = {
      {"body\n\n<!-- m -->", "<!-- m -->", 1},
      {"<!-- m --><!-- m -->", "<!-- m -->", 2},
      {"<!-- m -->x<!-- m -->y<!-- m -->", "<!-- m -->", 2},  // counting stops at two
      {"<!-- M -->", "<!-- m -->", 0},
      {"aaa", "aa", 2},  // overlapping occurrences count
      {"anything", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_occurrences(c.text, c.needle, 2), c.count);
  }
}

// A usable value is non-empty UTF-8 of at most kMaxCredentialBytes, with no leading or trailing
// white space and no control bytes, while non-ASCII letters are allowed. make gives the same
// verdict as into_header, and an accepted header reveals the value unchanged.
TEST(LinearCredential, RulesOfTheAuthorizationValue) {
  const struct {
    std::string value;
    bool usable;
  } cases[] = {
      {"Bearer abc.def", true},
      {"lin_api_0123456789", true},
      {"Bearer ключ", true},
      {std::string(kMaxCredentialBytes, 'k'), true},
      {"", false},
      {std::string(kMaxCredentialBytes + 1, 'k'), false},
      {" Bearer abc", false},
      {"Bearer abc ", false},
      {"Bearer\tabc", false},
      {"Bearer abc\n", false},
      {"Bearer a\rb", false},
      {"Bearer a\x7f", false},
      {"Bearer a\u0085b", false},
      {"Bearer abc\xc2\xa0", false},
      {std::string("Bearer a\0b", 10), false},
      {"Bearer \xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 24));
    auto header = LinearSpecCredential(c.value).into_header();
    ASSERT_EQ(header.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(header->reveal(), c.value);
      EXPECT_TRUE(LinearSpecPublisher::make(LinearSpecCredential(c.value)).has_value());
    } else {
      EXPECT_EQ(header.error(), Error::kInvalidCredential);
      EXPECT_EQ(LinearSpecPublisher::make(LinearSpecCredential(c.value)).error(),
                Error::kInvalidCredential);
    }
  }
}

TEST(LinearPublisherMake, EndpointIsLinearsOwnAndATransportIsNeeded) {
  // The endpoint is the API origin followed by /graphql, 30 bytes in all.
  EXPECT_EQ(kLinearGraphqlEndpoint, std::string(config::kLinearApiOrigin) + "/graphql");
  EXPECT_EQ(kLinearGraphqlEndpoint.size(), 30u);
  EXPECT_EQ(LinearSpecPublisher::with_transport(LinearSpecCredential("Bearer t"), nullptr).error(),
            Error::kTransportFailed);
  // The missing transport is found before the credential is looked at.
  EXPECT_EQ(LinearSpecPublisher::with_transport(LinearSpecCredential(""), nullptr).error(),
            Error::kTransportFailed);
}

}  // namespace
}  // namespace tarnwick::spec_publication::linear
