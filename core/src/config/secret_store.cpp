/*
 * Keeps items in memory for tests, in an ordered map keyed by (service, account), with failures
 * that can be injected per operation and a count of calls per operation. Every public method takes
 * the one mutex. store, lookup and remove count the call before checking for an injected failure,
 * so failed calls are counted and leave the items unchanged. peek and size read the items
 * directly, ignoring failures and counts.
 */
#include "config/secret_store.h"

namespace tarnwick::config {

// Takes no lock itself; callers already hold the non-recursive mutex.
std::optional<SecretStoreError> MemorySecretStore::failure_for(Operation operation) const {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return found->second;
}

std::expected<void, SecretStoreError> MemorySecretStore::store(std::string_view service,
                                                               std::string_view account,
                                                               std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++calls_[Operation::kStore];
  if (auto failure = failure_for(Operation::kStore)) return std::unexpected(*failure);
  // operator[] adds or replaces, so storing twice under one address keeps the last secret.
  items_[Key(service, account)] = std::string(secret);
  return {};
}

std::expected<std::optional<std::string>, SecretStoreError> MemorySecretStore::lookup(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_[Operation::kLookup];
  if (auto failure = failure_for(Operation::kLookup)) return std::unexpected(*failure);
  auto found = items_.find(Key(service, account));
  if (found == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, SecretStoreError> MemorySecretStore::remove(std::string_view service,
                                                                std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_[Operation::kRemove];
  if (auto failure = failure_for(Operation::kRemove)) return std::unexpected(*failure);
  // Erasing a missing key does nothing, so an absent item counts as removed.
  items_.erase(Key(service, account));
  return {};
}

void MemorySecretStore::fail(Operation operation, SecretStoreError error) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier failure for the same operation until clear_failures.
  failures_[operation] = std::move(error);
}

void MemorySecretStore::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::optional<std::string> MemorySecretStore::peek(std::string_view service,
                                                   std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(Key(service, account));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t MemorySecretStore::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  auto found = calls_.find(operation);
  // find rather than operator[] because the method is const; an operation never called reads as 0.
  return found == calls_.end() ? 0 : found->second;
}

}  // namespace tarnwick::config
