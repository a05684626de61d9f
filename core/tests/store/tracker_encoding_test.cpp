/*
 * Checks the text forms a remote tracker keeps for the store: an issue body carrying a Grilling
 * after its Brief, an Answer comment carrying its metadata after the Answer text, the issue title,
 * and the messages for failed tracker calls. Golden strings are built from fixed ids and compared
 * byte for byte, and table tests feed hand-edited bodies to the decoders. Each decoder yields an
 * error, no value when the body holds no block, or the decoded content. The tracker name passed in
 * ("GitHub", "Linear") becomes the first word of every error message.
 */
#include "store/tracker_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "grilling/stored_document.h"
#include "store_test_support.h"

namespace tarnwick::store::remote_tracker {
namespace {

using namespace store::testing;
using grilling::AnswerSubmissionId;
using grilling::DriveId;
using grilling::FileAttachment;
using grilling::FileAttachmentId;
using grilling::GrillingId;
using grilling::QuestionOptionId;
using grilling::QuestionThreadId;

// Parses a fixed id text; the text must parse, since the result is dereferenced unchecked, and
// every constant below does.
template <class Id>
Id id(std::string_view text) {
  return *Id::parse(text);
}

// Fixed lower-case id texts that the tests also splice into expected JSON, so the golden JSON
// relies on each id being written back exactly as given here.
constexpr std::string_view kG = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kT = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kS = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kD = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kO = "55555555-5555-4555-8555-555555555555";
constexpr std::string_view kF = "66666666-6666-4666-8666-666666666666";

// The smallest marker: turn 3 of one thread, with no choice response and no attachments;
// kPlainJson is its expected encoding.
StoredNativeAnswerMarker plain_marker() {
  return StoredNativeAnswerMarker{id<GrillingId>(kG),
                                  {id<QuestionThreadId>(kT), 3},
                                  id<AnswerSubmissionId>(kS),
                                  id<DriveId>(kD),
                                  std::nullopt,
                                  {}};
}

// Fixes the key order: grilling_id, turn, submission_id, proposed_drive_id, then attachments,
// which is written even when empty, while an absent choice response leaves no key at all.
const std::string kPlainJson =
    std::string("{\"grilling_id\":\"") + std::string(kG) + "\",\"turn\":{\"thread_id\":\"" +
    std::string(kT) + "\",\"turn\":3},\"submission_id\":\"" + std::string(kS) +
    "\",\"proposed_drive_id\":\"" + std::string(kD) + "\",\"attachments\":[]}";

TEST(IssueBody, FramesTheCompactStoredGrillingAfterTheVerbatimBrief) {
  // The Brief must survive verbatim whether empty, ending in white space, holding a blank line or
  // non-ASCII text, with the block always two line feeds after it.
  for (const std::string brief : {"", "Brief body  \n", "Line\n\nüber"}) {
    grilling::Grilling g = grilling_with_threads(1);
    g.brief.body = brief;
    const auto body = encode_grilling("GitHub", g);
    ASSERT_TRUE(body);
    // The block holds the compact stored form, so the decoded Grilling is compared with that form
    // read back rather than with g itself.
    const std::string json = *grilling::write_stored_grilling(g);
    EXPECT_EQ(*body,
              brief + "\n\n<!-- quorvale:grilling:v1\n" + json + "\nquorvale:grilling:end -->");
    auto decoded = decode_grilling("GitHub", *body);
    ASSERT_TRUE(decoded && decoded->has_value());
    EXPECT_EQ(**decoded, *grilling::read_stored_grilling(json));
  }
  grilling::Grilling titled = new_grilling();
  // The title is "[Tarnwick] " followed by the generated title when one is set, otherwise the
  // Brief title.
  EXPECT_EQ(issue_title(titled), "[Tarnwick] Brief title");
  titled.generated_title = "Generated";
  EXPECT_EQ(issue_title(titled), "[Tarnwick] Generated");
}

TEST(IssueBody, ReadingRules) {
  const grilling::Grilling g = grilling_with_threads(1);
  const std::string real = *encode_grilling("Linear", g);
  const std::string start(kGrillingStartMarker);
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::optional<std::string> error;  // none: decodes to g, or to none when `found` is false
    bool found = true;
  };
  // A start line counts only with its line feed; a started but unclosed block, bad JSON and JSON
  // that is no Grilling are errors naming the tracker, while a body with no start line is simply
  // no Grilling.
  const std::vector<Case> cases = {
      {"no body", std::nullopt, std::nullopt, false},
      {"no marker", "just an issue", std::nullopt, false},
      {"start line without its line feed", "<!-- quorvale:grilling:v1", std::nullopt, false},
      {"no end marker", "x\n\n" + start + "{}", "Linear Grilling marker is incomplete"},
      {"not JSON", "x\n\n" + start + "{nope}\nquorvale:grilling:end -->",
       "Linear Grilling state is invalid"},
      {"not a Grilling", "x\n\n" + start + "{}\nquorvale:grilling:end -->",
       "Linear Grilling state is invalid"},
      // A Brief that quotes the marker line must not hide the real block behind it.
      {"Brief quoting the start marker", start + "quoted\n" + real, std::nullopt},
      {"text after the end marker", real + "\nedited on the web", std::nullopt},
  };
  for (const auto& c : cases) {
    // A missing body is passed as no text at all and, like a body without a marker, decodes to no
    // Grilling rather than to an error.
    const auto decoded =
        decode_grilling("Linear", c.body ? std::optional<std::string_view>(*c.body) : std::nullopt);
    if (c.error) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), StoreError::persistence(*c.error)) << c.name;
    } else {
      ASSERT_TRUE(decoded) << c.name;
      // A success must also say whether a block was found; only found cases are compared with g,
      // which must come back equal through encode_grilling and decode_grilling.
      ASSERT_EQ(decoded->has_value(), c.found) << c.name;
      if (c.found) EXPECT_EQ(**decoded, g) << c.name;
    }
  }
}

