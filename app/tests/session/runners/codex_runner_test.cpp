// The codex Drive runner and the runner factories against the fake `codex` (first on PATH) and
// the fake `claude`, with OpenRouter answered in process and keys in a keyring held in memory.

#include "session/runners/codex_runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../test_support/runner_test_support.h"
#include "session/runners/capability_chain.h"
#include "session/runners/runner_factory.h"

namespace tarnwick::session {
namespace {

using nlohmann::json;
using test_support::answer;
using test_support::descriptor;
using test_support::must;
using test_support::next_question;
using test_support::turn_of;
using Kind = config::ProviderConnectionKind;
namespace err = drive_runner_error;

const char* const kSubA = "5c000000-0000-4000-8000-00000000000a";
const char* const kSubB = "5c000000-0000-4000-8000-00000000000b";
const char* const kRouter = "5c000000-0000-4000-8000-00000000000c";
const char* const kRouterWrongKey = "5c000000-0000-4000-8000-00000000000d";
const char* const kClaudeKey = "5c000000-0000-4000-8000-00000000000e";

// The model list written into every scenario by scenario(). gpt-5.2 is the only slug, so a
// subscription selection naming any other model fails validation, as
// SignInDecidesSubscriptionsOnly shows.
const std::string kModels =
    R"({"models":[{"slug":"gpt-5.2","display_name":"GPT-5.2","default_reasoning_level":"high",)"
    R"("supported_reasoning_levels":[{"effort":"low"},{"effort":"high"}],"visibility":"list"}]})";
// The catalogue FakeOpenRouter returns for the accepted key. vendor/model is the model
// codex_selection picks for both router connections, and high is among its efforts.
const std::string kRouterModels =
    R"({"data":[{"id":"vendor/model","name":"Vendor Model",)"
    R"("supported_parameters":["tools","structured_outputs","reasoning"],)"
    R"("reasoning":{"supported_efforts":["medium","high"],"default_effort":"high"},)"
    R"("architecture":{"input_modalities":["text"],"output_modalities":["text"]}}]})";

// OpenRouter as seen with each key; counts requests.
class FakeOpenRouter final : public harness::openrouter::OpenRouterModelTransport {
 public:
  // Only "good-key" gets the catalogue. Any other key, including the "bad-key" stored for
  // kRouterWrongKey, gets nullopt. Every call counts, failed or not, which is how the ready-chain
  // test reaches three requests.
  std::optional<std::string> fetch_models(std::string_view api_key) const override {
    ++requests;
    if (api_key == "good-key") return kRouterModels;
    return std::nullopt;
  }
  // Mutable because fetch_models is const but must still count.
  mutable int requests = 0;
};

// Router connections get the openrouter provider and vendor/model; every other id gets
// openai_subscription and gpt-5.2. Effort is always high. For example, kSubB gives ("codex",
// "openai_subscription", kSubB, "gpt-5.2", "high").
grilling::RuntimeSelection codex_selection(const char* connection) {
  const bool router =
      std::string(connection) == kRouter || std::string(connection) == kRouterWrongKey;
  return grilling::RuntimeSelection::make("codex", router ? "openrouter" : "openai_subscription",
                                          connection, router ? "vendor/model" : "gpt-5.2", "high");
}

// Each event goes into the scenario as its dumped JSON text, not as a nested object.
std::string event(const json& value) { return value.dump(); }

class CodexRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // home and tmp back HOME and TMPDIR, work is the runner's working root, and empty is a
    // directory with no tools, used to hide every harness from PATH.
    for (const char* folder : {"home", "tmp", "work", "empty"}) {
      std::filesystem::create_directories(root_.path() / folder);
    }
    // The fakes directory comes first, so its codex is found before any other on the system path.
    env_.set("PATH", (test_support::fakes_dir().string() + ":/usr/bin:/bin"));
    env_.set("HOME", (root_.path() / "home").string());
    env_.set("TMPDIR", (root_.path() / "tmp").string());
    // record.json holds what the fake codex was run with; record() and resumed() read it back.
    // scenario.json tells the fake how to behave.
    env_.set("FAKE_CODEX_RECORD", (root_.path() / "record.json").string());
    env_.set("FAKE_CODEX_SCENARIO", (root_.path() / "scenario.json").string());
    // Unset so the composite factory finds no claude unless a test points this variable at the
    // fake.
    env_.unset("TARNWICK_CLAUDE_PATH");
    // Router and Anthropic connections hold keys under the provider connections service; the
    // subscriptions hold none. Tests can remove a key later and the runner sees it, because the
    // store is shared.
    keyring_->store(config::kProviderConnectionsService, kRouter, "good-key");
    keyring_->store(config::kProviderConnectionsService, kRouterWrongKey, "bad-key");
    keyring_->store(config::kProviderConnectionsService, kClaudeKey, "sk-ant");
    // Writes a baseline scenario so the file exists before any runner is built.
    scenario({});
  }

