/*
 * Gives each command error a code string and, where its wording never varies, a fixed message.
 * ErrorCode wraps the wire string, and kErrorCodes lists every code once in byte order, which a
 * static_assert checks. ErrorSet stores a subset of that list as bits indexed by each code's
 * position in it, so a set can be built only at compile time from listed codes, joined with |, and
 * walked back in list order. The ErrorMessage constants pair a code with its text, and several
 * share one code, so the interface can see one code for failures whose messages differ.
 */
#pragma once

// The codes of the command errors and their fixed messages. A command's failure reaches the
// interface as {"code","message"}: the interface branches on the code and shows the message, so
// each code is written here once, and each message that is always the same beside its code.
// Messages put together where the error is raised (a Drive's failure text, the updater's text)
// keep only their code here.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tarnwick::contract {

// A code is only its wire string, and two ErrorCode values are the same code exactly when their
// texts hold the same characters.
struct ErrorCode {
  // Views a string literal in every constant below, so the text outlives any use of the code.
  std::string_view text;

  // Defaulted, so it compares text by content with string_view's ==, not by address; ErrorSet's
  // lookup through std::ranges::find depends on this.
  friend constexpr bool operator==(ErrorCode, ErrorCode) = default;
};

// A code with the message it carries wherever it is raised with that message.
struct ErrorMessage {
  // The code the interface branches on. One code may appear in several ErrorMessage constants with
  // different messages.
  ErrorCode code;
  std::string_view message;
};

