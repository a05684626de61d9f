/*
 * Drives automatic spec publication end to end through a managed runtime, with scripted GitHub and
 * Linear services and an authority state that the tests share with the runtime. Each test makes a
 * draft, takes a probe at the authority's current stable epoch, and runs the publication to its
 * end. It then reads the draft's intents and current block back through the runtime. The probe
 * must be taken before the run. Settings changes made between probe and run are expected to leave
 * neither an intent, a block nor a dispatch. The cases cover claim then settlement, a lost send
 * settled in doubt, a refused settlement that is logged, which drafts are probed, verification
 * blocks, and Linear connections that vanish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../test_support/managed_test_support.h"
#include "../test_support/publication_test_support.h"
#include "base/log.h"
#include "session/runtime/managed_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;
using BlockedReason = sp::SpecAutomaticPublicationBlockedReason;

// The error a probe returns when a draft that exists no longer qualifies for automatic
// publication; the manual and edited cases below expect exactly this value.
const GrillingCommandError kAutoStale{
    "spec_auto_publication_stale",
    "Automatic publication settings changed. Review the destination again."};

// Ada's managed runtime with scripted GitHub and Linear services, automatic publication enabled
// for the default repository, and drafts made as the Outcome makes them.
class AutomaticPublication : public ::testing::Test {
 protected:
  AutomaticPublication() {
    f.control->on_run = answer_like_an_agent;
    f.write_configuration();
    ManagedGrillingRuntime::Options options;
    options.config_dir = f.config_dir();
    options.default_context_root = f.default_root();
    options.environment = f.environment();
    // Workspace emissions are recorded in `events`, so a test can count what one run emitted by
    // taking `events.count()` before it.
    options.workspace_emitter = [this](std::string_view w) { events.on_workspace(w); };
    options.progress_emitter = [](contract::DriveProgressDto) {};
    options.spec_publish_available = true;
    // The resolver and publisher are shared with the test, so later calls to answer, login,
    // matches or on_publish change what the running runtime sees.
    options.spec_github = SpecGitHubServices{resolver, publisher, true};
    options.spec_linear_publisher = linear;
    // The same authority object is read by probe for its stable epoch and advanced by the
    // stale-settings cases, so both sides see one state.
    options.spec_auto_publication = authority;
    managed.emplace(tasks, std::move(options));
    // The runtime must be loaded before enable, because enable writes the setting from inside the
    // loaded runtime.
    EXPECT_TRUE(block_on(tasks, managed->initialize()));
    // Every test starts with automatic publication enabled for the default GitHub destination; a
    // test that needs another destination calls enable again.
    enable(github_destination());
  }

  // Runs op on the loaded runtime and blocks until it ends; there is no T to return when the
  // runtime is not loaded, so the test binary aborts.
  template <class T>
  T with_runtime(std::function<T(LocalGrillingRuntime&)> op) {
    auto done = block_on(tasks, managed->inspect([&](LocalGrillingRuntime& r) -> RuntimeResult<T> {
      return op(r);
    }));
    if (!done) {
      ADD_FAILURE() << "the runtime is not loaded";
      std::abort();
    }
    return std::move(*done);
  }

  void enable(config::SpecPublicationDestination destination) {
    // Replacing the whole setting is also how tests switch destination, since each call writes
    // kAutomaticAuthority with the given destination.
    with_runtime<bool>([&](LocalGrillingRuntime& r) {
      return r.workspace_settings()
          .set_spec_auto_publication(
              {config::SpecAutoPublicationEnabled{kAutomaticAuthority, destination}})
          .has_value();
    });
  }

  // A ready draft of a new Grilling, as the Outcome's automatic drafting leaves it.
  sp::SpecDraftId automatic_draft(const std::string& title = "Add export") {
    return with_runtime<sp::SpecDraftId>([&](LocalGrillingRuntime& r) {
      const grilling::Grilling g =
          grilling_at_outcome(f.store("Local"), f.selection_through(claude), title);
      auto dto = generate_draft(r, generator, store_id, revision_of(g));
      // value() and the dereference assume generation succeeded; the id is parsed back from the
      // DTO's string form.
      const sp::SpecDraftId id{*base::parse_uuid(dto.value().draft_id)};
      // The generated draft is re-marked as drafted on the Outcome, because the manual-draft case
      // shows that kManual drafts are refused as stale.
      edit_document(r, [&](auto& document) {
        for (auto& d : document.drafts) {
          if (d.id == id) d.trigger = sp::SpecDraftTrigger::kDraftOnOutcome;
        }
      });
      return id;
    });
  }

  // The outer expected carries a command error such as kAutoStale; an empty optional inside means
  // the draft is simply not probed.
  RuntimeResult<std::optional<AutomaticSpecPublicationProbe>> probe(const sp::SpecDraftId& id) {
    // The epoch is read from the authority before entering the runtime, so a later begin_attempt
    // makes the probe's epoch differ from the authority's.
    const std::uint64_t epoch = authority->stable_epoch().value();
    return with_runtime<RuntimeResult<std::optional<AutomaticSpecPublicationProbe>>>(
        [&](LocalGrillingRuntime& r) {
          return r.spec_publication().automatic_spec_publication_probe(
              id, fs::canonical(f.default_root()), epoch);
        });
  }
  // Unwraps both layers of probe and aborts when either the call failed or no probe was taken.
  AutomaticSpecPublicationProbe must_probe(const sp::SpecDraftId& id) {
    auto taken = probe(id);
    if (!taken || !*taken) {
      ADD_FAILURE() << "no probe";
      std::abort();
    }
    return std::move(**taken);
  }

  // Wraps a void awaitable so block_on has a value; true only once the step has finished without
  // throwing.
  static asio::awaitable<bool> ended(asio::awaitable<void> step) {
    co_await std::move(step);
    co_return true;
  }
  // The whole run, to its end.
  void run(AutomaticSpecPublicationProbe p) {
    EXPECT_TRUE(block_on(tasks, ended(managed->run_automatic_spec_publication(std::move(p)))));
  }
  std::vector<const sp::StoredSpecPublicationIntent*> intents(const sp::SpecDraftId& id) {
    return with_runtime<std::vector<const sp::StoredSpecPublicationIntent*>>(
        [&](LocalGrillingRuntime& r) {
          return r.spec_publication_store().publication_history_for_draft(id);
        });
  }
  std::optional<sp::StoredSpecAutomaticPublicationBlock> block(const sp::SpecDraftId& id) {
    return with_runtime<std::optional<sp::StoredSpecAutomaticPublicationBlock>>(
        [&](LocalGrillingRuntime& r) -> std::optional<sp::StoredSpecAutomaticPublicationBlock> {
          const auto* b =
              r.spec_publication_store().current_automatic_publication_block_for_draft(id);
          if (b == nullptr) return std::nullopt;
          // The block is copied out so the test keeps it after the runtime call returns.
          return *b;
        });
  }

  // Members initialize in declaration order: claude and store_id need f, and managed is built last
  // in the constructor body from the others.
  RuntimeFixture f;
  config::ProviderConnectionId claude = f.add_claude_provider();
  std::string store_id = f.store_id("Local");
  ScriptedSpecGenerator generator;
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
  std::shared_ptr<ScriptedGitHubPublisher> publisher = std::make_shared<ScriptedGitHubPublisher>();
  std::shared_ptr<ScriptedLinearPublisher> linear = std::make_shared<ScriptedLinearPublisher>();
  std::shared_ptr<SpecAutoPublicationAuthorityState> authority =
      std::make_shared<SpecAutoPublicationAuthorityState>();
  EmittedWorkspaces events;
  async::Runtime tasks;
  // Destroyed before tasks and the scripted services, since members are destroyed in reverse
  // declaration order.
  std::optional<ManagedGrillingRuntime> managed;
};

TEST_F(AutomaticPublication, AVerifiedDraftIsClaimedSentOnceAndSettled) {
  const sp::SpecDraftId id = automatic_draft();
  // Counted after drafting, so only what the run itself emits is compared.
  const std::size_t before = events.count();
  run(must_probe(id));

  const auto history = intents(id);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]->trigger,
            sp::SpecPublicationTrigger(trigger::Automatic{kAutomaticAuthority}));
  EXPECT_EQ(history[0]->state,
            sp::SpecPublicationIntentState(is::Published{github_issue(repository(), 7)}));
  // Exactly one dispatch means the claim reached the publisher once.
  ASSERT_EQ(publisher->dispatches().size(), 1u);
  // The pending claim is shown before the send, the settlement after it.
  const auto emitted = events.since(before);
  ASSERT_EQ(emitted.size(), 2u);

  // A second run of the same draft finds the intent and sends nothing.
  auto again = probe(id);
  // Whether the second probe is refused or taken, the dispatch and intent counts must stay at one.
  if (again && *again) run(std::move(**again));
  EXPECT_EQ(publisher->dispatches().size(), 1u);
  EXPECT_EQ(intents(id).size(), 1u);
}

// A worker lost after the claim may have sent the issue: the intent is settled in doubt at once,
// so the reconcile command takes it without waiting for a restart.
TEST_F(AutomaticPublication, ALostSendIsSettledInDoubtAtOnceAndCanBeReconciled) {
  const sp::SpecDraftId id = automatic_draft();
  // Throwing from the publish simulates the worker dying after the claim, so the runtime cannot
  // know whether an issue was made.
  publisher->on_publish([](sp::SpecPublicationDispatch) -> sp::CompletedSpecPublicationDispatch {
    throw std::runtime_error("the worker running gh died");
  });
  run(must_probe(id));

  const auto history = intents(id);
  ASSERT_EQ(history.size(), 1u);
  const base::Uuid intent = history[0]->id;
  EXPECT_EQ(history[0]->state, sp::SpecPublicationIntentState(is::Unknown{false}));

  // Scripting the publisher to find issue 7 lets reconciliation settle the in-doubt intent as
  // Reconciled with that issue.
  publisher->matches(std::vector<sp::PublishedIssue>{{issue_url(repository(), 7), 7}});
  auto reconciled = block_on(tasks, managed->reconcile_spec_publication_intent(intent));
  ASSERT_TRUE(reconciled);
  EXPECT_EQ(intents(id)[0]->state,
            sp::SpecPublicationIntentState(is::Reconciled{github_issue(repository(), 7)}));
}

TEST_F(AutomaticPublication, ASettleTheDocumentRefusesIsLogged) {
  const sp::SpecDraftId id = automatic_draft();
  // A completion the document cannot match to the claimed intent.
  publisher->on_publish([](sp::SpecPublicationDispatch d) {
    // A content hash that differs from the claim makes the document refuse the completion while
    // the issue itself looks valid.
    d.settlement.content_hash = std::string(64, '0');
    auto issue = github_issue(repository(), 7);
    return std::move(d).complete(std::move(issue));
  });
  std::vector<std::string> logged;
  std::mutex logged_mutex;
  // set_sink returns the previous sink, which is restored after the run; the mutex guards `logged`
  // in case lines arrive off the test thread.
  auto previous = base::log::set_sink([&](std::string_view line) {
    std::lock_guard lock(logged_mutex);
    logged.emplace_back(line);
  });
  run(must_probe(id));
  base::log::set_sink(std::move(previous));

  // The refused settlement leaves the claimed intent Pending instead of Published.
  EXPECT_EQ(intents(id)[0]->state, sp::SpecPublicationIntentState(is::Pending{}));
  const bool told = std::ranges::any_of(logged, [](const std::string& line) {
    return line.find("error: an automatic spec publication could not be settled") !=
           std::string::npos;
  });
  EXPECT_TRUE(told) << ::testing::PrintToString(logged);
}

TEST_F(AutomaticPublication, OnlyUntouchedOutcomeDraftsOfTheEnabledSettingAreProbed) {
  struct Case {
    std::string name;
    std::function<void(LocalGrillingRuntime&, const sp::SpecDraftId&)> change;
    std::optional<GrillingCommandError> error;  // none: no probe
  };
  const std::vector<Case> cases{
      {"setting off",
       [](LocalGrillingRuntime& r, const sp::SpecDraftId&) {
         // An empty setting turns automatic publication off; this case expects an empty probe, not
         // an error.
         ASSERT_TRUE(r.workspace_settings().set_spec_auto_publication({}));
       },
       std::nullopt},
      {"manual draft",
       [](LocalGrillingRuntime& r, const sp::SpecDraftId& id) {
         edit_document(r, [&](auto& document) {
           for (auto& d : document.drafts)
             if (d.id == id) d.trigger = sp::SpecDraftTrigger::kManual;
         });
       },
       kAutoStale},
      {"edited draft",
       [](LocalGrillingRuntime& r, const sp::SpecDraftId& id) {
         edit_document(r, [&](auto& document) {
           for (auto& d : document.drafts)
             if (d.id == id) d.edit_version = 2;
         });
       },
       kAutoStale},
  };
  for (const Case& c : cases) {
    // Re-enabling at the start of each case undoes the previous case, such as "setting off".
    enable(github_destination());
    const sp::SpecDraftId id = automatic_draft(c.name);
    with_runtime<bool>([&](LocalGrillingRuntime& r) {
      c.change(r, id);
      return true;
    });
    auto taken = probe(id);
    // Manual and edited drafts are refused with kAutoStale, while a disabled setting yields no
    // probe at all.
    if (c.error) {
      EXPECT_EQ(taken, std::unexpected(*c.error)) << c.name;
    } else {
      ASSERT_TRUE(taken) << c.name;
      EXPECT_FALSE(taken->has_value()) << c.name;
    }
  }
}

TEST_F(AutomaticPublication, AFailedVerificationRecordsItsBlockOrNothing) {
  // Same repository shape but another name and URL, which verification reports as
  // kRepositoryMismatch.
  config::GitHubRepositoryIdentity moved = repository("octo/moved");
  moved.url = "https://github.com/octo/moved";
  struct Case {
    std::string name;
    RepositoryAnswer repository;
    std::optional<std::string> login;
    std::optional<BlockedReason> reason;
  };
  const std::vector<Case> cases{
      {"moved to another owner", moved, std::string(kLogin), BlockedReason::kRepositoryMismatch},
      {"another account", repository(), "hubot", BlockedReason::kAccountMismatch},
      {"signed out", repository(), std::nullopt, BlockedReason::kGithubSignedOut},
      {"not a GitHub repository", std::unexpected(RepositoryResolutionError::kNotGitHubRepository),
       std::string(kLogin), BlockedReason::kRepositoryUnavailable},
      {"folder gone", std::unexpected(RepositoryResolutionError::kFolderUnavailable),
       std::string(kLogin), std::nullopt},
  };
  for (const Case& c : cases) {
    // Resolver and login scripting persist across cases, so each case sets both before drafting.
    resolver->answer(c.repository);
    publisher->login(c.login);
    const sp::SpecDraftId id = automatic_draft(c.name);
    run(must_probe(id));
    const auto recorded = block(id);
    EXPECT_EQ(recorded.has_value(), c.reason.has_value()) << c.name;
    if (recorded && c.reason) {
      EXPECT_EQ(recorded->reason, *c.reason) << c.name;
      EXPECT_EQ(recorded->authority_id, kAutomaticAuthority) << c.name;
      EXPECT_EQ(recorded->destination, github_destination()) << c.name;
    }
    // No verification failure claims an intent, so nothing reaches the publisher in any case.
    EXPECT_TRUE(intents(id).empty()) << c.name;
  }
  EXPECT_TRUE(publisher->dispatches().empty());
}

TEST_F(AutomaticPublication, ASettingsChangeAfterTheProbeEndsTheRunWithoutATrace) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"a settings attempt began and ended",
       [&] { static_cast<void>(authority->begin_attempt()); }},
      {"turned off",
       [&] {
         with_runtime<bool>([](LocalGrillingRuntime& r) {
           return r.workspace_settings().set_spec_auto_publication({}).has_value();
         });
       }},
      {"another destination chosen", [&] { enable(github_destination(repository("octo/other"))); }},
  };
  for (const Case& c : cases) {
    enable(github_destination());
    resolver->answer(repository());
    const sp::SpecDraftId id = automatic_draft(c.name);
    AutomaticSpecPublicationProbe taken = must_probe(id);
    // The change happens after the probe was taken, so the probe's epoch and destination are out
    // of date when it runs.
    c.change();
    // A failed verification too must leave no block.
    publisher->login("hubot");
    run(std::move(taken));
    // The login is restored for the next case and for later tests' expectations.
    publisher->login(std::string(kLogin));
    EXPECT_TRUE(intents(id).empty()) << c.name;
    EXPECT_FALSE(block(id)) << c.name;
  }
  EXPECT_TRUE(publisher->dispatches().empty());
}

TEST_F(AutomaticPublication, ALinearConnectionGoneBeforeTheProbeIsBlockedButOneGoneAfterIsNot) {
  // No connection with this id exists, so the run records kLinearConnectionUnavailable as a block.
  enable(linear_destination("conn-gone"));
  const sp::SpecDraftId gone = automatic_draft("gone before");
  run(must_probe(gone));
  ASSERT_TRUE(block(gone));
  EXPECT_EQ(block(gone)->reason, BlockedReason::kLinearConnectionUnavailable);

  const std::string connection = with_runtime<std::string>(
      [](LocalGrillingRuntime& r) { return add_linear_connection(r, "Linear"); });
  enable(linear_destination(connection));
  const sp::SpecDraftId removed = automatic_draft("removed after");
  AutomaticSpecPublicationProbe taken = must_probe(removed);
  // A live connection gives the probe its Linear descriptor; removing the connection afterwards
  // leaves the probe holding a descriptor for a connection that is gone.
  ASSERT_TRUE(taken.linear_descriptor);
  with_runtime<bool>([&](LocalGrillingRuntime& r) {
    return r.store_connections().registry().remove_connection(connection).has_value();
  });
  // The scripted probe answers Unavailable, as the custody does for a removed connection.
  run(std::move(taken));
  // A connection lost after the probe ends the run with neither a block nor an intent.
  EXPECT_FALSE(block(removed));
  EXPECT_TRUE(intents(removed).empty());
}

}  // namespace
}  // namespace tarnwick::session
