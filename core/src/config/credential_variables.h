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
// it but, from a damaged one, a name that runs need (below). The Store Connection registry reads
// it when it is built and adds to it on every import.
//
// So that it never shrinks, the file is only ever replaced by every name this process holds,
// which include every name kept from it; a file that exists but cannot be read is never
// replaced (its names are unknown), and a damaged one is first copied aside
// ("credential-variables.json.damaged", then ".damaged.2", ...), its valid names kept: from a
// file of this shape (a later version, an entry that is no variable's name) the first word of
// every entry, so that a slip such as "NAME=value" or "NAME " keeps NAME and never the value,
// and from anything else (text that is not JSON, a bare array of names, a misspelt key) every
// word, quoted or not, but the file's own keys; of these, every one shaped like a variable's
// name, since withholding a name too many is harmless and dropping one is not. Names that runs
// need are the exception (PATH, HOME, TMPDIR, LANG and every LC_*, every XDG_*, USER, SHELL,
// TERM, and http_proxy, https_proxy, no_proxy, all_proxy and ftp_proxy in lower or upper case):
// a damaged file may name them in a line of shell, and withholding them would start every
// contained run without them for good, so they are never kept that way; a credential imported
// from one is withheld like any other. The log says how many names were kept that way, never
// which: a value pasted into the file by hand is shaped like a name too.
//
// Threads: any thread. The process-wide record is behind a mutex, and each read, merge and write
// of the file behind another, so that two saves at once cannot drop each other's names.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// At start: records `named` (the variables the Store Connections name) and the names the
// folder's file keeps, and saves every recorded name when the file lacks any of them. A file that
// cannot be read is logged and left as it is; a damaged one is logged, copied aside and replaced.
// Never fails, so that a damaged file does not stop the start.
void restore(const std::filesystem::path& folder, const std::vector<std::string>& named);

// Records `name` and `named` in this process, then saves every recorded name, the file's own
// included. kUnreadable when the file exists but cannot be read (it is left as it is); kIo,
// kMalformed when it cannot be saved. The names stay recorded in this process all the same.
[[nodiscard]] std::expected<void, CredentialVariablesError> remember(
    const std::filesystem::path& folder, std::string_view name,
    const std::vector<std::string>& named);

// Suffix of the copy a damaged file is kept as, beside it.
inline constexpr std::string_view kDamagedSuffix = ".damaged";

namespace test_seams {

// While it lives, every read of an existing file fails with `error` (EMFILE, EIO, ...): failures
// a real file cannot be made to produce on demand. For tests only.
class FailingReads {
 public:
  explicit FailingReads(int error);
  ~FailingReads();
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
};

// While it lives, a save (restore, remember) calls `between` once it has read the file and taken
// the names to write, before it replaces the file, where a second save could get in; and
// `waiting` when it finds another save in progress, before it waits for it. For tests only.
class SaveHooks {
 public:
  SaveHooks(std::function<void()> between, std::function<void()> waiting);
  ~SaveHooks();
  SaveHooks(const SaveHooks&) = delete;
  SaveHooks& operator=(const SaveHooks&) = delete;
};

}  // namespace test_seams

}  // namespace credential_variables

}  // namespace tarnwick::config
