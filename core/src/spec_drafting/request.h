#pragma once

// The plain records every spec draft passes through: the bounded source an agent may read, the
// request that names the exact runtime and working folder of one generation, the draft that comes
// back and the one error of spec drafting. Every limit is enforced when a record is built, so a
// record that exists is always within bounds. No file, process or lock is touched here.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_value.h"
#include "config/provider_connections.h"
#include "harness/catalog.h"

namespace tarnwick::spec_drafting {

// Characters are Unicode scalar values.
inline constexpr std::size_t kMaxDocumentCharacters = 65'536;
inline constexpr std::size_t kMaxDocuments = 64;
inline constexpr std::size_t kMaxPackCharacters = 262'144;

enum class SpecGenerationError {
  kHarnessUnsupported,
  kConnectionMismatch,
  kCredentialUnsupported,
  kCredentialMissing,
  kInvalidContext,
  kArtifactsUnavailable,
  kProcessFailed,
  kDraftMissing,
  kDraftMalformed,
};

// The fixed sentence the user sees, e.g. "the Agent Harness process could not run". Stored as the
// failure message of a draft, so the words are part of the interface.
std::string_view message(SpecGenerationError error);

// One committed documentation file of the working folder.
class SpecContextDocument {
 public:
  // kInvalidContext for a blank, absolute or ".."-holding path, or contents over the limit.
  [[nodiscard]] static std::expected<SpecContextDocument, SpecGenerationError> make(
      std::string path, std::string contents);

  const std::string& path() const { return path_; }
  const std::string& contents() const { return contents_; }

  friend bool operator==(const SpecContextDocument&, const SpecContextDocument&) = default;

 private:
  SpecContextDocument(std::string path, std::string contents)
      : path_(std::move(path)), contents_(std::move(contents)) {}
  std::string path_;
  std::string contents_;
};

// The whole bounded source of one draft; documents sorted by path in byte order.
class SpecContextPack {
 public:
  [[nodiscard]] static std::expected<SpecContextPack, SpecGenerationError> make(
      std::string grilling_source, std::string_view outcome,
      std::vector<SpecContextDocument> documents);
  // A new pack with this one's source and outcome and the given documents.
  [[nodiscard]] std::expected<SpecContextPack, SpecGenerationError> with_documents(
      std::vector<SpecContextDocument> documents) const;

  const std::string& grilling_source() const { return grilling_source_; }
  const std::string& outcome() const { return outcome_; }
  const std::vector<SpecContextDocument>& documents() const { return documents_; }

  // {"grillingSource":…,"outcome":…,"documents":[{"path":…,"contents":…},…]}, compact.
  [[nodiscard]] std::expected<std::string, SpecGenerationError> json() const;

  friend bool operator==(const SpecContextPack&, const SpecContextPack&) = default;

 private:
  SpecContextPack(std::string grilling_source, std::string outcome,
                  std::vector<SpecContextDocument> documents)
      : grilling_source_(std::move(grilling_source)),
        outcome_(std::move(outcome)),
        documents_(std::move(documents)) {}
  std::string grilling_source_;
  std::string outcome_;
  std::vector<SpecContextDocument> documents_;
};

// Whether two folders name the same path component by component (a doubled separator or an
// inner "." does not make them differ).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// One generation, frozen when it is prepared.
struct SpecGenerationRequest {
  harness::RuntimeSelection runtime;
  std::filesystem::path working_folder;
  SpecContextPack context;

  [[nodiscard]] std::expected<SpecGenerationRequest, SpecGenerationError> with_context_documents(
      std::vector<SpecContextDocument> documents) const;

  // Field by field; the working folders by same_folder.
  friend bool operator==(const SpecGenerationRequest& a, const SpecGenerationRequest& b);
};

struct GeneratedSpec {
  std::string title;
  std::string body;  // Markdown

  // Strict: an object with exactly "title" and "body", both strings, or an array of exactly two
  // strings [title, body]; only white space may follow. kDraftMalformed otherwise.
  [[nodiscard]] static std::expected<GeneratedSpec, SpecGenerationError> read_json(
      std::string_view text);
  // The same reading of a value already parsed (an agent's structured output).
  [[nodiscard]] static std::expected<GeneratedSpec, SpecGenerationError> read_value(
      const base::json::Value& value);
  // Both trimmed of Unicode white space and held to the draft content rule.
  [[nodiscard]] std::expected<GeneratedSpec, SpecGenerationError> validate() const;

  friend bool operator==(const GeneratedSpec&, const GeneratedSpec&) = default;
};

// One way to draft: a contained run of one agent tool. Synchronous; may run a child for up to the
// run's time limit, so callers hold no lock.
class SpecGenerator {
 public:
  virtual ~SpecGenerator() = default;
  [[nodiscard]] virtual std::expected<GeneratedSpec, SpecGenerationError> generate(
      const SpecGenerationRequest& request, const config::ProviderConnection& connection) const = 0;
};

}  // namespace tarnwick::spec_drafting
