// Beginning a Grilling: every check against this machine's state first, then the working-folder
// binding, then the store, then the initial Drive's preparation. The agent never runs here.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/try.h"
#include "base/unicode.h"
#include "harness/catalog.h"
#include "harness/drive_context.h"
#include "session/grillings/grillings.h"
#include "session/grillings/projection.h"
#include "store/identity.h"

namespace tarnwick::session {

namespace {

// Title used when the brief has no non-blank line and there is no first attachment with a name.
constexpr std::string_view kAttachedFilesTitle = "Attached files";

GrillingCommandError error(contract::ErrorMessage message) {
  return GrillingCommandError::make(message);
}

GrillingCommandError context_root_unavailable() {
  return error(contract::error::kBeginContextRootUnavailable);
}

GrillingCommandError attachment_limits() { return error(contract::error::kInvalidAttachment); }

// Any failure of canonical_directory becomes kBeginContextRootUnavailable, so an explicit folder
// and the default folder are refused the same way.
std::expected<config::CanonicalContextRoot, GrillingCommandError> usable_folder(
    const std::filesystem::path& path) {
  auto canonical = config::grilling_context_roots::canonical_directory(path);
  if (!canonical) return std::unexpected(context_root_unavailable());
  return std::move(*canonical);
}

// The longest prefix of whole characters within `limit` bytes.
std::string cut_to_bytes(std::string text, std::size_t limit) {
  // Already within the limit, the text is returned whole. Otherwise it walks character boundaries;
  // a byte that does not decode counts as one character of its own. Example: limit 4 and "abé!"
  // gives boundaries 1, 2, 4 and 5; 5 passes the limit, so the text is cut at 4 to "abé".
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!base::decode_next(text, pos)) ++pos;
    if (pos > limit) break;
    end = pos;
  }
  text.resize(end);
  return text;
}

}  // namespace

// Limits on count and declared total are checked before anything is decoded, so oversized input is
// refused cheaply. Per file, the encoded length is capped before decoding, and the decoded size
// must match the declared one. Empty input yields an empty vector.
RuntimeResult<std::vector<grilling::FileAttachment>> decode_attachments(
    std::vector<contract::AttachmentInputDto> inputs) {
  if (inputs.size() > grilling::kMaxAttachmentsPerMessage) {
    return std::unexpected(attachment_limits());
  }
  std::uint64_t declared = 0;
  for (const auto& input : inputs) {
    // Checked before adding, so the running sum cannot wrap: with declared at max−1, a size of 2
    // is refused here instead of wrapping to a small total.
    if (input.size_bytes > std::numeric_limits<std::uint64_t>::max() - declared) {
      return std::unexpected(attachment_limits());
    }
    declared += input.size_bytes;
  }
  if (declared > grilling::kMaxGrillingAttachmentBytes) {
    return std::unexpected(attachment_limits());
  }

  std::vector<grilling::FileAttachment> files;
  files.reserve(inputs.size());
  for (auto& input : inputs) {
    if (input.content_base64.size() > grilling::kMaxStoredContentChars) {
      return std::unexpected(attachment_limits());
    }
    auto bytes = base::base64_decode(input.content_base64);
    if (!bytes) return std::unexpected(error(contract::error::kAttachmentUnreadable));
    // Declared sizes are what the total was checked against, so a decoded size that differs is
    // refused rather than trusted.
    if (bytes->size() != input.size_bytes) {
      return std::unexpected(error(contract::error::kAttachmentChanged));
    }
    auto file = grilling::FileAttachment::make(std::move(input.name), std::move(input.media_type),
                                               std::move(*bytes));
    if (!file) return std::unexpected(attachment_limits());
    files.push_back(std::move(*file));
  }
  return files;
}

