#include "config/credential_variables.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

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

std::expected<std::vector<std::string>, Error> load(const fs::path& folder) {
  auto file = private_config::open_private_json(folder / kCredentialVariablesFile);
  if (!file) return std::unexpected(Error::kUnreadable);
  if (!*file) return std::vector<std::string>();
  auto text = (*file)->read_all();
  if (!text) return std::unexpected(Error::kUnreadable);
  return decode(*text);
}

std::expected<void, Error> save(const fs::path& folder, std::vector<std::string> names) {
  const std::string text = TRY(encode(std::move(names)));
  if (!private_config::save_private_json_with(folder, kCredentialVariablesFile, text, false)) {
    return std::unexpected(Error::kIo);
  }
  return {};
}

namespace {

// The file's names with `more`, recorded in the process and saved when the file lacks any.
std::expected<void, Error> keep_with(const fs::path& folder, std::vector<std::string> more) {
  auto kept = load(folder);
  if (!kept) {
    base::log::warning(std::string(kCredentialVariablesFile) +
                       " could not be read; it is written anew with the variables still known to "
                       "hold a credential");
  }
  std::vector<std::string> all = kept.value_or(std::vector<std::string>());
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  sort_unique(all);
  for (const std::string& name : all) record(name);
  if (kept && all == *kept) return {};
  return save(folder, std::move(all));
}

}  // namespace

void restore(const fs::path& folder, const std::vector<std::string>& named) {
  if (!keep_with(folder, named)) {
    base::log::warning(std::string(kCredentialVariablesFile) + " could not be saved");
  }
}

std::expected<void, Error> remember(const fs::path& folder, std::string_view name,
                                    const std::vector<std::string>& named) {
  // Withheld at once, whatever becomes of the file.
  record(name);
  std::vector<std::string> more = named;
  more.emplace_back(name);
  return keep_with(folder, std::move(more));
}

}  // namespace credential_variables

}  // namespace tarnwick::config
