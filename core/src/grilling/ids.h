#pragma once

// Identifiers of a Grilling and its parts. Each wraps one UUID in a type of its own, so that a
// thread id cannot stand where a Drive id is expected. Plain values, safe to copy between threads.

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "base/uuid.h"

namespace tarnwick::grilling {

template <class Tag>
struct Identifier {
  base::Uuid uuid;

  // A fresh random version 4 UUID.
  static Identifier make() { return Identifier{base::Uuid::new_v4()}; }

  // Any text form that base::parse_uuid accepts; the version is not checked, as stored documents
  // are taken as written.
  [[nodiscard]] static std::expected<Identifier, base::UuidError> parse(std::string_view text) {
    auto parsed = TRY(base::parse_uuid(text));
    return Identifier{parsed};
  }

  // 36 characters of lower-case hyphenated hexadecimal.
  std::string to_string() const { return uuid.to_string(); }

  friend bool operator==(const Identifier&, const Identifier&) = default;
  friend auto operator<=>(const Identifier&, const Identifier&) = default;
};

using GrillingId = Identifier<struct GrillingIdTag>;
using QuestionThreadId = Identifier<struct QuestionThreadIdTag>;
using QuestionOptionId = Identifier<struct QuestionOptionIdTag>;
using AnswerSubmissionId = Identifier<struct AnswerSubmissionIdTag>;
using FileAttachmentId = Identifier<struct FileAttachmentIdTag>;
using DriveId = Identifier<struct DriveIdTag>;
// One run of a Drive: each start draws a new one, so that a Drive sent back by a retry and run
// again is told apart from the run before it, on every host that reads the Grilling.
using DriveRunId = Identifier<struct DriveRunIdTag>;

// Identifiers that are texts. Inside a Grilling a StoreConnectionId holds a store authority id.
using StoreConnectionId = std::string;
using GrillingAuthor = std::string;
using ProviderConnectionId = std::string;

}  // namespace tarnwick::grilling

template <class Tag>
struct std::hash<tarnwick::grilling::Identifier<Tag>> {
  std::size_t operator()(const tarnwick::grilling::Identifier<Tag>& id) const noexcept {
    return std::hash<tarnwick::base::Uuid>{}(id.uuid);
  }
};