TEST(AnswerComment, GoldenTexts) {
  EXPECT_EQ(*write_answer_marker(plain_marker()), kPlainJson);
  // The comment body is the Answer text, two line feeds, then the marker JSON between the answer
  // start and end lines.
  EXPECT_EQ(
      answer_comment_body("Use Postgres.", kPlainJson),
      "Use Postgres.\n\n<!-- quorvale:answer:v1\n" + kPlainJson + "\nquorvale:answer:end -->");

  StoredNativeAnswerMarker full = plain_marker();
  // Adds both optional parts: a choice with one option and a custom text, and one attachment whose
  // two content bytes are written as base64.
  full.choice_response = grilling::ChoiceAnswerResponse{{id<QuestionOptionId>(kO)}, "teal"};
  full.attachments.push_back(
      FileAttachment{id<FileAttachmentId>(kF), "a.txt", "text/plain", {'h', 'i'}});
  // When present, choice_response sits between proposed_drive_id and attachments.
  const std::string full_json =
      std::string("{\"grilling_id\":\"") + std::string(kG) + "\",\"turn\":{\"thread_id\":\"" +
      std::string(kT) + "\",\"turn\":3},\"submission_id\":\"" + std::string(kS) +
      "\",\"proposed_drive_id\":\"" + std::string(kD) +
      "\",\"choice_response\":{\"selected_option_ids\":[\"" + std::string(kO) +
      "\"],\"custom_response\":\"teal\"},\"attachments\":[{\"id\":\"" + std::string(kF) +
      "\",\"name\":\"a.txt\",\"media_type\":\"text/plain\",\"content\":\"aGk=\"}]}";
  EXPECT_EQ(*write_answer_marker(full), full_json);
  // Decoding splits the text before the block from the marker and returns both, equal to what was
  // written.
  const auto back = decode_native_answer("GitHub", answer_comment_body("Pick", full_json));
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, (DecodedAnswer{"Pick", full}));
}

