#pragma once

// A LocalGrillingRuntime loaded from a temporary configuration folder, as the product loads it,
// with the outside replaced: an in-memory keyring, Grilling stores the test owns (in memory,
// with fault switches; they outlive every rebuild of the runtime), and a runner factory whose
// runners do what the test says.
//
//   RuntimeFixture f;                       // one SQLite-kind connection "Local", acting "ada"
//   f.add_store("Team");                    // more connections, before load()
//   f.add_provider();                       // one codex subscription connection (active)
//   auto& runtime = f.load();
//   f.store("Local").set_offline(true);     // the MemoryStore behind a connection
//   f.control->on_run = [](auto&&...) { ... };  // what every runner's run does

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/try.h"
#include "config/provider_connections.h"
#include "config/secret_store.h"
#include "config/store_connections.h"
#include "config/store_registry.h"
#include "harness/drive_context.h"
#include "runtime_internals.h"
#include "session/runtime/local_runtime.h"
#include "store/memory_store.h"
#include "store/openers.h"
#include "support/child_test_support.h"

namespace tarnwick::session::test_support {

using tarnwick::test_support::TempDir;

inline constexpr std::string_view kModel = "model-a";
inline constexpr std::string_view kLevel = "high";
inline constexpr std::string_view kOtherLevel = "low";

// Shared by every runner the fake factory builds, so that a test steers the runner the runtime
// holds now, whichever rebuild made it.
struct FakeRunnerControl {
  std::atomic<bool> compatible{true};
  std::atomic<bool> connected{true};
  // What run does; by default the Drive fails without a reason.
  std::function<DriveRunOutcome(DomainDriveRequest&, const std::filesystem::path&,
                                const DriveProgressCallback&)>
      on_run;
  std::atomic<int> runs{0};
  std::atomic<int> builds{0};
  std::atomic<int> availability_checks{0};
  // Working folders the runs were given, in order.
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;
};

class FakeRunner final : public DriveRunner {
 public:
  explicit FakeRunner(std::shared_ptr<FakeRunnerControl> control) : control_(std::move(control)) {}
  DriveRunCheck validate_runtime(const grilling::RuntimeSelection& s) const override {
    return validate_persisted_runtime(s);
  }
  DriveRunCheck validate_persisted_runtime(const grilling::RuntimeSelection&) const override {
    if (!control_->compatible) return std::unexpected(drive_runner_error::IncompatibleRuntime{});
    return {};
  }
  bool connection_available(const grilling::RuntimeSelection&) override {
    ++control_->availability_checks;
    return control_->connected;
  }
  DriveRunOutcome run(DomainDriveRequest request, const std::filesystem::path& folder,
                      const DriveProgressCallback& on_progress) override {
    ++control_->runs;
    {
      std::lock_guard lock(control_->mutex);
      control_->folders.push_back(folder);
    }
    if (control_->on_run) return control_->on_run(request, folder, on_progress);
    return std::unexpected(DriveRunFailure{drive_runner_error::DriveFailed{}});
  }

 private:
  std::shared_ptr<FakeRunnerControl> control_;
};

// Offers kModel at kLevel and kOtherLevel through every configured Provider Connection.
class FakeRunnerFactory final : public RunnerFactory {
 public:
  explicit FakeRunnerFactory(std::shared_ptr<FakeRunnerControl> control)
      : control_(std::move(control)) {}
  RunnerBuild build(const config::ProviderConnectionsMetadata& descriptors) const override {
    ++control_->builds;
    contract::RuntimeCapabilityChainDto chain{
        "ready", "Local runtime capabilities are current.", std::nullopt, {}, {}};
    for (const auto& d : descriptors.connections) {
      contract::ProviderRuntimeCapabilityDto entry;
      entry.provider_connection_id = d.id.to_string();
      entry.provider = std::string(harness::provider_name(harness::provider_for(d.kind)));
      entry.available = true;
      entry.models.push_back(
          contract::ModelCapabilityDto{std::string(kModel),
                                       "Model A",
                                       {std::string(kLevel), std::string(kOtherLevel)},
                                       std::string(kLevel)});
      chain.provider_connections.push_back(std::move(entry));
    }
    return RunnerBuild{std::move(chain), std::make_unique<FakeRunner>(control_)};
  }

