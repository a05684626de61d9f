#pragma once

// The environment variables of this process that a Store credential was imported from. An import
// copies the value into the keyring but the variable keeps it, and every child inherits this
// process's environment; so runs meant to see no credential (the contained spec runs and their
// probes) remove these names. The names are kept for the life of the process, whatever happens
// to the connection since: the value stays in the environment all the same.
//
// They are kept across runs too, in the private file "credential-variables.json" of the
// configuration folder: the variable is usually set by the user's session, so it holds the
// secret in later runs as well, after the connection that named it is removed or imports from
// another variable. The file holds names only, never a value, and no name is ever dropped from
// it. The Store Connection registry reads it when it is built and adds to it on every import.
//
// Threads: any thread for the process-wide record (behind a mutex); the file is read and written
// by the registry's thread, under the runtime lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tarnwick::config {

inline constexpr std::string_view kCredentialVariablesFile = "credential-variables.json";

enum class CredentialVariablesError {
  // The file, or a folder on its way, is not a safe private one, or could not be read.
  kUnreadable,
  // Not a file of this format, or a name that is not a variable's.
  kMalformed,
  kIo,
};

struct CredentialVariablesDocument {
  static constexpr std::uint32_t kVersion = 1;

  std::uint32_t version = kVersion;
  // Written sorted in byte order without duplicates.
  std::vector<std::string> names;

  friend bool operator==(const CredentialVariablesDocument&,
                         const CredentialVariablesDocument&) = default;
};

base::json::RecordTable<CredentialVariablesDocument> json_table(
    base::json::Tag<CredentialVariablesDocument>);

namespace credential_variables {

void record(std::string_view name);

// Every name recorded so far, sorted in byte order without duplicates.
std::vector<std::string> names();

// The file's text: pretty JSON, the names sorted without duplicates. kMalformed when a name is
// not a variable's.
[[nodiscard]] std::expected<std::string, CredentialVariablesError> encode(
    std::vector<std::string> names);
// The names of a file's text, sorted without duplicates. kMalformed unless it is a file of this
// format whose every name is a variable's.
[[nodiscard]] std::expected<std::vector<std::string>, CredentialVariablesError> decode(
    std::string_view text);
// The names the folder's file keeps; none when there is no file.
[[nodiscard]] std::expected<std::vector<std::string>, CredentialVariablesError> load(
    const std::filesystem::path& folder);
// Replaces the folder's file with exactly `names`: one rename of a flushed temporary file.
[[nodiscard]] std::expected<void, CredentialVariablesError> save(
    const std::filesystem::path& folder, std::vector<std::string> names);

// At start: records the names the folder's file keeps and `named` (the variables the Store
// Connections name), and saves the file when it lacks any of them. A file that cannot be read
// is logged and written anew with `named`: its names are lost either way, and the connections'
// still count. Never fails, so that a damaged file does not stop the start.
void restore(const std::filesystem::path& folder, const std::vector<std::string>& named);

// Records `name` in this process, then adds it and `named` to the folder's file, keeping every
// name the file holds (a file that cannot be read is logged and written anew). kIo, kMalformed
// when the file cannot be saved; the name stays recorded in this process all the same.
[[nodiscard]] std::expected<void, CredentialVariablesError> remember(
    const std::filesystem::path& folder, std::string_view name,
    const std::vector<std::string>& named);

}  // namespace credential_variables

}  // namespace tarnwick::config