TEST(AnswerComment, ReadingRules) {
  const std::string start(kAnswerStartMarker);
  const std::string end(kAnswerEndMarker);
  const auto with_json = [&](const std::string& json) { return "text\n\n" + start + json + end; };
  // The same JSON with one id ending in an upper-case hex digit, which the decoder still accepts.
  const std::string upper = [&] {
    std::string json = kPlainJson;
    const auto at = json.find(kS);
    json.replace(at, kS.size(), "33333333-3333-4333-8333-33333333333A");
    return json;
  }();
  // The variants below are cut from kPlainJson as text: attachments dropped, an unknown key
  // appended, a null choice, null attachments, a repeated grilling_id, grilling_id removed by
  // restarting the object at "turn", and an attachment whose content is not base64.
  const std::string without_attachments =
      kPlainJson.substr(0, kPlainJson.find(",\"attachments\"")) + "}";
  const std::string extra = kPlainJson.substr(0, kPlainJson.size() - 1) + ",\"later\":[1,2]}";
  const std::string null_choice =
      kPlainJson.substr(0, kPlainJson.size() - 1) + ",\"choice_response\":null}";
  const std::string null_files =
      without_attachments.substr(0, without_attachments.size() - 1) + ",\"attachments\":null}";
  const std::string twice =
      kPlainJson.substr(0, kPlainJson.size() - 1) + ",\"grilling_id\":\"" + std::string(kG) + "\"}";
  const std::string missing = "{" + kPlainJson.substr(kPlainJson.find("\"turn\""));
  const std::string bad_file =
      without_attachments.substr(0, without_attachments.size() - 1) +
      ",\"attachments\":[{\"id\":\"" + std::string(kF) +
      "\",\"name\":\"a\",\"media_type\":\"text/plain\",\"content\":\"not base64!\"}]}";

  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> text;   // the decoded Answer text
    std::optional<std::string> error;  // neither: not an Answer comment
  };
  // Accepted: the last start marker wins, text after the end marker is ignored, white space may
  // surround the JSON, and trailing white space, a no-break space included, is trimmed from the
  // Answer text while leading spaces stay; absent attachments, unknown keys and a null choice are
  // fine, but null attachments, a repeated or missing key, bad file content or text after the JSON
  // make the metadata invalid.
  const std::vector<Case> cases = {
      {"no marker", "a plain comment", std::nullopt, std::nullopt},
      {"trailing white space trimmed, leading kept",
       "  spaced   \n\u00a0\n\n" + start + kPlainJson + end, "  spaced", std::nullopt},
      {"the last start marker is the real one",
       "quoted " + start + "x\n\n" + start + kPlainJson + end, "quoted " + start + "x",
       std::nullopt},
      {"white space around the JSON", "t\n\n" + start + " " + kPlainJson + "\n " + end, "t",
       std::nullopt},
      {"text after the end marker", with_json(kPlainJson) + " edited", "text", std::nullopt},
      {"no files, no choices", with_json(without_attachments), "text", std::nullopt},
      {"unknown keys", with_json(extra), "text", std::nullopt},
      {"null choice response", with_json(null_choice), "text", std::nullopt},
      {"upper-case UUID", with_json(upper), "text", std::nullopt},
      {"no end marker", "text\n\n" + start + kPlainJson, std::nullopt,
       "GitHub Answer marker is incomplete"},
      {"null files", with_json(null_files), std::nullopt, "GitHub Answer metadata is invalid"},
      {"key twice", with_json(twice), std::nullopt, "GitHub Answer metadata is invalid"},
      {"required key missing", with_json(missing), std::nullopt,
       "GitHub Answer metadata is invalid"},
      {"refused file", with_json(bad_file), std::nullopt, "GitHub Answer metadata is invalid"},
      {"text after the JSON", with_json(kPlainJson + " x"), std::nullopt,
       "GitHub Answer metadata is invalid"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_native_answer("GitHub", c.body);
    if (c.error) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), StoreError::persistence(*c.error)) << c.name;
      continue;
    }
    // On an unexpected failure the message also shows the decoded error.
    ASSERT_TRUE(decoded) << c.name << ": " << describe(decoded.error());
    ASSERT_EQ(decoded->has_value(), c.text.has_value()) << c.name;
    if (!c.text) continue;
    EXPECT_EQ((*decoded)->text, *c.text) << c.name;
    // Every accepted variant keeps the same grilling id, no choice and no files, so only the
    // Answer text differs between cases.
    EXPECT_EQ((*decoded)->marker.grilling_id, id<GrillingId>(kG)) << c.name;
    EXPECT_FALSE((*decoded)->marker.choice_response) << c.name;
    EXPECT_TRUE((*decoded)->marker.attachments.empty()) << c.name;
  }
}

TEST(PersistenceFailure, MessageForm) {
  // The message is "<tracker> could not <action>", with " (HTTP <status>)" appended only when a
  // status is given.
  EXPECT_EQ(persistence_failure("Linear", "create Grilling issue"),
            StoreError::persistence("Linear could not create Grilling issue"));
  EXPECT_EQ(persistence_failure("Linear", "create Grilling issue", 404),
            StoreError::persistence("Linear could not create Grilling issue (HTTP 404)"));
  EXPECT_EQ(persistence_failure("GitHub", "list Answer comments", 502),
            StoreError::persistence("GitHub could not list Answer comments (HTTP 502)"));
}

}  // namespace
}  // namespace tarnwick::store::remote_tracker