namespace code {

// Each code here must also be placed in kErrorCodes at its byte-order position. An ErrorSet naming
// an unlisted code fails to compile, and contains() answers false for it.
inline constexpr ErrorCode kActiveProviderConnectionUnavailable{
    "active_provider_connection_unavailable"};
inline constexpr ErrorCode kActiveStoreConnectionUnavailable{"active_store_connection_unavailable"};
inline constexpr ErrorCode kAnswerRequired{"answer_required"};
inline constexpr ErrorCode kArchiveDriveRunning{"archive_drive_running"};
inline constexpr ErrorCode kBriefRequired{"brief_required"};
inline constexpr ErrorCode kConnectionConfigurationFailed{"connection_configuration_failed"};
inline constexpr ErrorCode kContextRootUnavailable{"context_root_unavailable"};
inline constexpr ErrorCode kDeleteDriveRunning{"delete_drive_running"};
inline constexpr ErrorCode kDriveFailed{"drive_failed"};
inline constexpr ErrorCode kDriveNotRunning{"drive_not_running"};
inline constexpr ErrorCode kDuplicateStoreConnection{"duplicate_store_connection"};
inline constexpr ErrorCode kGithubCliLoginFailed{"github_cli_login_failed"};
inline constexpr ErrorCode kGithubCliUnavailable{"github_cli_unavailable"};
inline constexpr ErrorCode kGrillingArchived{"grilling_archived"};
inline constexpr ErrorCode kGrillingNotFound{"grilling_not_found"};
inline constexpr ErrorCode kGrillingRuntimeUnavailable{"grilling_runtime_unavailable"};
inline constexpr ErrorCode kHomeDirectoryUnavailable{"home_directory_unavailable"};
inline constexpr ErrorCode kInactiveStoreConnection{"inactive_store_connection"};
inline constexpr ErrorCode kIncompatibleRuntime{"incompatible_runtime"};
inline constexpr ErrorCode kInvalidAnswerResponse{"invalid_answer_response"};
inline constexpr ErrorCode kInvalidAttachment{"invalid_attachment"};
inline constexpr ErrorCode kInvalidLoginUrl{"invalid_login_url"};
inline constexpr ErrorCode kInvalidSpecContent{"invalid_spec_content"};
inline constexpr ErrorCode kLinearCallbackUnavailable{"linear_callback_unavailable"};
inline constexpr ErrorCode kLinearLoginNotConfigured{"linear_login_not_configured"};
inline constexpr ErrorCode kLinearReconnectFailed{"linear_reconnect_failed"};
inline constexpr ErrorCode kLinearStoreLoginFailed{"linear_store_login_failed"};
inline constexpr ErrorCode kLoginUrlOpenFailed{"login_url_open_failed"};
inline constexpr ErrorCode kMigrationDriveRunning{"migration_drive_running"};
inline constexpr ErrorCode kNotGrillingAuthor{"not_grilling_author"};
inline constexpr ErrorCode kProviderConnectionUnavailable{"provider_connection_unavailable"};
inline constexpr ErrorCode kSameStore{"same_store"};
inline constexpr ErrorCode kSpecAutoPublicationAccountMismatch{
    "spec_auto_publication_account_mismatch"};
inline constexpr ErrorCode kSpecAutoPublicationGithubSignedOut{
    "spec_auto_publication_github_signed_out"};
inline constexpr ErrorCode kSpecAutoPublicationLinearDrift{"spec_auto_publication_linear_drift"};
inline constexpr ErrorCode kSpecAutoPublicationLinearUnavailable{
    "spec_auto_publication_linear_unavailable"};
inline constexpr ErrorCode kSpecAutoPublicationPickerUnavailable{
    "spec_auto_publication_picker_unavailable"};
inline constexpr ErrorCode kSpecAutoPublicationPublisherUnavailable{
    "spec_auto_publication_publisher_unavailable"};
inline constexpr ErrorCode kSpecAutoPublicationRepositoryMismatch{
    "spec_auto_publication_repository_mismatch"};
inline constexpr ErrorCode kSpecAutoPublicationRepositoryUnavailable{
    "spec_auto_publication_repository_unavailable"};
inline constexpr ErrorCode kSpecAutoPublicationStale{"spec_auto_publication_stale"};
inline constexpr ErrorCode kSpecContextUnavailable{"spec_context_unavailable"};
inline constexpr ErrorCode kSpecDraftEditStale{"spec_draft_edit_stale"};
inline constexpr ErrorCode kSpecDraftStale{"spec_draft_stale"};
inline constexpr ErrorCode kSpecGenerationBusy{"spec_generation_busy"};
inline constexpr ErrorCode kSpecGenerationFailed{"spec_generation_failed"};
inline constexpr ErrorCode kSpecGenerationUnsupported{"spec_generation_unsupported"};
inline constexpr ErrorCode kSpecGithubAccountUnavailable{"spec_github_account_unavailable"};
inline constexpr ErrorCode kSpecOutcomeStale{"spec_outcome_stale"};
inline constexpr ErrorCode kSpecPublicationStale{"spec_publication_stale"};
inline constexpr ErrorCode kSpecRepositoryAmbiguous{"spec_repository_ambiguous"};
inline constexpr ErrorCode kSpecRepositoryUnavailable{"spec_repository_unavailable"};
inline constexpr ErrorCode kSqliteStorePathInvalid{"sqlite_store_path_invalid"};
inline constexpr ErrorCode kStoreConnectionUnavailable{"store_connection_unavailable"};
inline constexpr ErrorCode kStoreContainsActiveGrillings{"store_contains_active_grillings"};
inline constexpr ErrorCode kStoreLoginFailed{"store_login_failed"};
inline constexpr ErrorCode kStoreLoginInProgress{"store_login_in_progress"};
inline constexpr ErrorCode kStoreLoginNotConfigured{"store_login_not_configured"};
inline constexpr ErrorCode kStoreLoginUnsupported{"store_login_unsupported"};
inline constexpr ErrorCode kStoreOperationFailed{"store_operation_failed"};
inline constexpr ErrorCode kStoreUrlCredentialsForbidden{"store_url_credentials_forbidden"};
inline constexpr ErrorCode kUpdateFailed{"update_failed"};
inline constexpr ErrorCode kWindowReloadFailed{"window_reload_failed"};

}  // namespace code

