#pragma once

// One attachment file written for a Drive, as the prompt lists it. Plain value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::harness {

struct MaterializedAttachment {
  // None for a Brief attachment; else the index of the history entry it belongs to.
  std::optional<std::size_t> owner;
  std::string id;    // lower-case hyphenated UUID
  std::string name;  // as stored on the attachment, not the cleaned file name
  std::string media_type;
  std::filesystem::path path;  // relative to the working folder: "<folder>/<file>"
  std::uint64_t size = 0;
  bool image = false;

  friend bool operator==(const MaterializedAttachment&, const MaterializedAttachment&) = default;
};

}  // namespace tarnwick::harness