  std::filesystem::path work() const { return root_.path() / "work"; }

  // Overwrites the whole file. models and login_exit are always added, so changing login_exit_
  // only takes effect after scenario is called again.
  void scenario(json value) {
    value["models"] = kModels;
    value["login_exit"] = login_exit_;
    test_support::write_file(root_.path() / "scenario.json", value.dump());
  }
  json record() const {
    return json::parse(test_support::read_file(root_.path() / "record.json"), nullptr, false);
  }

  // One descriptor per connection id, with the kind that matches how codex_selection and the
  // keyring treat it.
  config::ProviderConnectionsMetadata descriptors() const {
    return {{descriptor(kSubA, Kind::kOpenAiSubscription),
             descriptor(kSubB, Kind::kOpenAiSubscription),
             descriptor(kRouter, Kind::kOpenRouterApiKey),
             descriptor(kRouterWrongKey, Kind::kOpenRouterApiKey),
             descriptor(kClaudeKey, Kind::kAnthropicApiKey)}};
  }
  // The secret store wraps keyring_, and openrouter_ is passed as is, so key removals and request
  // counts made here are visible to the runner.
  RunnerServices services() const {
    return RunnerServices{std::make_shared<config::KeyringProviderSecretStore>(keyring_),
                          openrouter_};
  }

  // With the default empty source list the runner knows no OpenRouter models. A build failure
  // prints the error as its integer and aborts, because every later step would dereference the
  // runner.
  std::unique_ptr<CodexDriveRunner> runner(std::vector<OpenRouterModelSource> sources = {}) {
    auto built = CodexDriveRunner::production(descriptors(), work(), sources, services());
    if (!built) {
      ADD_FAILURE() << "the runner was not built: " << static_cast<int>(built.error());
      std::abort();
    }
    return std::move(*built);
  }

  // A Drive whose agent answers `reply` in session `session`.
  DriveRunOutcome drive(CodexDriveRunner& runner, grilling::Grilling& g,
                        const grilling::DriveId& id, const json& reply,
                        std::vector<std::string>* progress = nullptr) {
    // thread.started names the session "session-<drive id>", so resumed() can be matched to the
    // Drive that opened it. The reasoning item's text is what should reach the progress callback,
    // and the usage on turn.completed is what should come back as a Reported usage.
    scenario(
        {{"events",
          {event({{"type", "thread.started"}, {"thread_id", "session-" + id.to_string()}}),
           event({{"type", "item.completed"},
                  {"item", {{"id", "i"}, {"type", "reasoning"}, {"text", "Reading the brief"}}}}),
           event({{"type", "turn.completed"},
                  {"usage", {{"input_tokens", 10}, {"output_tokens", 2}}}})}},
         {"answer", reply.dump()}});
    // started hands back a grilling with this Drive running. g takes that state so that
    // complete_drive below finds the Drive running.
    auto request = test_support::started(g, id);
    g = request.grilling;
    // Summaries are collected only when the caller passed a vector.
    auto outcome = runner.run(std::move(request), work(), [&](std::string summary) {
      if (progress) progress->push_back(std::move(summary));
    });
    // Only a successful run completes the Drive in g; a refused run leaves it running.
    if (outcome) must(g.complete_drive(test_support::kAuthor, id, outcome->result));
    return outcome;
  }

