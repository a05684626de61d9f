/*
 * Builds and checks the records of one spec draft. Documents and packs are validated when they are
 * made, against Unicode scalar counts and path rules. A pack turns into compact JSON for the
 * agent, and requests compare equal with their working folders normalized. A returned draft is
 * read strictly, then normalized by the publication draft-content rule. The pack sorts its
 * documents by path, so the same set of documents gives the same pack and the same JSON whatever
 * order they arrive in. The with_ methods rebuild through make, so the limits are checked again.
 */
#include "spec_drafting/request.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/unicode.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::spec_drafting {

namespace json = base::json;

json::RecordTable<GeneratedSpec> json_table(json::Tag<GeneratedSpec>) {
  using R = GeneratedSpec;
  // The field order, title then body, sets the positions of the two-string array form that
  // read_json also accepts. strict() is what makes any other key a failure.
  return json::record<R>("GeneratedSpec", json::field("title", &R::title),
                         json::field("body", &R::body))
      .strict();
}

namespace {

// A path's components as a comparison sees them: empty components (doubled or trailing
// separators) and "." components after the first are not there.
std::vector<std::filesystem::path> comparable_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& component : path) {
    // Iterating "a/b/" yields "a", "b" and then an empty name for the trailing separator. Skipping
    // the empty name makes "a/b/" match "a/b".
    if (component.empty()) continue;
    // A leading "." is kept, so "./x" and "x" still compare unequal.
    if (component == "." && !out.empty()) continue;
    out.push_back(component);
  }
  return out;
}

// Purely textual. "a/../b" is refused even though it stays inside the folder, and nothing is
// resolved on disk.
bool is_safe_relative_path(std::string_view path) {
  if (base::is_blank(path)) return false;
  const std::filesystem::path parsed{std::string(path)};
  if (parsed.has_root_path()) return false;
  return std::ranges::none_of(parsed, [](const auto& component) { return component == ".."; });
}

}  // namespace

std::string_view message(SpecGenerationError error) {
  switch (error) {
    case SpecGenerationError::kHarnessUnsupported:
      return "the selected Agent Harness cannot generate this spec";
    case SpecGenerationError::kConnectionMismatch:
      return "the selected Provider Connection does not match this spec";
    case SpecGenerationError::kCredentialUnsupported:
      return "the selected Provider credential cannot generate this spec";
    case SpecGenerationError::kCredentialMissing:
      return "the selected Provider Connection has no credential";
    case SpecGenerationError::kInvalidContext:
      return "the spec context is invalid";
    case SpecGenerationError::kArtifactsUnavailable:
      return "temporary spec artifacts could not be prepared";
    case SpecGenerationError::kProcessFailed:
      return "the Agent Harness process could not run";
    case SpecGenerationError::kDraftMissing:
      return "the Agent Harness did not return a spec draft";
    case SpecGenerationError::kDraftMalformed:
      return "the Agent Harness returned a malformed spec draft";
  }
  // Reached only for a value outside the enumerators, such as a cast integer. Such a value gets
  // the process-failure wording.
  return "the Agent Harness process could not run";
}

std::expected<SpecContextDocument, SpecGenerationError> SpecContextDocument::make(
    std::string path, std::string contents) {
  // The limit counts scalar values, not bytes. For example, 65,536 two-byte characters (131,072
  // bytes) still pass.
  if (!is_safe_relative_path(path) ||
      base::count_scalar_values(contents) > kMaxDocumentCharacters) {
    return std::unexpected(SpecGenerationError::kInvalidContext);
  }
  return SpecContextDocument(std::move(path), std::move(contents));
}