 private:
  std::shared_ptr<FakeRunnerControl> control_;
};

// Forwards every call to `inner()`; a test store derives from it to change the calls it is about.
class ForwardingStore : public store::GrillingStore {
 public:
  const store::StoreConnection& connection() const override { return inner().connection(); }
  store::StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override {
    return inner().load_grilling(id);
  }
  store::StoreResult<void> persist_grilling(const grilling::Grilling& g) override {
    return inner().persist_grilling(g);
  }
  store::StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    return inner().load_all_grillings();
  }
  store::DeletionMode deletion_mode() const override { return inner().deletion_mode(); }
  store::StoreResult<store::DeletionReceipt> delete_grilling(
      const grilling::GrillingId& id) override {
    return inner().delete_grilling(id);
  }
  store::StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed, const grilling::QuestionTurnRef& turn,
      std::string answerer, grilling::AnswerResponse response) override {
    return inner().append_answer_response_atomically(id, submission_id, proposed, turn,
                                                     std::move(answerer), std::move(response));
  }
  store::StoreResult<grilling::SubmissionReceipt>
  append_answer_submission_with_attachments_atomically(
      store::AnswerSubmissionRequest request) override {
    return inner().append_answer_submission_with_attachments_atomically(std::move(request));
  }
  store::StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
      std::string_view claimant) override {
    return inner().claim_current_question_atomically(id, thread_id, claimant);
  }

 protected:
  virtual store::GrillingStore& inner() const = 0;
};

// What the runtime told the stores of its steps, and what their polls do.
struct StoreSteps {
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  // Every store's listing_poll; none when empty.
  std::function<void()> poll;
  // Called as every store's end_step, under the runtime lock at the end of each locked step;
  // none when empty. Set it while no step runs.
  std::function<void()> on_end_step;
  // Polls of refreshes someone asked for.
  std::atomic<int> asked{0};
  // Listings of a store asked outside a locked step, where a store that keeps what it read
  // asks its back end each time.
  std::atomic<int> listed_outside_steps{0};
  // With `poll` empty, each store's listing_poll calls this with the store's connection id;
  // none when both are empty.
  std::function<void(const std::string& store_connection_id)> poll_of;
  // Set before load: every store keeps what it read, as a tracker store does. A store opened
  // anew then lists nothing within a step until its poll has read it, or until it took over
  // (GrillingStore::take_over) a store of the same place that had been read.
  bool keeps_reads = false;
  // How many stores took over a store of the same place that had been read.
  std::atomic<int> took_over_read{0};
  // Set before load: every store is one other processes write too, as a tracker is.
  bool written_by_others = false;
  static constexpr std::string_view kNotReadYet = "Tracker Grilling issues were not read yet";

  // Grillings (by id text) every listing leaves out as one whose Answers could not be read, as
  // a tracker does while an issue's comments cannot be read.
  void set_unreadable(std::set<std::string> ids) {
    std::lock_guard lock(mutex);
    unreadable = std::move(ids);
  }
  bool readable(const grilling::GrillingId& id) const {
    std::lock_guard lock(mutex);
    return !unreadable.contains(id.to_string());
  }

  // What every store says of its last attempt to read its back end.
  void set_read_failure(std::optional<store::StoreError> failure) {
    std::lock_guard lock(mutex);
    read_failure = std::move(failure);
  }
  std::optional<store::StoreError> last_read_failure() const {
    std::lock_guard lock(mutex);
    return read_failure;
  }

  // When every store says its last read that succeeded began (GrillingStore::read_at), in
  // seconds since the Unix epoch; none: every read asks afresh.
  void set_read_at(std::optional<std::int64_t> at) {
    std::lock_guard lock(mutex);
    read_at = at;
  }
  std::optional<std::int64_t> last_read_at() const {
    std::lock_guard lock(mutex);
    return read_at;
  }

 private:
  mutable std::mutex mutex;
  std::optional<store::StoreError> read_failure;
  std::optional<std::int64_t> read_at;
  std::set<std::string> unreadable;
};

// Forwards to a store the test owns, so the runtime can drop and reopen it without losing it.
class SharedStore final : public ForwardingStore {
 public:
  SharedStore(std::shared_ptr<store::MemoryStore> target, std::shared_ptr<StoreSteps> steps)
      : target_(std::move(target)), steps_(std::move(steps)) {}