  // The session the last exec resumed, if any.
  std::optional<std::string> resumed() const {
    // Returns the argument that follows "resume". The i + 1 bound keeps a trailing "resume" from
    // reading past the end.
    const json args = record()["args"];
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "resume") return args[i + 1].get<std::string>();
    }
    return std::nullopt;
  }

  test_support::TempDir root_;
  test_support::ScopedEnv env_;
  std::shared_ptr<config::MemorySecretStore> keyring_ =
      std::make_shared<config::MemorySecretStore>();
  std::shared_ptr<FakeOpenRouter> openrouter_ = std::make_shared<FakeOpenRouter>();
  // Written into each scenario as login_exit. A nonzero value makes subscription sign-in fail.
  int login_exit_ = 0;
};

TEST_F(CodexRunnerTest, ResumesTheLaneSessionAndForgetsSessionsOnAnotherConnection) {
  auto r = runner();
  auto g = test_support::grilling_with_threads(codex_selection(kSubA), 1);
  // The receipt's scheduled_drive_id is the Drive this answer queued.
  const auto first = answer(g, turn_of(g, 0)).scheduled_drive_id.value();
  std::vector<std::string> progress;
  auto outcome = drive(*r, g, first, next_question(g, 0), &progress);
  ASSERT_TRUE(outcome.has_value());
  // The first Drive on the lane starts a fresh session, so nothing is resumed.
  EXPECT_EQ(resumed(), std::nullopt);
  EXPECT_EQ(progress, std::vector<std::string>{"Reading the brief"});
  EXPECT_TRUE(std::holds_alternative<grilling::drive_usage_report::Reported>(outcome->usage));

  const auto second = answer(g, turn_of(g, 0, 2)).scheduled_drive_id.value();
  ASSERT_TRUE(drive(*r, g, second, next_question(g, 0)).has_value());
  // The second Drive resumes the session the first one opened.
  EXPECT_EQ(resumed(), "session-" + first.to_string());

  // Same provider, other connection: the session from kSubA must not carry over.
  must(g.update_runtime_selection(test_support::kAuthor, codex_selection(kSubB)));
  const auto third = answer(g, turn_of(g, 0, 3)).scheduled_drive_id.value();
  ASSERT_TRUE(drive(*r, g, third, next_question(g, 0)).has_value());
  EXPECT_EQ(resumed(), std::nullopt);
  // One entry remains, so the kSubA session was dropped rather than kept beside kSubB's.
  EXPECT_EQ(r->sessions().size(), 1u);

  // A refused answer leaves the lane's session as it was.
  const auto fourth = answer(g, turn_of(g, 0, 4)).scheduled_drive_id.value();
  // A grilling_outcome does not fit a Question target, so mapping refuses it with a plain
  // DriveFailed.
  auto refused = drive(*r, g, fourth, {{"kind", "grilling_outcome"}, {"body", "O"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, DriveRunnerError{err::DriveFailed{}});
  // The refused run still resumed the third Drive's session, and the stored session stays
  // unchanged.
  EXPECT_EQ(resumed(), "session-" + third.to_string());
  EXPECT_EQ(r->sessions().size(), 1u);
}

TEST_F(CodexRunnerTest, AFailedAgentKeepsItsReason) {
  auto r = runner();
  auto g = test_support::new_grilling(codex_selection(kSubA));
  // turn.failed with exit 1 must surface the agent's message, not a bare failure.
  scenario(
      {{"events", {event({{"type", "turn.failed"}, {"error", {{"message", "quota exceeded"}}}})}},
       {"exit", 1}});
  // In a new grilling the first Drive is the one to run.
  auto request = test_support::started(g, g.drives.front().id);
  auto outcome = r->run(std::move(request), work(), {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error, DriveRunnerError{err::DriveFailedWithReason{"quota exceeded"}});
}

TEST_F(CodexRunnerTest, OpenRouterWithoutModelsWaitsAndAMissingKeyMakesTheConnectionUnavailable) {
  auto without = runner();
  // Without sources, a router selection is refused as a new choice but still accepted as a
  // persisted one, and it cannot run.
  EXPECT_FALSE(without->validate_runtime(codex_selection(kRouter)).has_value());
  EXPECT_TRUE(without->validate_persisted_runtime(codex_selection(kRouter)).has_value());
  EXPECT_FALSE(without->connection_available(codex_selection(kRouter)));
  auto g = test_support::new_grilling(codex_selection(kRouter));
  auto outcome = without->run(test_support::started(g, g.drives.front().id), work(), {});
  EXPECT_EQ(outcome, std::unexpected(DriveRunFailure{err::IncompatibleRuntime{}}));

  // A source for kRouter whose second field is empty; the runner then fetches models with the
  // stored key.
  auto with = runner({{*config::ProviderConnectionId::parse(kRouter), std::nullopt}});
  EXPECT_TRUE(with->validate_runtime(codex_selection(kRouter)).has_value());
  EXPECT_TRUE(with->connection_available(codex_selection(kRouter)));
  // Removing the key makes the same selection unavailable on the next check, and a run reports
  // ProviderConnectionUnavailable instead of IncompatibleRuntime.
  keyring_->remove(config::kProviderConnectionsService, kRouter);
  EXPECT_FALSE(with->connection_available(codex_selection(kRouter)));
  outcome = with->run(test_support::started(g, g.drives.front().id), work(), {});
  EXPECT_EQ(outcome, std::unexpected(DriveRunFailure{err::ProviderConnectionUnavailable{}}));

  // A source whose key OpenRouter refuses ends the construction.
  EXPECT_EQ(
      CodexDriveRunner::production(
          descriptors(), work(),
          {{*config::ProviderConnectionId::parse(kRouterWrongKey), std::nullopt}}, services()),
      std::unexpected(CodexRunnerBuildError::kOpenRouterSourceUnusable));
}

TEST_F(CodexRunnerTest, SignInDecidesSubscriptionsOnly) {
  // Sign-in fails while the runner is built and checked.
  login_exit_ = 1;
  scenario({});
  auto r = runner();
  EXPECT_FALSE(r->connection_available(codex_selection(kSubA)));
  login_exit_ = 0;
  // The same runner answers differently after the scenario changes, so availability is checked
  // again on each call and not cached at construction.
  scenario({});
  EXPECT_TRUE(r->connection_available(codex_selection(kSubA)));
  auto unknown = codex_selection(kSubA);
  // Signed in, but with an unlisted model the selection is neither valid nor available.
  unknown.model = "not-listed";
  EXPECT_FALSE(r->validate_runtime(unknown).has_value());
  EXPECT_FALSE(r->connection_available(unknown));
}

// --- Factories and the chain they build ---------------------------------------------------

const contract::ProviderRuntimeCapabilityDto& connection_in(
    const contract::RuntimeCapabilityChainDto& chain, const char* id) {
  // Finds the chain entry by id. A miss records a failure and returns a static empty entry, so
  // callers' references stay valid.
  for (const auto& entry : chain.provider_connections) {
    if (entry.provider_connection_id == id) return entry;
  }
  ADD_FAILURE() << "connection not listed: " << id;
  static const contract::ProviderRuntimeCapabilityDto none;
  return none;
}

TEST_F(CodexRunnerTest, ReadyChainListsEveryConnectionAndDropsOpenRouterKeysThatFail) {
  // Points to the fake claude so both harnesses are present.
  env_.set("TARNWICK_CLAUDE_PATH", (test_support::fakes_dir() / "claude").string());
  auto factory = CompositeRunnerFactory::make(work(), services());
  RunnerBuild built = factory->build(descriptors());

  EXPECT_EQ(built.chain.state, "ready");
  EXPECT_EQ(built.chain.message, "Local runtime capabilities are current.");
  // The chain reports the working directory passed to make as its context root.
  EXPECT_EQ(built.chain.context_root, work().string());
  ASSERT_EQ(built.chain.harnesses.size(), 2u);
  EXPECT_EQ(built.chain.harnesses[0].id, "codex");
  EXPECT_EQ(built.chain.harnesses[1].id, "claude");
  // All five descriptors are listed, including those that fail.
  ASSERT_EQ(built.chain.provider_connections.size(), 5u);

  const auto& sub = connection_in(built.chain, kSubA);
  EXPECT_TRUE(sub.available);
  EXPECT_EQ(sub.provider, "openai_subscription");
  EXPECT_EQ(
      sub.models,
      (std::vector<contract::ModelCapabilityDto>{{"gpt-5.2", "GPT-5.2", {"low", "high"}, "high"}}));
  const auto& router = connection_in(built.chain, kRouter);
  EXPECT_TRUE(router.available);
  ASSERT_EQ(router.models.size(), 1u);
  EXPECT_EQ(router.models[0].id, "vendor/model");
  const auto& wrong = connection_in(built.chain, kRouterWrongKey);
  // The refused key leaves its connection listed but unavailable and without models.
  EXPECT_FALSE(wrong.available);
  EXPECT_TRUE(wrong.models.empty());
  const auto& claude = connection_in(built.chain, kClaudeKey);
  EXPECT_TRUE(claude.available);
  EXPECT_FALSE(claude.models.empty());
  // Each OpenRouter connection is fetched by its probe; the working one once more at the end.
  EXPECT_EQ(openrouter_->requests, 3);

  // The factory's runner accepts the router selection without sources being passed in, so the
  // working OpenRouter connection reached it as a source.
  EXPECT_TRUE(built.runner->validate_runtime(codex_selection(kRouter)).has_value());
  EXPECT_TRUE(built.runner->validate_runtime(codex_selection(kSubA)).has_value());
}

TEST_F(CodexRunnerTest, MissingToolsAreListedUnavailableWithTheirMessages) {
  const std::string codex_missing =
      "OpenAI Codex or its Provider model discovery is unavailable; Stores remain usable.";
  const std::string claude_missing =
      "Claude Code or its Provider model discovery is unavailable; Stores remain usable.";
  // With PATH at the empty folder, codex cannot be found.
  env_.set("PATH", (root_.path() / "empty").string());

  env_.set("TARNWICK_CLAUDE_PATH", (test_support::fakes_dir() / "claude").string());
  RunnerBuild only_claude = CompositeRunnerFactory::make(work(), services())->build(descriptors());
  // One working harness keeps the chain ready; the message names only the missing codex.
  EXPECT_EQ(only_claude.chain.state, "ready");
  EXPECT_EQ(only_claude.chain.message, codex_missing);
  const auto& sub = connection_in(only_claude.chain, kSubA);
  EXPECT_FALSE(sub.available);
  EXPECT_TRUE(sub.models.empty());
  EXPECT_FALSE(connection_in(only_claude.chain, kClaudeKey).models.empty());
  // A codex selection still validates by the waiting rules but cannot run.
  EXPECT_TRUE(only_claude.runner->validate_runtime(codex_selection(kSubA)).has_value());
  EXPECT_FALSE(only_claude.runner->connection_available(codex_selection(kSubA)));

  env_.unset("TARNWICK_CLAUDE_PATH");
  RunnerBuild neither = CompositeRunnerFactory::make(work(), services())->build(descriptors());
  EXPECT_EQ(neither.chain.state, "unavailable");
  // With both harnesses gone the chain is unavailable, and both messages are joined with one
  // space, codex first.
  EXPECT_EQ(neither.chain.message, codex_missing + " " + claude_missing);
  EXPECT_EQ(neither.chain.provider_connections.size(), 5u);
  for (const auto& entry : neither.chain.provider_connections) {
    EXPECT_FALSE(entry.available);
    EXPECT_TRUE(entry.models.empty());
  }
}

}  // namespace
}  // namespace tarnwick::session