// Every code a command may answer with, in byte order. The interface's ErrorCode union and the
// command table's error sets are made from this list.
inline constexpr std::array kErrorCodes{
    code::kActiveProviderConnectionUnavailable,
    code::kActiveStoreConnectionUnavailable,
    code::kAnswerRequired,
    code::kArchiveDriveRunning,
    code::kBriefRequired,
    code::kConnectionConfigurationFailed,
    code::kContextRootUnavailable,
    code::kDeleteDriveRunning,
    code::kDriveFailed,
    code::kDriveNotRunning,
    code::kDuplicateStoreConnection,
    code::kGithubCliLoginFailed,
    code::kGithubCliUnavailable,
    code::kGrillingArchived,
    code::kGrillingNotFound,
    code::kGrillingRuntimeUnavailable,
    code::kHomeDirectoryUnavailable,
    code::kInactiveStoreConnection,
    code::kIncompatibleRuntime,
    code::kInvalidAnswerResponse,
    code::kInvalidAttachment,
    code::kInvalidLoginUrl,
    code::kInvalidSpecContent,
    code::kLinearCallbackUnavailable,
    code::kLinearLoginNotConfigured,
    code::kLinearReconnectFailed,
    code::kLinearStoreLoginFailed,
    code::kLoginUrlOpenFailed,
    code::kMigrationDriveRunning,
    code::kNotGrillingAuthor,
    code::kProviderConnectionUnavailable,
    code::kSameStore,
    code::kSpecAutoPublicationAccountMismatch,
    code::kSpecAutoPublicationGithubSignedOut,
    code::kSpecAutoPublicationLinearDrift,
    code::kSpecAutoPublicationLinearUnavailable,
    code::kSpecAutoPublicationPickerUnavailable,
    code::kSpecAutoPublicationPublisherUnavailable,
    code::kSpecAutoPublicationRepositoryMismatch,
    code::kSpecAutoPublicationRepositoryUnavailable,
    code::kSpecAutoPublicationStale,
    code::kSpecContextUnavailable,
    code::kSpecDraftEditStale,
    code::kSpecDraftStale,
    code::kSpecGenerationBusy,
    code::kSpecGenerationFailed,
    code::kSpecGenerationUnsupported,
    code::kSpecGithubAccountUnavailable,
    code::kSpecOutcomeStale,
    code::kSpecPublicationStale,
    code::kSpecRepositoryAmbiguous,
    code::kSpecRepositoryUnavailable,
    code::kSqliteStorePathInvalid,
    code::kStoreConnectionUnavailable,
    code::kStoreContainsActiveGrillings,
    code::kStoreLoginFailed,
    code::kStoreLoginInProgress,
    code::kStoreLoginNotConfigured,
    code::kStoreLoginUnsupported,
    code::kStoreOperationFailed,
    code::kStoreUrlCredentialsForbidden,
    code::kUpdateFailed,
    code::kWindowReloadFailed,
};

// greater_equal on the projected texts finds the first neighbouring pair whose left text is not
// strictly smaller. Finding none means the list is strictly ascending, which rules out both a
// duplicate and a misplaced code. For example, putting "same_store" before "answer_required" makes
// that pair match and stops the build. Comparison goes character by character, so "spec_auto_..."
// sorts before "spec_context_..." because 'a' precedes 'c'.
static_assert(std::ranges::adjacent_find(kErrorCodes, std::ranges::greater_equal{},
                                         &ErrorCode::text) == kErrorCodes.end(),
              "error codes are listed once each, in byte order");

// A set of codes from kErrorCodes, one bit per code, as wide as the list. Built at compile
// time, so a code outside the list does not compile.
class ErrorSet {
 public:
  // The empty set. words_ is zero-initialized, so contains() is false for every code and size() is
  // 0.
  constexpr ErrorSet() = default;
  // consteval makes each call a constant expression, and reaching the throw inside one is not
  // allowed. An unlisted code is therefore reported as a compile error rather than at run time.
  // Naming a code twice sets the same bit twice and leaves the set unchanged.
  consteval ErrorSet(std::initializer_list<ErrorCode> codes) {
    for (const ErrorCode code : codes) {
      // The code's position in kErrorCodes, or kErrorCodes.size() when it is absent.
      const std::size_t at = index(code);
      if (at == kErrorCodes.size()) throw "an error code missing from kErrorCodes";
      // Position at selects word at / 64 and bit at % 64. kAnswerRequired at position 2 sets bit 2
      // of words_[0], and kWindowReloadFailed, the last of the 63 listed codes, sets bit 62.
      words_[at / kWordBits] |= std::uint64_t{1} << (at % kWordBits);
    }
  }

