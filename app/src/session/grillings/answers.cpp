// Answers and thread actions: the user's work on a Grilling's questions, carried into its store.
// The Grilling decides what an Answer does (selected or alternative, which Drive becomes due);
// the runtime checks the request against this machine and turns the store's outcome into the
// command's answer.

#include <algorithm>
#include <optional>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "session/grillings/grillings.h"
#include "session/grillings/projection.h"

namespace tarnwick::session {

namespace {

bool says_something(const contract::SubmitAnswerRequest& request, bool has_files) {
  if (!base::is_blank(request.body) || has_files) return true;
  return request.selected_option_ids && !request.selected_option_ids->empty();
}

grilling::AnswerResponse answer_value(const contract::SubmitAnswerRequest& request) {
  if (!request.selected_option_ids) return grilling::AnswerResponse{request.body, std::nullopt};
  std::vector<grilling::QuestionOptionId> options;
  options.reserve(request.selected_option_ids->size());
  for (const base::Uuid& id : *request.selected_option_ids) options.push_back({id});
  return grilling::AnswerResponse::choices(request.body, std::move(options));
}

}  // namespace

RuntimeResult<SubmitAnswerDeferred> Grillings::submit_answer_deferred(
    contract::SubmitAnswerRequest request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  auto files = TRY(decode_attachments(std::move(request.attachments)));
  if (!says_something(request, !files.empty())) {
    return std::unexpected(GrillingCommandError::make(contract::error::kAnswerRequired));
  }
  grilling::AnswerResponse response = answer_value(request);
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));

  const grilling::GrillingId grilling_id{request.grilling_id};
  std::optional<grilling::AnswerSubmissionId> submission_id;
  if (request.submission_id) submission_id = grilling::AnswerSubmissionId{*request.submission_id};
  auto receipt = TRY(from_store(connected_.session().store_at(position).submit_answer(
      grilling_id, grilling::QuestionTurnRef{{request.thread_id}, request.turn},
      {std::move(response), std::move(files)}, submission_id)));

  const bool selected = receipt.disposition == grilling::AnswerDisposition::kSelected;
  SubmitAnswerDeferred result{
      contract::SubmitAnswerResponse{
          project_answer(receipt.submission, selected),
          selected ? contract::AnswerDispositionDto::kSelected
                   : contract::AnswerDispositionDto::kAlternative,
          receipt.scheduled_drive_id
              ? std::optional<std::string>(receipt.scheduled_drive_id->to_string())
              : std::nullopt},
      std::nullopt};
  if (!receipt.scheduled_drive_id) return result;

  // The Answer is saved: from here on nothing fails the command. A Drive that cannot be prepared
  // now stays Due for a later refresh, or for its author's own application.
  auto prepared = [&]() -> std::expected<std::optional<PreparedDrive>, PrepareDueError> {
    const auto again = connected_.session().position_of(request.store_connection_id);
    if (!again) {
      return std::unexpected(
          PrepareDueError{session_error::StoreUnavailable{request.store_connection_id}});
    }
    store::GrillingStore& store = connected_.session().store_at(*again);
    auto read = store.get_grilling(grilling_id);
    if (!read) return std::unexpected(PrepareDueError{session_error::Store{read.error()}});
    if (!*read) {
      return std::unexpected(
          PrepareDueError{session_error::Store{store::StoreError::grilling_not_found(grilling_id)}});
    }
    if ((*read)->author != store.connection().actor.stable_id) return std::nullopt;
    // A repeated submission answers the receipt of the first, whose Drive may be under way.
    const auto scheduled =
        std::ranges::find((*read)->drives, *receipt.scheduled_drive_id, &grilling::Drive::id);
    if (scheduled == (*read)->drives.end() || !is_live_due(*scheduled)) return std::nullopt;
    auto due =
        TRY(connected_.session().prepare_due_now(*again, grilling_id, *receipt.scheduled_drive_id));
    return std::move(due.prepared);
  }();
  if (prepared) {
    result.prepared = std::move(*prepared);
  } else {
    // The store may be left with a half-started Drive; without a lease the snapshot's recovery
    // retry can settle it (with one, it would interrupt the leased Drive).
    if (!connected_.leased()) recovery_.pending.insert(request.store_connection_id);
  }
  return result;
}

RuntimeResult<void> Grillings::claim_thread(const contract::ClaimThreadRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  store::GrillingStore& store = connected_.session().store_at(position);
  const grilling::GrillingId grilling_id{request.grilling_id};
  const grilling::QuestionTurnRef turn =
      TRY(from_store(store.claim_thread(grilling_id, {request.thread_id})));
  // Another host's write from an older read may still erase it: it is written back then.
  if (store.written_by_others()) {
    recovery_.claimed(request.store_connection_id,
                      grilling::OwnClaim{grilling_id, turn, store.current_author()},
                      unix_seconds_now());
  }
  return {};
}

RuntimeResult<void> Grillings::select_answer(const contract::SelectAnswerRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  return from_store(connected_.session().store_at(position).select_answer(
      grilling::GrillingId{request.grilling_id}, {request.answer_id}));
}

RuntimeResult<void> Grillings::reopen_thread(const contract::ClaimThreadRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  return from_store(connected_.session().store_at(position).reopen_thread(
      grilling::GrillingId{request.grilling_id}, {request.thread_id}));
}

}  // namespace tarnwick::session
