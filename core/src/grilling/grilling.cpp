/*
 * Provides the lookups shared by the Grilling operations, plus the operations not tied to Drive
 * transitions: creation, title, author checks, archiving and the store copy steps. The detail
 * helpers find threads and questions by id or turn, and hand out the question counter. The copy
 * steps move copy_state to MigrationStaged on a destination copy and to Inactive on the source,
 * with a way back for the source.
 */
#include "grilling/grilling.h"

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "grilling/detail.h"

namespace tarnwick::grilling {

namespace detail {

// A turn is current only if its thread is live and open and holds a live question at that turn.
bool is_current_turn(const Grilling& grilling, const QuestionTurnRef& turn) {
  return std::ranges::any_of(grilling.threads, [&](const QuestionThread& thread) {
    return thread.id == turn.thread_id && !thread.superseded && is_open(thread) &&
           std::ranges::any_of(thread.questions, [&](const Question& question) {
             return !question.superseded && question.turn == turn;
           });
  });
}

// Unlike is_current_turn, this ignores superseded flags and the open state, returning the first
// match in thread order, then question order.
const Question* first_question_at(const Grilling& grilling, const QuestionTurnRef& turn) {
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      if (question.turn == turn) return &question;
    }
  }
  return nullptr;
}

QuestionThread* find_thread(Grilling& grilling, const QuestionThreadId& id) {
  auto it = std::ranges::find(grilling.threads, id, &QuestionThread::id);
  return it == grilling.threads.end() ? nullptr : &*it;
}

const QuestionThread* find_thread(const Grilling& grilling, const QuestionThreadId& id) {
  auto it = std::ranges::find(grilling.threads, id, &QuestionThread::id);
  return it == grilling.threads.end() ? nullptr : &*it;
}

// Superseded threads are skipped. With no live thread at all the result is false, so a fresh
// Grilling never counts as resolved.
bool every_live_thread_resolved(const Grilling& grilling) {
  bool any_live = false;
  for (const auto& thread : grilling.threads) {
    if (thread.superseded) continue;
    if (is_open(thread)) return false;
    any_live = true;
  }
  return any_live;
}

// Hands out the current value, then advances the counter. At the maximum the counter stays put, so
// the number repeats instead of wrapping to 0.
std::uint64_t draw_question_number(Grilling& grilling) {
  const std::uint64_t number = grilling.next_question_number;
  grilling.next_question_number = saturating_add(number, 1);
  return number;
}

}  // namespace detail

// Example: "  Hello\t\n world " yields "Hello world". The leading spaces are dropped because
// nothing is joined yet, the inner run becomes one space, and the trailing run is never written.
std::optional<std::string> normalize_generated_grilling_title(std::string_view text) {
  std::string joined;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = base::decode_next(text, pos);
    if (!c) return std::nullopt;  // not UTF-8, so not a title
    if (base::is_white_space(*c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (base::is_control(*c)) return std::nullopt;
    if (pending_space) joined += ' ';
    pending_space = false;
    // Appends the original bytes of the code point rather than re-encoding it.
    joined.append(text.substr(start, pos - start));
    // Checked after each code point, so a 120-byte title passes and a 121st byte refuses it at
    // once.
    if (joined.size() > kMaxGeneratedTitleBytes) return std::nullopt;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

Grilling Grilling::new_with_id(GrillingId id, GrillingBrief brief, GrillingAuthor author,
                               RuntimeSelection runtime_selection,
                               StoreConnectionId authoritative_store) {
  // The aggregate order follows the fields. There is no generated title, threads and drives are
  // empty, both counters are 1, and there is no pending turn and no outcome.
  Grilling grilling{id,
                    std::move(brief),
                    std::nullopt,
                    std::move(author),
                    std::move(runtime_selection),
                    std::move(authoritative_store),
                    store_copy_state::Authoritative{},
                    GrillingLifecycle::kActive,
                    {},
                    {},
                    1,
                    1,
                    std::nullopt,
                    std::nullopt};
  grilling.drives.push_back(Drive::due(DriveId::make(), drive_target::Initial{}));
  return grilling;
}

std::string_view Grilling::title() const {
  if (generated_title && !base::is_blank(*generated_title)) return *generated_title;
  return brief.title;
}

GrillingResult<void> Grilling::require_author(std::string_view actor) const {
  // Exact comparison with no trimming or case folding; the error names the author.
  if (actor != author) return std::unexpected(GrillingError::not_grilling_author(author));
  return {};
}

GrillingResult<std::size_t> Grilling::drive_index(const DriveId& drive_id) const {
  auto it = std::ranges::find(drives, drive_id, &Drive::id);
  if (it == drives.end()) return std::unexpected(GrillingError::drive_not_found(drive_id));
  // The index is valid only until drives grows.
  return static_cast<std::size_t>(it - drives.begin());
}

bool Grilling::has_running_drive() const {
  return std::ranges::any_of(drives, [](const Drive& drive) {
    return !drive.superseded && std::holds_alternative<drive_status::Running>(drive.status);
  });
}

GrillingResult<void> Grilling::archive(std::string_view actor) {
  TRY(require_author(actor));
  // Superseded Running Drives do not block archiving, and the lifecycle is not checked.
  if (has_running_drive()) return detail::fail(GrillingErrorKind::kArchiveWhileDriveRunning);
  lifecycle = GrillingLifecycle::kArchived;
  return {};
}

GrillingResult<void> Grilling::restore(std::string_view actor) {
  TRY(require_author(actor));
  // No lifecycle or Drive check is made.
  lifecycle = GrillingLifecycle::kActive;
  return {};
}

Grilling Grilling::copy_for_destination_staged(StoreConnectionId destination_store,
                                               GrillingAuthor destination_author,
                                               StoreConnectionId source_store) const {
  // Threads, Drives and counters are copied whole; only author, store and copy_state differ.
  Grilling copy = *this;
  copy.author = std::move(destination_author);
  copy.authoritative_store = std::move(destination_store);
  copy.copy_state = store_copy_state::MigrationStaged{std::move(source_store)};
  return copy;
}

// Returns false and changes nothing unless the copy is staged.
bool Grilling::activate_staged_destination() {
  if (!std::holds_alternative<store_copy_state::MigrationStaged>(copy_state)) return false;
  copy_state = store_copy_state::Authoritative{};
  return true;
}

void Grilling::mark_migrated_source_inactive(StoreConnectionId destination_store) {
  authoritative_store = destination_store;
  copy_state = store_copy_state::Inactive{std::move(destination_store)};
}

// Undoes mark_migrated_source_inactive only when both authoritative_store and the Inactive record
// name destination_store; otherwise it returns false unchanged.
bool Grilling::restore_migrated_source_authoritative(StoreConnectionId source_store,
                                                     std::string_view destination_store) {
  if (authoritative_store != destination_store) return false;
  const auto* inactive = std::get_if<store_copy_state::Inactive>(&copy_state);
  if (inactive == nullptr || inactive->migrated_to != destination_store) return false;
  authoritative_store = std::move(source_store);
  copy_state = store_copy_state::Authoritative{};
  return true;
}

}  // namespace tarnwick::grilling