  // Unlike the constructor, this runs at compile time or at run time, on any code.
  constexpr bool contains(ErrorCode code) const {
    const std::size_t at = index(code);
    // An unlisted code maps to kErrorCodes.size(), and the bound check answers false for it
    // instead of testing a bit that no code owns.
    return at < kErrorCodes.size() && has(at);
  }
  // Counts set bits across the words. Only positions below kErrorCodes.size() are ever set, by the
  // constructor or by |, so the count equals the number of distinct codes in the set.
  constexpr std::size_t size() const {
    std::size_t count = 0;
    for (const std::uint64_t word : words_) count += static_cast<std::size_t>(std::popcount(word));
    return count;
  }
  // Visits the codes in the order of kErrorCodes.
  template <class F>
  constexpr void for_each(F&& visit) const {
    // Walks positions in order, so codes come out in the byte order of their texts, whatever order
    // the set was built in.
    for (std::size_t at = 0; at < kErrorCodes.size(); ++at) {
      if (has(at)) visit(kErrorCodes[at]);
    }
  }

  // Union of the two sets. a is a copy, so ORing each of b's words into it leaves both operands
  // untouched. Being constexpr, it can join consteval-built sets into another constant.
  friend constexpr ErrorSet operator|(ErrorSet a, ErrorSet b) {
    for (std::size_t word = 0; word < kWords; ++word) a.words_[word] |= b.words_[word];
    return a;
  }
  // Compares the words_ arrays. Unused high bits are always zero, so two sets are equal exactly
  // when they hold the same codes.
  friend constexpr bool operator==(ErrorSet, ErrorSet) = default;

 private:
  static constexpr std::size_t kWordBits = 64;
  // Rounds up: with the 63 listed codes, (63 + 63) / 64 gives one word, and a 65th code would make
  // it two.
  static constexpr std::size_t kWords = (kErrorCodes.size() + kWordBits - 1) / kWordBits;

  // Linear search by text equality. A miss yields end() - begin(), that is kErrorCodes.size(),
  // which callers treat as not found.
  static constexpr std::size_t index(ErrorCode code) {
    return static_cast<std::size_t>(std::ranges::find(kErrorCodes, code) - kErrorCodes.begin());
  }
  // Precondition: at < kErrorCodes.size(), so the word index stays inside words_.
  constexpr bool has(std::size_t at) const {
    return (words_[at / kWordBits] & (std::uint64_t{1} << (at % kWordBits))) != 0;
  }

  // Bit at % 64 of word at / 64 stands for kErrorCodes[at].
  std::array<std::uint64_t, kWords> words_{};
};

// --- Fixed messages ----------------------------------------------------------------------------

