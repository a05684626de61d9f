#include "config/credential_variables.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/try.h"
#include "config/json_codecs.h"
#include "config/private_config.h"
#include "config/store_connections.h"

namespace tarnwick::config {

namespace json = base::json;
namespace fs = std::filesystem;
using Error = CredentialVariablesError;

json::RecordTable<CredentialVariablesDocument> json_table(json::Tag<CredentialVariablesDocument>) {
  using R = CredentialVariablesDocument;
  return json::record<R>("CredentialVariablesDocument", json::field("version", &R::version),
                         json::field("names", &R::names))
      .without_array_form()
      .strict();
}

namespace credential_variables {

namespace {

struct Record {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

Record& record_of_process() {
  static Record record;
  return record;
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool all_variable_names(const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return store_connections::valid_environment_variable_name(name);
  });
}

}  // namespace

void record(std::string_view name) {
  Record& record = record_of_process();
  std::lock_guard lock(record.mutex);
  record.names.emplace(name);
}

std::vector<std::string> names() {
  Record& record = record_of_process();
  std::lock_guard lock(record.mutex);
  return {record.names.begin(), record.names.end()};
}

std::expected<std::string, Error> encode(std::vector<std::string> names) {
  if (!all_variable_names(names)) return std::unexpected(Error::kMalformed);
  sort_unique(names);
  auto text = json::to_pretty(
      CredentialVariablesDocument{CredentialVariablesDocument::kVersion, std::move(names)});
  if (!text) return std::unexpected(Error::kIo);
  return std::move(*text);
}

std::expected<std::vector<std::string>, Error> decode(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(Error::kMalformed);
  auto document = ObjectOnly<CredentialVariablesDocument>::read(*value);
  if (!document || document->version != CredentialVariablesDocument::kVersion ||
      !all_variable_names(document->names)) {
    return std::unexpected(Error::kMalformed);
  }
  sort_unique(document->names);
  return std::move(document->names);
}

namespace {

std::atomic<int> failing_read_error{0};

// The file's text, none when there is no file; why not when it exists but cannot be read.
std::expected<std::optional<std::string>, std::string> read_text(const fs::path& folder) {
  auto file = private_config::open_private_json(folder / kCredentialVariablesFile);
  if (!file) return std::unexpected(std::string("it is not a private file that can be opened"));
  if (!*file) return std::optional<std::string>();
  std::expected<std::string, std::error_code> text;
  if (const int injected = failing_read_error.load()) {
    text = std::unexpected(std::error_code(injected, std::generic_category()));
  } else {
    text = (*file)->read_all();
  }
  if (!text) return std::unexpected(text.error().message());
  return std::optional<std::string>(std::move(*text));
}

// The next run, from `at` on, of the characters a variable's name is made of; empty at the end.
std::string_view next_word(std::string_view text, std::size_t& at) {
  const auto in_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (at < text.size() && !in_word(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && in_word(text[at])) ++at;
  return text.substr(start, at - start);
}

// Every word of the text but the file's own keys: what a file that is not JSON any more (a
// trailing comma, a cut, a lost quote), or JSON of another shape (a bare array, a misspelt key),
// still holds of its names.
std::vector<std::string> words_but_keys(std::string_view text) {
  const auto table = json_table(json::Tag<CredentialVariablesDocument>{});
  const std::vector<std::string>& keys = table.shape().keys;
  std::vector<std::string> found;
  std::size_t at = 0;
  for (auto word = next_word(text, at); !word.empty(); word = next_word(text, at)) {
    if (std::find(keys.begin(), keys.end(), word) == keys.end()) found.emplace_back(word);
  }
  return found;
}

// Variables a run cannot do without. A damaged file may name them without anyone having imported
// a credential from them (a line of shell pasted into it), and a name salvaged is withheld for
// good, so salvage never keeps them; an import of one is the user's own choice and stands.
bool needed_by_runs(std::string_view name) {
  static constexpr std::string_view kNeeded[] = {
      "PATH",       "HOME",        "TMPDIR",      "LANG",      "USER",      "SHELL",
      "TERM",       "http_proxy",  "https_proxy", "no_proxy",  "all_proxy", "ftp_proxy",
      "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",    "ALL_PROXY", "FTP_PROXY",
  };
  return name.starts_with("LC_") || name.starts_with("XDG_") ||
         std::find(std::begin(kNeeded), std::end(kNeeded), name) != std::end(kNeeded);
}

// The valid names a damaged file still holds: from a file of this shape (a later version, a name
// that is no variable's) the first word of every entry it lists, and from anything else every
// word; only those shaped like a variable's name, and never a name the runs need. Withholding any
// other name too many is harmless; dropping one is not.
std::vector<std::string> salvage(std::string_view text) {
  std::optional<CredentialVariablesDocument> document;
  if (auto value = json::parse(text)) {
    if (auto read = ObjectOnly<CredentialVariablesDocument>::read(*value)) {
      document = std::move(*read);
    }
  }
  std::vector<std::string> found;
  if (document) {
    // An entry with a slip ("NAME=value", "NAME ") keeps its name, and never what follows it.
    for (const std::string& entry : document->names) {
      std::size_t at = 0;
      found.emplace_back(next_word(entry, at));
    }
  } else {
    found = words_but_keys(text);
  }
  std::erase_if(found, [](const std::string& name) {
    return !store_connections::valid_environment_variable_name(name) || needed_by_runs(name);
  });
  sort_unique(found);
  return found;
}

// How many names, for a log line. The names are not shown: any word of a damaged file is kept,
// and a value pasted into it by hand (a token is shaped like a name) must not reach the log.
std::string counted(std::size_t names) {
  return std::to_string(names) + (names == 1 ? " name" : " names");
}

}  // namespace

std::expected<std::vector<std::string>, Error> load(const fs::path& folder) {
  auto text = read_text(folder);
  if (!text) return std::unexpected(Error::kUnreadable);
  if (!*text) return std::vector<std::string>();
  return decode(**text);
}

std::expected<void, Error> save(const fs::path& folder, std::vector<std::string> names) {
  const std::string text = TRY(encode(std::move(names)));
  if (!private_config::save_private_json_with(folder, kCredentialVariablesFile, text, false)) {
    return std::unexpected(Error::kIo);
  }
  return {};
}

namespace {

const std::string kFileName(kCredentialVariablesFile);

struct Hooks {
  std::mutex mutex;
  std::function<void()> between;
  std::function<void()> waiting;
};

Hooks& hooks() {
  static Hooks hooks;
  return hooks;
}

void run_hook(std::function<void()> Hooks::*hook) {
  std::function<void()> act;
  {
    std::lock_guard lock(hooks().mutex);
    act = hooks().*hook;
  }
  if (act) act();
}

// Held from the read of the file to its replacement: a second save at once would otherwise
// write the names it took before the first one's were recorded, over them.
std::unique_lock<std::mutex> saving() {
  static std::mutex mutex;
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    run_hook(&Hooks::waiting);
    lock.lock();
  }
  return lock;
}

// Records `more` and the file's names, and saves every recorded name when the file lacks any.
// The file is replaced only when all it held is known: never when it cannot be read, and a
// damaged one only once copied aside.
std::expected<void, Error> keep_with(const fs::path& folder, const std::vector<std::string>& more) {
  // Withheld at once, whatever becomes of the file.
  for (const std::string& name : more) record(name);
  const auto lock = saving();
  auto text = read_text(folder);
  if (!text) {
    base::log::warning(kFileName + " could not be read (" + text.error() +
                       "); it is left as it is, and the variables known to this run are withheld "
                       "all the same");
    return std::unexpected(Error::kUnreadable);
  }
  // The file's names when it is whole (none without a file); nothing when it is damaged.
  std::optional<std::vector<std::string>> whole = std::vector<std::string>();
  if (*text) {
    auto decoded = decode(**text);
    if (decoded) {
      whole = std::move(*decoded);
    } else {
      whole.reset();
    }
  }
  const std::vector<std::string> kept_from_file = whole ? *whole : salvage(**text);
  for (const std::string& name : kept_from_file) record(name);
  std::vector<std::string> all = names();
  run_hook(&Hooks::between);
  if (whole && *whole == all) return {};
  if (!whole) {
    auto aside =
        private_config::save_private_copy(folder, kFileName + std::string(kDamagedSuffix), **text);
    if (!aside) {
      base::log::warning(kFileName +
                         " could not be read as a list of variable names, nor copied aside; it "
                         "is left as it is");
      return std::unexpected(Error::kIo);
    }
    const std::string kept =
        kept_from_file.empty()
            ? " and written anew with the names known to this run; no name could be kept from it"
            : " and written anew with the " + counted(kept_from_file.size()) +
                  " kept from it and those known to this run";
    base::log::warning(kFileName +
                       " could not be read as a list of variable names; it is kept as " + *aside +
                       kept);
  }
  return save(folder, std::move(all));
}

}  // namespace

void restore(const fs::path& folder, const std::vector<std::string>& named) {
  if (!keep_with(folder, named)) base::log::warning(kFileName + " could not be saved");
}

std::expected<void, Error> remember(const fs::path& folder, std::string_view name,
                                    const std::vector<std::string>& named) {
  std::vector<std::string> more = named;
  more.emplace_back(name);
  return keep_with(folder, more);
}

namespace test_seams {

FailingReads::FailingReads(int error) { failing_read_error = error; }
FailingReads::~FailingReads() { failing_read_error = 0; }

SaveHooks::SaveHooks(std::function<void()> between, std::function<void()> waiting) {
  std::lock_guard lock(hooks().mutex);
  hooks().between = std::move(between);
  hooks().waiting = std::move(waiting);
}
SaveHooks::~SaveHooks() {
  std::lock_guard lock(hooks().mutex);
  hooks().between = nullptr;
  hooks().waiting = nullptr;
}

}  // namespace test_seams

}  // namespace credential_variables

}  // namespace tarnwick::config