std::expected<SpecContextPack, SpecGenerationError> SpecContextPack::make(
    std::string grilling_source, std::string_view outcome,
    std::vector<SpecContextDocument> documents) {
  // A stable sort, so documents with the same path keep their input order. json() then emits
  // documents in this path order.
  std::ranges::stable_sort(documents, {}, &SpecContextDocument::path);
  // The total counts the source, the outcome, and each document's path and contents. 64 full
  // documents would hold 4,194,304 characters, so the 262,144 pack limit usually binds first.
  std::size_t characters =
      base::count_scalar_values(grilling_source) + base::count_scalar_values(outcome);
  for (const auto& document : documents) {
    characters += base::count_scalar_values(document.path()) +
                  base::count_scalar_values(document.contents());
  }
  // An empty document list is allowed. Only a blank source or outcome is refused.
  if (base::is_blank(grilling_source) || base::is_blank(outcome) ||
      documents.size() > kMaxDocuments || characters > kMaxPackCharacters) {
    return std::unexpected(SpecGenerationError::kInvalidContext);
  }
  return SpecContextPack(std::move(grilling_source), std::string(outcome), std::move(documents));
}

std::expected<SpecContextPack, SpecGenerationError> SpecContextPack::with_documents(
    std::vector<SpecContextDocument> documents) const {
  // Goes back through make, so the new documents are re-sorted and the limits checked against this
  // pack's source and outcome.
  return make(grilling_source_, outcome_, std::move(documents));
}

std::expected<std::string, SpecGenerationError> SpecContextPack::json() const {
  json::Writer writer(json::Style::kCompact);
  writer.begin_object();
  writer.key("grillingSource");
  writer.string(grilling_source_);
  writer.key("outcome");
  writer.string(outcome_);
  writer.key("documents");
  writer.begin_array();
  for (const auto& document : documents_) {
    writer.begin_object();
    writer.key("path");
    writer.string(document.path());
    writer.key("contents");
    writer.string(document.contents());
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  auto text = std::move(writer).finish();
  // A writer failure is reported as kInvalidContext, the same error as a pack over its limits.
  if (!text) return std::unexpected(SpecGenerationError::kInvalidContext);
  return std::move(*text);
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares text only, with no filesystem access. "/w/x/" equals "/w/x", but "/w/../w" does not
  // equal "/w".
  return comparable_components(a) == comparable_components(b);
}

std::expected<SpecGenerationRequest, SpecGenerationError>
SpecGenerationRequest::with_context_documents(std::vector<SpecContextDocument> documents) const {
  auto pack = context.with_documents(std::move(documents));
  if (!pack) return std::unexpected(pack.error());
  // Keeps runtime and folder unchanged. A pack error passes through as it is.
  return SpecGenerationRequest{runtime, working_folder, std::move(*pack)};
}

bool operator==(const SpecGenerationRequest& a, const SpecGenerationRequest& b) {
  return a.runtime.harness == b.runtime.harness && a.runtime.provider == b.runtime.provider &&
         a.runtime.provider_connection == b.runtime.provider_connection &&
         a.runtime.model == b.runtime.model &&
         a.runtime.reasoning_level == b.runtime.reasoning_level &&
         same_folder(a.working_folder, b.working_folder) &&
         a.context.grilling_source() == b.context.grilling_source() &&
         a.context.outcome() == b.context.outcome() &&
         a.context.documents() == b.context.documents();
}

std::expected<GeneratedSpec, SpecGenerationError> GeneratedSpec::read_json(
    std::string_view text) {
  auto value = json::parse(text);
  // A parse failure and a shape failure both become kDraftMalformed, so callers cannot tell them
  // apart.
  if (!value) return std::unexpected(SpecGenerationError::kDraftMalformed);
  return read_value(*value);
}

std::expected<GeneratedSpec, SpecGenerationError> GeneratedSpec::read_value(
    const base::json::Value& value) {
  auto spec = json::read<GeneratedSpec>(value);
  if (!spec) return std::unexpected(SpecGenerationError::kDraftMalformed);
  return std::move(*spec);
}

std::expected<GeneratedSpec, SpecGenerationError> GeneratedSpec::validate() const {
  // Returns a new, normalized spec and leaves this one unchanged. Any rejection by the draft rule
  // becomes kDraftMalformed.
  auto content = spec_publication::records::normalize_and_validate_draft_content(title, body);
  if (!content) return std::unexpected(SpecGenerationError::kDraftMalformed);
  return GeneratedSpec{std::move(content->title), std::move(content->body)};
}

}  // namespace tarnwick::spec_drafting