namespace error {

// A constant's name need not match its code's name: kRuntimeUnavailable carries
// kGrillingRuntimeUnavailable.
inline constexpr ErrorMessage kRuntimeUnavailable{code::kGrillingRuntimeUnavailable,
                                                  "The local Grilling runtime is unavailable."};
inline constexpr ErrorMessage kConnectionConfigurationFailed{
    code::kConnectionConfigurationFailed,
    "The machine-local Connection configuration could not be updated."};

// The mapping of runtime, store and domain failures.
inline constexpr ErrorMessage kInvalidAttachment{
    code::kInvalidAttachment,
    "One or more attached files do not meet this Grilling's file limits."};
inline constexpr ErrorMessage kNotGrillingAuthor{code::kNotGrillingAuthor,
                                                 "Only the Grilling Author can do that."};
inline constexpr ErrorMessage kInvalidAnswerResponse{
    code::kInvalidAnswerResponse,
    "That Answer no longer matches the Question's available choices."};
inline constexpr ErrorMessage kGrillingArchived{
    code::kGrillingArchived, "Restore this archived Grilling before changing or migrating it."};
// Archiving, migrating and deleting each have their own code for a running Drive, so the interface
// can tell which action the Drive blocked.
inline constexpr ErrorMessage kArchiveDriveRunning{
    code::kArchiveDriveRunning,
    "Wait for the running Drive to finish or fail before archiving this Grilling."};
inline constexpr ErrorMessage kGrillingNotFound{code::kGrillingNotFound,
                                                "The Grilling could not be found."};
inline constexpr ErrorMessage kSameStore{code::kSameStore,
                                         "Choose a different destination Store Connection."};
inline constexpr ErrorMessage kMigrationDriveRunning{
    code::kMigrationDriveRunning,
    "Wait for the running Drive to finish or fail before migrating this Grilling."};
inline constexpr ErrorMessage kDeleteDriveRunning{
    code::kDeleteDriveRunning,
    "Wait for the running Drive to finish or fail before deleting this Grilling."};
inline constexpr ErrorMessage kStoreConnectionUnavailable{code::kStoreConnectionUnavailable,
                                                          "The Store Connection is unavailable."};
inline constexpr ErrorMessage kDuplicateStoreConnection{
    code::kDuplicateStoreConnection, "A Store Connection is configured more than once."};
// kIncompatibleRuntime appears twice. This message names Harness and Provider too, while
// kBeginIncompatibleRuntime below speaks only of model and reasoning, and the code alone does not
// say which was raised.
inline constexpr ErrorMessage kRunnerIncompatibleRuntime{
    code::kIncompatibleRuntime,
    "That Harness, Provider, model, and reasoning combination is unavailable."};
// Shares kProviderConnectionUnavailable with the shorter message under Connections; only this text
// adds "on this machine".
inline constexpr ErrorMessage kRunnerProviderConnectionUnavailable{
    code::kProviderConnectionUnavailable,
    "The Provider Connection is unavailable on this machine."};
// The message with no failure text. kDriveFailedWithReason carries the same code.
inline constexpr ErrorMessage kDriveFailed{code::kDriveFailed,
                                           "The local Agent Harness Drive failed."};
// Followed by the Drive's failure text.
inline constexpr ErrorMessage kDriveFailedWithReason{code::kDriveFailed,
                                                     "The local Agent Harness Drive failed: "};
inline constexpr ErrorMessage kStoreOperationFailed{code::kStoreOperationFailed,
                                                    "The Store operation failed."};

// Beginning a Grilling and answering.
inline constexpr ErrorMessage kBeginContextRootUnavailable{
    code::kContextRootUnavailable,
    "Choose an available working folder before beginning this Grilling."};
inline constexpr ErrorMessage kActiveStoreConnectionUnavailable{
    code::kActiveStoreConnectionUnavailable,
    "Choose an Authoritative Grilling Store before beginning a Grilling."};
// This and kActiveProviderConnectionUnavailable raise the same code. Only the message tells apart
// "none chosen" from "the chosen one is unavailable".
inline constexpr ErrorMessage kActiveProviderConnectionMissing{
    code::kActiveProviderConnectionUnavailable,
    "Choose a Provider Connection before beginning a Grilling."};
inline constexpr ErrorMessage kActiveProviderConnectionUnavailable{
    code::kActiveProviderConnectionUnavailable, "The selected Provider Connection is unavailable."};
inline constexpr ErrorMessage kBeginIncompatibleRuntime{
    code::kIncompatibleRuntime,
    "That model and reasoning combination is unavailable for the selected Provider "
    "Connection."};
// Three messages share kInvalidAttachment: one for exceeded file limits, one for unreadable files,
// and one for files that changed during the read.
inline constexpr ErrorMessage kAttachmentUnreadable{
    code::kInvalidAttachment, "One or more attached files could not be read."};
inline constexpr ErrorMessage kAttachmentChanged{
    code::kInvalidAttachment, "One or more attached files changed while they were being read."};
inline constexpr ErrorMessage kBriefRequired{
    code::kBriefRequired, "Add a Brief or attach at least one file before beginning a Grilling."};
inline constexpr ErrorMessage kAnswerRequired{
    code::kAnswerRequired, "Write an Answer or attach at least one file before submitting."};
inline constexpr ErrorMessage kInactiveStoreConnection{
    code::kInactiveStoreConnection,
    "Switch the global Authoritative Grilling Store before acting on this Grilling."};
inline constexpr ErrorMessage kDriveNotRunning{code::kDriveNotRunning,
                                               "That Drive already finished."};

// Working folders.
inline constexpr ErrorMessage kContextRootUnavailable{
    code::kContextRootUnavailable, "Choose an available working folder for this Grilling."};
// Four messages use kContextRootUnavailable: the one for beginning, the general one, an incomplete
// folder picker, and a folder the app cannot represent.
inline constexpr ErrorMessage kFolderPickerIncomplete{
    code::kContextRootUnavailable, "The working-folder picker did not complete."};
inline constexpr ErrorMessage kFolderNotRepresentable{
    code::kContextRootUnavailable, "That working folder cannot be represented safely by this app."};

// Connections.
inline constexpr ErrorMessage kProviderConnectionUnavailable{
    code::kProviderConnectionUnavailable, "The Provider Connection is unavailable."};
inline constexpr ErrorMessage kHomeDirectoryUnavailable{
    code::kHomeDirectoryUnavailable,
    "The SQLite path starts with ~/ but this machine has no home directory."};
inline constexpr ErrorMessage kStoreUrlCredentialsForbidden{
    code::kStoreUrlCredentialsForbidden, "Store URLs must not include usernames or passwords."};
inline constexpr ErrorMessage kStoreContainsActiveGrillings{
    code::kStoreContainsActiveGrillings,
    "Migrate this Store's active Grillings before removing it."};
// Reuses kStoreContainsActiveGrillings, so the interface sees the same code whether active or
// archived Grillings block a Store's removal; only the message tells them apart.
inline constexpr ErrorMessage kStoreContainsArchivedGrillings{
    code::kStoreContainsActiveGrillings,
    "Restore and migrate, or delete, this Store's archived Grillings before removing it."};

// Store sign-ins.
inline constexpr ErrorMessage kGithubCliUnavailable{
    code::kGithubCliUnavailable, "Install GitHub CLI to use this Store Connection."};
// Three messages share kGithubCliLoginFailed: incomplete sign-in, signed out, and an unverified
// account. A missing GitHub CLI has its own code, kGithubCliUnavailable.
inline constexpr ErrorMessage kGithubCliLoginIncomplete{code::kGithubCliLoginFailed,
                                                        "GitHub CLI sign-in did not complete."};
inline constexpr ErrorMessage kGithubCliSignedOut{
    code::kGithubCliLoginFailed, "GitHub CLI is not signed in for this Store Connection."};
inline constexpr ErrorMessage kGithubCliAccountUnverified{
    code::kGithubCliLoginFailed, "GitHub CLI could not verify the signed-in account."};
inline constexpr ErrorMessage kLinearCallbackUnavailable{
    code::kLinearCallbackUnavailable, "Tarnwick could not reserve the Linear callback address."};
inline constexpr ErrorMessage kLinearStoreLoginFailed{code::kLinearStoreLoginFailed,
                                                      "Tarnwick could not start the Linear login."};

// Specs.
inline constexpr ErrorMessage kSpecGenerationLost{
    code::kSpecGenerationFailed, "The selected AI could not prepare this spec draft."};
// One message split across two adjacent literals, which the compiler joins into a single string,
// as in kBeginIncompatibleRuntime.
inline constexpr ErrorMessage kSpecContextUnavailable{
    code::kSpecContextUnavailable,
    "The bounded tracked-HEAD context could not be prepared. Narrow the selected Working Folder "
    "or verify its committed documentation before trying again."};
// Each stale case has its own code, so the interface can tell an outdated Outcome, spec review or
// automatic-publication setting apart.
inline constexpr ErrorMessage kSpecOutcomeStale{
    code::kSpecOutcomeStale,
    "The selected Outcome is no longer the exact current Grilling Outcome."};
inline constexpr ErrorMessage kSpecPublicationStale{
    code::kSpecPublicationStale,
    "The spec review is no longer current. Review the exact Outcome and repository again."};
inline constexpr ErrorMessage kSpecAutoPublicationStale{
    code::kSpecAutoPublicationStale,
    "Automatic publication settings changed. Review the destination again."};

// The application.
inline constexpr ErrorMessage kInvalidLoginUrl{
    code::kInvalidLoginUrl, "Tarnwick only opens HTTPS login pages or a loopback OAuth page."};
inline constexpr ErrorMessage kLoginUrlOpenFailed{
    code::kLoginUrlOpenFailed, "The login page could not be opened in the system browser."};
inline constexpr ErrorMessage kWindowReloadFailed{code::kWindowReloadFailed,
                                                  "Tarnwick could not reload its window."};

}  // namespace error

}  // namespace tarnwick::contract
