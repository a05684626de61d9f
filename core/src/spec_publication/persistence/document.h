#pragma once

// The spec-publication document: every spec draft, publication intent and automatic-publication
// block, kept as "spec-publications.json" (version 2) in the owner-only folder
// "spec-publications" of the configuration folder, beside the lock file
// ".spec-publications.lock". Version 1 is read and migrated, never written. Every load and every
// save passes the whole-document check, which never says which rule failed.
//
// Synchronous and stateless; the store runs it under the runtime's lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"
#include "config/publication_destination.h"
#include "spec_publication/records/draft.h"
#include "spec_publication/records/error.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::spec_publication::persistence {

using records::SpecPublicationError;

inline constexpr std::string_view kFolderName = "spec-publications";
inline constexpr std::string_view kDocumentFileName = "spec-publications.json";
inline constexpr std::string_view kLockFileName = ".spec-publications.lock";
inline constexpr std::uint32_t kDocumentVersion = 2;
// Linear's web application, the host of its issue links.
inline constexpr std::string_view kLinearWebHost = "linear.app";

struct SpecPublicationDocument {
  std::uint32_t version = kDocumentVersion;
  std::vector<records::StoredSpecDraft> drafts;
  std::vector<records::StoredSpecPublicationIntent> intents;
  std::vector<records::StoredSpecAutomaticPublicationBlock> automatic_blocks;

  friend bool operator==(const SpecPublicationDocument&,
                         const SpecPublicationDocument&) = default;
};

struct DecodedDocument {
  SpecPublicationDocument document;
  // Read from version 1: the caller saves it as version 2.
  bool migrated = false;
};

// What a claim that finds the same publication already recorded learns of it.
struct ExistingSpecPublication {
  base::Uuid id;
  records::SpecDraftId draft_id;
  config::SpecPublicationDestination destination;
  records::SpecPublicationTrigger trigger;
  records::SpecPublicationIntentState state;

  friend bool operator==(const ExistingSpecPublication&,
                         const ExistingSpecPublication&) = default;
};

// The canonical path of "spec-publications" below the configuration folder, prepared owner-only.
[[nodiscard]] std::expected<std::filesystem::path, SpecPublicationError> prepare_owned_directory(
    const std::filesystem::path& config_dir);
[[nodiscard]] std::expected<void, SpecPublicationError> reject_unsafe_file_target(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, SpecPublicationError> harden_private_file(int fd);

// A version-2 text as read, unchecked; a version-1 text migrated and checked.
[[nodiscard]] std::expected<DecodedDocument, SpecPublicationError> decode_document(
    std::string_view text);
std::expected<void, SpecPublicationError> validate_document(const SpecPublicationDocument& document);
// The pretty JSON form, two-space indentation, no final newline.
std::string encode_document(const SpecPublicationDocument& document);
// Checks, then replaces the document file atomically with a required folder flush.
[[nodiscard]] std::expected<void, SpecPublicationError> save(
    const std::filesystem::path& folder, const SpecPublicationDocument& document);

// "<!-- tarnwick-spec:" + id + ":" + contentHash + " -->"; 124 bytes for a well-formed hash.
std::string marker_for(const base::Uuid& intent_id, std::string_view content_hash);
bool valid_artifact(const config::SpecPublicationDestination& destination,
                    const records::PublishedSpecArtifact& artifact);
ExistingSpecPublication existing_observation(records::StoredSpecPublicationIntent intent);
// Names a destination for the rule of one intent per draft and destination.
std::string destination_key(const config::SpecPublicationDestination& destination);

base::json::RecordTable<SpecPublicationDocument> json_table(
    base::json::Tag<SpecPublicationDocument>);

}  // namespace tarnwick::spec_publication::persistence