  void begin_step() override {
    ++steps_->begun;
    in_step_ = true;
  }
  void end_step() override {
    ++steps_->ended;
    in_step_ = false;
    if (steps_->on_end_step) steps_->on_end_step();
  }
  store::StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    if (!in_step_) ++steps_->listed_outside_steps;
    if (steps_->keeps_reads && in_step_ && !*read_) {
      return std::unexpected(store::StoreError::persistence(std::string(StoreSteps::kNotReadYet)));
    }
    auto listed = TRY(ForwardingStore::load_all_grillings());
    unread_grillings_.clear();
    std::erase_if(listed, [&](grilling::Grilling& g) {
      if (steps_->readable(g.id)) return false;
      unread_grillings_.push_back(std::move(g));
      return true;
    });
    unread_.reset();
    if (!unread_grillings_.empty()) {
      unread_ = store::StoreError::persistence("Tracker could not list Answer comments");
    }
    return listed;
  }
  std::vector<grilling::Grilling> unread_left_out_grillings() const override {
    return unread_grillings_;
  }
  std::optional<store::StoreError> read_failure() const override {
    if (unread_) return unread_;
    return steps_->last_read_failure();
  }
  std::optional<store::StoreError> unread_left_out() const override { return unread_; }
  std::optional<std::int64_t> read_at() const override { return steps_->last_read_at(); }
  bool written_by_others() const override { return steps_->written_by_others; }
  std::function<void()> listing_poll(bool asked) override {
    if (!steps_->poll && !steps_->poll_of && !steps_->keeps_reads) return {};
    return [steps = steps_, asked, id = connection().id, read = read_] {
      if (asked) ++steps->asked;
      if (steps->poll) {
        steps->poll();
      } else if (steps->poll_of) {
        steps->poll_of(id);
      }
      *read = true;
    };
  }
  void take_over(store::GrillingStore& replaced) override {
    auto* same = dynamic_cast<SharedStore*>(&replaced);
    if (same == nullptr || same->target_ != target_ || !*same->read_) return;
    *read_ = true;
    ++steps_->took_over_read;
  }

 protected:
  store::GrillingStore& inner() const override { return *target_; }

 private:
  std::shared_ptr<store::MemoryStore> target_;
  std::shared_ptr<StoreSteps> steps_;
  bool in_step_ = false;
  std::optional<store::StoreError> unread_;
  std::vector<grilling::Grilling> unread_grillings_;
  // With StoreSteps::keeps_reads: whether this store has read its place, or took over a store
  // that had.
  std::shared_ptr<std::atomic<bool>> read_ = std::make_shared<std::atomic<bool>>(false);
};

class RuntimeFixture {
 public:
  // `real_sqlite`: SQLite connections open real database files in the configuration folder
  // instead of in-memory stores.
  explicit RuntimeFixture(bool real_sqlite = false) : real_sqlite_(real_sqlite) {
    std::filesystem::create_directories(default_root());
    config_ = config::StoreConnectionsConfig::fresh(config_dir());
    // The first-run connection acts as "ada" whatever USER says.
    std::get<config::store_connection_kind::Sqlite>(config_.connections.front().kind).profile =
        "ada";
  }

  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  // The machine's default working folder (exists).
  std::filesystem::path default_root() const { return dir_.path() / "work"; }
  const TempDir& dir() const { return dir_; }

  // Adds a SQLite-kind connection acting as `actor`; answers its id. Before load() only.
  std::string add_store(const std::string& name, const std::string& actor = "ada") {
    auto descriptor = config::StoreConnectionDescriptor::make(
        name, config::store_connection_kind::Sqlite{config_dir() / (name + ".sqlite3"), actor});
    config_.connections.push_back(descriptor);
    return descriptor.id;
  }
  // Adds a Linear connection whose keyring secret is `secret`; its store is an in-memory one
  // acting as `actor`. Before load() only.
  std::string add_linear_store(const std::string& name, const std::string& secret,
                               const std::string& actor = "ada") {
    auto descriptor = config::StoreConnectionDescriptor::make(
        name, config::store_connection_kind::Linear{
                  "team-" + name, "https://api.linear.app",
                  config::LinearCredentialKind::kApiKey, std::nullopt, std::nullopt});
    config_.connections.push_back(descriptor);
    actors_[descriptor.id] = actor;
    set_linear_secret(name, secret);
    return descriptor.id;
  }
  void set_linear_secret(const std::string& name, const std::string& secret) {
    if (!config::KeyringStoreCredentialStore(keyring_).put(store_id(name), secret)) std::abort();
  }
  // Adds a GitHub connection; its store is an in-memory one acting as `actor`. Before load()
  // only.
  std::string add_github_store(const std::string& name, const std::string& actor = "ada") {
    auto descriptor = config::StoreConnectionDescriptor::make(
        name, config::store_connection_kind::Github{"octo", name, "https://api.github.com",
                                                    "https://github.com", ""});
    config_.connections.push_back(descriptor);
    actors_[descriptor.id] = actor;
    return descriptor.id;
  }
  // How many times the store of the connection named `name` was opened.
  int opens(const std::string& name) const {
    std::lock_guard lock(opens_mutex_);
    const auto found = opens_.find(store_id(name));
    return found == opens_.end() ? 0 : found->second;
  }

