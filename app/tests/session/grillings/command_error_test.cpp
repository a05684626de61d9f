/*
 * Checks that GrillingCommandError::from_session turns each kind of GrillingSessionError into a
 * fixed code and user-facing message, and that a command error's JSON holds only those two fields.
 * Domain failures reach the mapping wrapped in a StoreError inside session_error::Store. Store
 * failures, store-connection problems and runner failures each have their own row. Any store or
 * domain failure without its own row falls into "store_operation_failed" with one generic message.
 * The JSON tests cover the written text byte for byte, including escaping and empty strings, and a
 * round trip through parse and read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "session/grillings/session.h"

namespace tarnwick::session {
namespace {

namespace json = base::json;

// One table row. name becomes the gtest parameter name, so it must be unique and use only letters,
// digits and underscores. source is the session error, and code and message are what the mapping
// must produce.
struct MappingCase {
  std::string name;
  GrillingSessionError source;
  std::string code;
  std::string message;
};

// Builds a GrillingError that has only its kind set and wraps it the same way the two explicit
// domain rows do. This lets a row test the mapping of a kind alone.
GrillingSessionError domain(grilling::GrillingErrorKind kind) {
  grilling::GrillingError error;
  error.kind = kind;
  return session_error::Store{store::StoreError::from_domain(std::move(error))};
}

GrillingSessionError store_error(store::StoreError error) {
  return session_error::Store{std::move(error)};
}

// Several distinct sources deliberately share a code: DriveFailed and DriveFailedWithReason both
// give "drive_failed", and every unlisted store or domain failure gives kStoreFailed.
std::vector<MappingCase> mapping_cases() {
  using G = grilling::GrillingErrorKind;
  // One id is shared by every store error that carries an id. The expected messages are fixed
  // strings, so these rows also prove the id never shows up in the message.
  const auto id = grilling::GrillingId::make();
  const std::string kStoreFailed = "The Store operation failed.";
  return {
      {"invalid_attachment",
       session_error::Store{store::StoreError::from_domain(
           grilling::GrillingError::invalid_attachment(grilling::AttachmentError::kFileTooLarge))},
       "invalid_attachment",
       "One or more attached files do not meet this Grilling's file limits."},
      {"not_grilling_author",
       session_error::Store{store::StoreError::from_domain(
           grilling::GrillingError::not_grilling_author("ana"))},
       "not_grilling_author", "Only the Grilling Author can do that."},
      {"invalid_answer_response", domain(G::kInvalidAnswerResponse), "invalid_answer_response",
       "That Answer no longer matches the Question's available choices."},
      {"grilling_archived", domain(G::kGrillingArchived), "grilling_archived",
       "Restore this archived Grilling before changing or migrating it."},
      {"archive_drive_running", domain(G::kArchiveWhileDriveRunning), "archive_drive_running",
       "Wait for the running Drive to finish or fail before archiving this Grilling."},
      {"grilling_not_found", store_error(store::StoreError::grilling_not_found(id)),
       "grilling_not_found", "The Grilling could not be found."},
      {"same_store", store_error(store::StoreError::same_store()), "same_store",
       "Choose a different destination Store Connection."},
      {"migration_drive_running", store_error(store::StoreError::migration_drive_running(id)),
       "migration_drive_running",
       "Wait for the running Drive to finish or fail before migrating this Grilling."},
      {"delete_drive_running", store_error(store::StoreError::deletion_drive_running(id)),
       "delete_drive_running",
       "Wait for the running Drive to finish or fail before deleting this Grilling."},
      {"store_connection_unavailable", session_error::StoreUnavailable{"store-x"},
       "store_connection_unavailable", "The Store Connection is unavailable."},
      {"duplicate_store_connection", session_error::DuplicateStoreConnection{"store-x"},
       "duplicate_store_connection", "A Store Connection is configured more than once."},
      {"incompatible_runtime", session_error::Runner{drive_runner_error::IncompatibleRuntime{}},
       "incompatible_runtime",
       "That Harness, Provider, model, and reasoning combination is unavailable."},
      {"provider_connection_unavailable",
       session_error::Runner{drive_runner_error::ProviderConnectionUnavailable{}},
       "provider_connection_unavailable",
       "The Provider Connection is unavailable on this machine."},
      {"drive_failed", session_error::Runner{drive_runner_error::DriveFailed{}}, "drive_failed",
       "The local Agent Harness Drive failed."},
      // The failure text is kept whole, whatever it holds.
      {"drive_failed_with_text",
       session_error::Runner{drive_runner_error::DriveFailedWithReason{
           std::string(600, 'x') + ": codex exited with status 2 \"quota\""}},
       "drive_failed",
       "The local Agent Harness Drive failed: " + std::string(600, 'x') +
           ": codex exited with status 2 \"quota\""},
      // Everything else the runtime, a store or the domain can refuse with.
      {"store_persistence", store_error(store::StoreError::persistence("disk I/O error")),
       "store_operation_failed", kStoreFailed},
      {"store_grilling_already_exists", store_error(store::StoreError::grilling_already_exists(id)),
       "store_operation_failed", kStoreFailed},
      {"store_copy_not_authoritative", store_error(store::StoreError::copy_not_authoritative(id)),
       "store_operation_failed", kStoreFailed},
      {"store_migration_state_conflict", store_error(store::StoreError::migration_state_conflict()),
       "store_operation_failed", kStoreFailed},
      {"domain_drive_not_found", domain(G::kDriveNotFound), "store_operation_failed",
       kStoreFailed},
      {"domain_thread_resolved", domain(G::kThreadResolved), "store_operation_failed",
       kStoreFailed},
      {"domain_submission_conflict", domain(G::kSubmissionConflict), "store_operation_failed",
       kStoreFailed},
  };
}

class CommandErrorMapping : public ::testing::TestWithParam<MappingCase> {};

// Compares the whole error with operator==, so both the code and the message must match.
TEST_P(CommandErrorMapping, GivesTheCodeAndMessageOfTheFailure) {
  const auto& c = GetParam();
  EXPECT_EQ(GrillingCommandError::from_session(c.source),
            GrillingCommandError::make(c.code, c.message));
}

// The lambda names each instantiated test after its row's name. Two rows with the same name would
// make gtest reject the instantiation.
INSTANTIATE_TEST_SUITE_P(Cases, CommandErrorMapping, ::testing::ValuesIn(mapping_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(CommandErrorJson, WritesExactlyCodeThenMessage) {
  const std::pair<GrillingCommandError, std::string> cases[] = {
      {GrillingCommandError::make("grilling_not_found", "The Grilling could not be found."),
       R"({"code":"grilling_not_found","message":"The Grilling could not be found."})"},
      // Texts are escaped, never cut; an empty text is still written.
      {GrillingCommandError::make("drive_failed",
                                  "The local Agent Harness Drive failed: \"x\"\\\n\x01 \xc3\xa9"),
       R"({"code":"drive_failed","message":"The local Agent Harness Drive failed: \"x\"\\\n\u0001 )"
       "\xc3\xa9\"}"},
      {GrillingCommandError::make("", ""), R"({"code":"","message":""})"},
  };
  for (const auto& [error, text] : cases) {
    // Puts the expected text into any failure report, so you can tell which of the three cases
    // failed.
    SCOPED_TRACE(text);
    EXPECT_EQ(json::to_compact(error).value(), text);
  }
}

// Serializes an error mapped from a runner failure, parses it back and reads it into a
// GrillingCommandError. The reason text appears only inside the message, never as an extra member.
TEST(CommandErrorJson, AMappedErrorReadsBackWithOnlyItsTwoMembers) {
  const auto error = GrillingCommandError::from_session(
      session_error::Runner{drive_runner_error::DriveFailedWithReason{"stopped"}});
  const auto written = json::to_compact(error).value();
  const auto parsed = json::parse(written).value();
  // These are ASSERTs because as_object() and the indexing below only make sense on an object with
  // two members.
  ASSERT_TRUE(parsed.is_object());
  ASSERT_EQ(parsed.as_object().size(), 2u);
  EXPECT_EQ(parsed.as_object()[0].key, "code");
  EXPECT_EQ(parsed.as_object()[1].key, "message");
  EXPECT_EQ(json::read<GrillingCommandError>(parsed).value(), error);
}

}  // namespace
}  // namespace tarnwick::session
