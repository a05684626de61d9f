#include "config/credential_variables.h"

#include <mutex>
#include <set>

namespace tarnwick::config::credential_variables {

namespace {

struct Record {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

Record& record_of_process() {
  static Record record;
  return record;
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

}  // namespace tarnwick::config::credential_variables