  // The id of the connection named `name`.
  std::string store_id(const std::string& name) const {
    for (const auto& c : config_.connections) {
      if (c.name == name) return c.id;
    }
    ADD_FAILURE() << "no store connection named " << name;
    return {};
  }
  // Adds a codex subscription connection; the first one added becomes active at load.
  config::ProviderConnectionId add_provider(const std::string& name = "Codex") {
    auto d = config::ProviderConnectionDescriptor::for_harness(
        "codex", name, config::ProviderConnectionKind::kOpenAiSubscription);
    providers_.connections.push_back(*d);
    return d->id;
  }

  // Adds a claude connection of `kind`; an API-key kind gets its key in the keyring. The first
  // connection added becomes active at load.
  config::ProviderConnectionId add_claude_provider(
      config::ProviderConnectionKind kind = config::ProviderConnectionKind::kAnthropicSubscription,
      const std::string& name = "Claude") {
    auto d = config::ProviderConnectionDescriptor::for_harness("claude", name, kind);
    if (config::is_api_key_kind(kind) &&
        !config::KeyringProviderSecretStore(keyring_).put_secret(d->id, "sk-ant-test")) {
      std::abort();
    }
    providers_.connections.push_back(*d);
    return d->id;
  }

  // A runtime selection through the connection `id`: its harness and provider, kModel at `level`.
  grilling::RuntimeSelection selection_through(const config::ProviderConnectionId& id,
                                               std::string level = std::string(kLevel)) const {
    for (const auto& d : providers_.connections) {
      if (d.id != id) continue;
      return grilling::RuntimeSelection::make(
          d.harness, std::string(harness::provider_name(harness::provider_for(d.kind))),
          id.to_string(), std::string(kModel), std::move(level));
    }
    ADD_FAILURE() << "no provider connection " << id.to_string();
    return selection(std::move(level));
  }

  // Writes the configuration and loads the runtime the way start-up does.
  LocalGrillingRuntime& load() {
    write_configuration();
    auto loaded = LocalGrillingRuntime::load(config_dir(), environment(), default_root());
    if (!loaded) {
      ADD_FAILURE() << "load failed: " << loaded.error().code << " " << loaded.error().message;
      std::abort();
    }
    runtime_.emplace(std::move(*loaded));
    return *runtime_;
  }
  RuntimeResult<LocalGrillingRuntime> try_load() {
    write_configuration();
    return LocalGrillingRuntime::load(config_dir(), environment(), default_root());
  }
  LocalGrillingRuntime& runtime() { return *runtime_; }
  // Drops the runtime without shutting anything down, as a crash would; the stores keep what
  // was written to them, and load() starts again.
  void crash() { runtime_.reset(); }

  // The in-memory store behind the connection named `name` (created when first needed).
  store::MemoryStore& store(const std::string& name) { return *memory_for(store_id(name), "ada"); }
  // The steps of every store the fixture opens.
  std::shared_ptr<StoreSteps> steps = std::make_shared<StoreSteps>();
  // A connection whose store refuses to open at the next load or rebuild.
  // A rebuild keeps a store whose connection did not change; these act at the next load, or at
  // the next rebuild as if the connection had changed.
  void fail_open(const std::string& name) {
    failing_.insert(store_id(name));
    reopen(name);
  }
  void allow_open(const std::string& name) { failing_.erase(store_id(name)); }
  // From the next load or rebuild, `name` opens the store of `target`: two connections then
  // claim one Store Connection id and the session refuses them.
  void alias(const std::string& name, const std::string& target) {
    aliases_[store_id(name)] = store_id(target);
    reopen(name);
  }
  // The next rebuild opens the store of `name` anew, as after a change of its connection.
  void reopen(const std::string& name) {
    if (runtime_) RuntimeInternals::forget_opening(runtime_->connected(), store_id(name));
  }