// The title is the first non-blank line of the brief, passed through base::join_words. Failing
// that, it is the first attachment's name when it is non-empty, else kAttachedFilesTitle. The
// result is always cut to kMaxGeneratedTitleBytes at a character boundary.
std::string provisional_title(std::string_view brief,
                              const std::vector<grilling::FileAttachment>& attachments) {
  std::string title;
  std::size_t start = 0;
  // `<=` lets the last segment after a final newline be examined. Once that segment is done, start
  // becomes size+1 and the loop ends.
  while (start <= brief.size()) {
    std::size_t end = brief.find('\n', start);
    if (end == std::string_view::npos) end = brief.size();
    std::string_view line = brief.substr(start, end - start);
    // A '\r' is stripped only before a newline; a trailing '\r' at the very end of the brief stays
    // in the line.
    if (end < brief.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (!base::is_blank(line)) {
      title = base::join_words(line);
      break;
    }
    start = end + 1;
  }
  if (title.empty()) {
    title = !attachments.empty() && !attachments.front().name.empty()
                ? attachments.front().name
                : std::string(kAttachedFilesTitle);
  }
  return cut_to_bytes(std::move(title), grilling::kMaxGeneratedTitleBytes);
}

RuntimeResult<BeginDeferred> Grillings::begin_deferred(contract::BeginGrillingRequest request) {
  // The explicit folder is checked before any settings, so an unusable folder is reported even
  // when the active connections are also missing.
  std::optional<config::CanonicalContextRoot> explicit_folder;
  if (request.context_root) {
    auto canonical = TRY(usable_folder(*request.context_root));
    explicit_folder = std::move(canonical);
  }

  const config::WorkspaceSettings& settings = settings_.settings();
  if (!settings.active_store_connection_id) {
    return std::unexpected(error(contract::error::kActiveStoreConnectionUnavailable));
  }
  const std::string store_connection_id = *settings.active_store_connection_id;
  if (!settings.active_provider_connection_id) {
    return std::unexpected(error(contract::error::kActiveProviderConnectionMissing));
  }
  const auto& configured = providers_.metadata().connections;
  const auto found = std::ranges::find(configured, *settings.active_provider_connection_id,
                                       &config::ProviderConnectionDescriptor::id);
  if (found == configured.end()) {
    return std::unexpected(error(contract::error::kActiveProviderConnectionUnavailable));
  }

  const config::ProviderConnectionDescriptor& connection = *found;
  const std::string connection_id = connection.id.to_string();
  const std::string_view provider = harness::provider_name(harness::provider_for(connection.kind));
  const auto& entries = connected_.capability_chain().provider_connections;
  // The entry must match the connection id and the provider name, and must be marked available. It
  // must also offer the requested model with the requested reasoning level; otherwise the begin is
  // refused as incompatible.
  const auto entry = std::ranges::find_if(entries, [&](const auto& candidate) {
    return candidate.provider_connection_id == connection_id && candidate.provider == provider &&
           candidate.available;
  });
  const bool capable =
      entry != entries.end() && std::ranges::any_of(entry->models, [&](const auto& model) {
        return model.id == request.model &&
               std::ranges::find(model.reasoning_levels, request.reasoning_level) !=
                   model.reasoning_levels.end();
      });
  if (!capable) {
    return std::unexpected(error(contract::error::kBeginIncompatibleRuntime));
  }

  auto files = TRY(decode_attachments(std::move(request.attachments)));
  // A blank brief is accepted only when at least one file came with it.
  if (base::is_blank(request.brief) && files.empty()) {
    return std::unexpected(error(contract::error::kBriefRequired));
  }

  std::string title = provisional_title(request.brief, files);
  auto brief =
      grilling::GrillingBrief{std::move(title), std::move(request.brief), {}}.with_attachments(
          std::move(files));
  // with_attachments can still refuse the combined brief, and that refusal is reported as an
  // invalid attachment.
  if (!brief) return std::unexpected(attachment_limits());

  auto selection = grilling::RuntimeSelection::make(connection.harness, std::string(provider),
                                                    connection_id, std::move(request.model),
                                                    std::move(request.reasoning_level));
  // Gives the position in the session of the active store. That store then receives the new
  // Grilling.
  auto position = connected_.session().validate_create_grilling(store_connection_id, selection);
  if (!position) return std::unexpected(GrillingCommandError::from_session(position.error()));

  // Without an explicit folder, the default context root is used, and it must canonicalize as
  // well.
  std::filesystem::path working_folder;
  if (explicit_folder) {
    working_folder = explicit_folder->path();
  } else {
    auto fallback = TRY(usable_folder(working_folders_.default_context_root()));
    working_folder = fallback.path();
  }

  auto create = store::CreateGrilling::make(std::move(*brief), std::move(selection));
  // The binding is saved before the store is written, and stays when the store refuses, since
  // the id it names is never reused.
  TRY(working_folders_.bind_new_grilling(create.id, working_folder));
  auto created =
      TRY(from_store(connected_.session().store_at(*position).create_grilling(std::move(create))));

  auto prepared =
      connected_.session().prepare_created_grilling_deferred(store_connection_id, created);
  // The store already holds the Grilling here. The failure is handed to recovery together with the
  // lease state, yet the command still reports an error.
  if (!prepared) {
    recovery_.note_prepare_failure(prepared.error(), store_connection_id, connected_.leased());
    return std::unexpected(GrillingCommandError::from_session(prepared.error().error));
  }

  auto user = connected_.session().store_user(store_connection_id);
  const AuthorityMap authorities = connected_.session().authority_locations();
  const LocatedGrilling located{std::move(prepared->grilling), store_connection_id};
  // Stays empty when the store reports no user.
  std::optional<std::string_view> current_user;
  if (user) current_user = *user;

  BeginDeferred result;
  // The projection uses an empty ReadinessMap, so readiness is not computed for the new Grilling.
  result.response.grilling = project_grilling(located, current_user, ReadinessMap{}, authorities);
  result.response.initial_drive = project_execution(prepared->execution);
  result.prepared = std::move(prepared->prepared);
  return result;
}

}  // namespace tarnwick::session