  // A runtime selection the fake runner and the chain accept, through the first provider.
  grilling::RuntimeSelection selection(std::string level = std::string(kLevel)) const {
    // Without a configured connection the selection names one that does not exist.
    const std::string connection = providers_.connections.empty()
                                       ? std::string("00000000-0000-4000-8000-000000000001")
                                       : providers_.connections.front().id.to_string();
    return grilling::RuntimeSelection::make("codex", "openai_subscription", connection,
                                            std::string(kModel), std::move(level));
  }

  RuntimeEnvironment environment() {
    RuntimeEnvironment e;
    auto keyring = keyring_;
    e.store_credentials = [keyring] {
      return std::make_unique<config::KeyringStoreCredentialStore>(keyring);
    };
    e.provider_secrets = std::make_shared<config::KeyringProviderSecretStore>(keyring_);
    e.store_openers = [this] { return openers(); };
    e.runner_factory = std::make_shared<FakeRunnerFactory>(control);
    return e;
  }

  std::shared_ptr<FakeRunnerControl> control = std::make_shared<FakeRunnerControl>();
  std::shared_ptr<config::MemorySecretStore> keyring_ =
      std::make_shared<config::MemorySecretStore>();

  // Writes the store and provider configuration the fixture holds.
  void write_configuration() {
    std::filesystem::create_directories(config_dir());
    std::filesystem::permissions(config_dir(), std::filesystem::perms::owner_all);
    if (!config::store_connections::save_config(config_dir(), config_)) std::abort();
    if (!config::provider_connections::save(config_dir(), providers_)) std::abort();
  }

 private:
  std::shared_ptr<store::MemoryStore> memory_for(const std::string& id, const std::string& actor) {
    auto& slot = stores_[id];
    if (!slot) {
      slot = std::make_shared<store::MemoryStore>(
          store::StoreConnection{id, store::authority_id("memory", id),
                                 config::StoreActorProfile::make(actor, actor, {})});
    }
    return slot;
  }

  config::StoreOpeners openers() {
    config::StoreOpeners o = store::production_store_openers(false);
    const auto open = [this](std::string_view id,
                             const std::string& actor) -> config::StoreOpenResult {
      {
        std::lock_guard lock(opens_mutex_);
        ++opens_[std::string(id)];
      }
      if (failing_.contains(std::string(id))) return std::unexpected(config::StoreOpenFailed{});
      const auto alias = aliases_.find(std::string(id));
      auto shared = memory_for(alias == aliases_.end() ? std::string(id) : alias->second, actor);
      return config::OwnedGrillingStore(new SharedStore(shared, steps),
                                        [](store::GrillingStore* s) { delete s; });
    };
    // Connections added by the fixture open in memory; others as the product opens them.
    o.linear = [this, open, product = o.linear](
                   std::string_view base, const config::LinearCredential& credential,
                   std::string_view team, std::string_view id) {
      const auto actor = actors_.find(std::string(id));
      if (actor == actors_.end()) return product(base, credential, team, id);
      return open(id, actor->second);
    };
    o.github = [this, open, product = o.github](std::string_view auth_base, std::string_view owner,
                                                std::string_view repo, std::string_view id) {
      const auto actor = actors_.find(std::string(id));
      if (actor != actors_.end()) return open(id, actor->second);
      if (!product) return config::StoreOpenResult(std::unexpected(config::StoreOpenFailed{}));
      return (*product)(auth_base, owner, repo, id);
    };
    if (real_sqlite_) return o;
    o.sqlite = [open](const std::filesystem::path&, std::string_view id,
                      const config::StoreActorProfile& actor) {
      return open(id, actor.stable_id);
    };
    return o;
  }

  TempDir dir_;
  bool real_sqlite_;
  config::StoreConnectionsConfig config_;
  config::ProviderConnectionsMetadata providers_;
  std::map<std::string, std::shared_ptr<store::MemoryStore>> stores_;
  std::set<std::string> failing_;
  std::map<std::string, std::string> aliases_;
  // The actor of each Linear and GitHub connection.
  std::map<std::string, std::string> actors_;
  mutable std::mutex opens_mutex_;
  std::map<std::string, int> opens_;
  std::optional<LocalGrillingRuntime> runtime_;
};

}  // namespace tarnwick::session::test_support
