// The runtime keeps the projection of every listed Grilling from snapshot to snapshot and reuses
// it while nothing it shows changed. Whoever changes a store file (this runtime, another
// connection of this process, another process) the next snapshot must be, byte for byte, the one
// a runtime that has never projected anything builds from the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "../test_support/session_test_support.h"
#include "contract/contract.h"
#include "grilling/stored_document.h"
#include "session/runtime/local_runtime.h"
#include "session/runtime/workspace.h"
#include "store/sqlite.h"
#include "store/sqlite_store.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Equal texts, or where they first differ: the byte offset and the text on each side of it.
::testing::AssertionResult same_text(std::string_view actual, std::string_view expected,
                                     std::string_view actual_name = "live",
                                     std::string_view expected_name = "from scratch") {
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::size_t at =
      static_cast<std::size_t>(std::ranges::mismatch(actual, expected).in1 - actual.begin());
  constexpr std::size_t kContext = 160;
  const std::size_t from = at > kContext ? at - kContext : 0;
  const auto around = [&](std::string_view text) {
    return std::string(text.substr(from, at - from)) + "<<HERE>>" +
           std::string(text.substr(at, kContext));
  };
  return ::testing::AssertionFailure()
         << "the texts differ from byte " << at << " (of " << actual.size() << " and "
         << expected.size() << " bytes)\n  " << actual_name << ": ..." << around(actual)
         << "...\n  " << expected_name << ": ..." << around(expected) << "...";
}

// Every row of a Grilling database, as a reader that has never seen the file finds it, in key
// order: (key, Grilling).
std::vector<std::pair<std::string, grilling::Grilling>> stored_rows(const fs::path& file) {
  std::vector<std::pair<std::string, grilling::Grilling>> rows;
  auto db = store::sqlite::Database::open(file);
  if (!db) {
    ADD_FAILURE() << file << ": " << db.error().message;
    return rows;
  }
  auto statement = db->prepare("SELECT grilling_id, payload_json FROM " +
                               std::string(store::kSqliteTable) + " ORDER BY grilling_id");
  if (!statement) {
    ADD_FAILURE() << file << ": " << statement.error().message;
    return rows;
  }
  while (statement->step().value_or(false)) {
    auto key = statement->column_text(0);
    auto payload = statement->column_text(1);
    if (!key || !payload) continue;
    auto g = grilling::read_stored_grilling(*payload);
    if (!g) {
      ADD_FAILURE() << "row " << *key << " cannot be read: " << g.error().message;
      continue;
    }
    rows.emplace_back(std::move(*key), std::move(*g));
  }
  return rows;
}

// The configuration folder without the Grilling databases: the copy's store connections name
// the original database files by their absolute paths.
void copy_configuration(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::status(from).permissions());
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.path().filename().string().find(".sqlite3") != std::string::npos) continue;
    const fs::path target = to / entry.path().lexically_relative(from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target);
    } else {
      continue;
    }
    fs::permissions(target, entry.status().permissions());
  }
}

// Edits a Grilling database the way another program would: with the system python3 and its own
// sqlite3 module (not a version-manager shim on PATH, which costs several times the write). The
// request names the database, an operation and its arguments.
constexpr std::string_view kAnotherProcess = R"py(import json, sqlite3, sys
r = json.load(open(sys.argv[1]))
TABLE = "quorvale_grillings"
def connect(path):
    return sqlite3.connect(path, timeout=5)
def payload(db, key):
    return db.execute("SELECT payload_json FROM " + TABLE + " WHERE grilling_id = ?",
                      (key,)).fetchone()[0]
db = connect(r["db"])
op = r["op"]
if op == "edit":
    doc = json.loads(payload(db, r["key"]))
    node = doc
    for step in r["path"][:-1]:
        node = node[step]
    node[r["path"][-1]] = r["value"]
    db.execute("UPDATE " + TABLE + " SET payload_json = ? WHERE grilling_id = ?",
               (json.dumps(doc), r["key"]))
elif op == "delete":
    db.execute("DELETE FROM " + TABLE + " WHERE grilling_id = ?", (r["key"],))
elif op == "copy":
    doc = json.loads(payload(connect(r["from"]), r["key"]))
    doc.update(r["set"])
    db.execute("INSERT OR REPLACE INTO " + TABLE + " (grilling_id, payload_json) VALUES (?, ?)",
               (doc["id"], json.dumps(doc)))
elif op == "overwrite":
    db.execute("UPDATE " + TABLE + " SET payload_json = ? WHERE grilling_id = ?",
               (payload(db, r["from_key"]), r["key"]))
else:
    sys.exit("unknown operation " + op)
db.commit()
)py";

// An open thread's current question, as the walk picks one to act on.
struct OpenQuestion {
  grilling::GrillingId grilling_id;
  grilling::QuestionThreadId thread_id;
  grilling::QuestionTurnRef turn;
  std::optional<std::string> routed_to;
  std::vector<grilling::AnswerSubmissionId> answers;
  std::optional<grilling::AnswerSubmissionId> selected;
};

bool is_open(const grilling::QuestionThread& thread) {
  return !thread.superseded &&
         std::holds_alternative<grilling::question_thread_state::Open>(thread.state);
}

const grilling::Question* current_question(const grilling::QuestionThread& thread) {
  const auto found = std::find_if(thread.questions.rbegin(), thread.questions.rend(),
                                  [](const grilling::Question& q) { return !q.superseded; });
  return found == thread.questions.rend() ? nullptr : &*found;
}

bool every_live_thread_resolved(const grilling::Grilling& g) {
  return std::ranges::none_of(g.threads, is_open);
}

// Ada's runtime over real SQLite files: "Local" (active at first) and "Team", both acting as
// ada, with one Provider Connection whose runner answers like an agent drawn by the walk.
class WorkspaceCacheTest : public ::testing::Test {
 protected:
  // A failure is reproduced by the random generator's seed alone: Grillings are picked in the order
  // they were made, threads, questions and Drives by position, never by their random ids.
  static constexpr unsigned kSeed = 20260611;
  // The walk opens with a few Grillings of Ada's to act on.
  static constexpr std::size_t kOpeningGrillings = 5;
  static constexpr int kSignedOutSteps = 3;

  WorkspaceCacheTest() {
    f.add_provider();
    team = f.add_store("Team");
    runtime = &f.load();
    local = f.store_id("Local");
    f.control->on_run = [this](DomainDriveRequest& request, const fs::path&,
                               const DriveProgressCallback&) { return agent(request); };
  }

  // --- Randomness -------------------------------------------------------------------------------

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  bool chance(int in, int of) { return static_cast<int>(below(static_cast<std::size_t>(of))) < in; }
  // A fresh word, so that every change shows in the text.
  std::string word() { return "w" + std::to_string(++words); }
  std::optional<std::string> route() {
    const std::optional<std::string> routes[] = {std::nullopt, "ada", "bob"};
    return routes[below(3)];
  }

  // What the agent returns for the Drive: valid results of every kind for its target, or a
  // failure. An Outcome Drive whose threads were reopened meanwhile fails, as its result would
  // no longer fit.
  DriveRunOutcome agent(const DomainDriveRequest& request) {
    namespace dr = grilling::drive_result;
    namespace qdp = grilling::question_drive_primary;
    const auto drive =
        std::ranges::find(request.grilling.drives, request.drive_id, &grilling::Drive::id);
    const bool outcome_unfit =
        drive != request.grilling.drives.end() &&
        std::holds_alternative<grilling::drive_target::Outcome>(drive->target) &&
        !every_live_thread_resolved(request.grilling);
    if (drive == request.grilling.drives.end() || outcome_unfit || chance(1, 6)) {
      return std::unexpected(
          DriveRunFailure{drive_runner_error::DriveFailedWithReason{"Stopped at " + word()}});
    }
    grilling::DriveResult result = dr::GrillingOutcome{"Outcome " + word()};
    if (std::holds_alternative<grilling::drive_target::Initial>(drive->target)) {
      std::vector<grilling::InitialQuestion> questions;
      for (std::size_t i = 0, n = 1 + below(2); i < n; ++i) {
        questions.push_back(
            grilling::InitialQuestion::make("Thread " + word(), "Question " + word(), route()));
      }
      if (chance(1, 3)) {
        result = dr::InitialQuestionsWithTitle{"Generated " + word(), std::move(questions)};
      } else {
        result = dr::InitialQuestions{std::move(questions)};
      }
    } else if (const auto* target = std::get_if<grilling::drive_target::Question>(&drive->target)) {
      const grilling::QuestionThreadId& thread = target->turn.thread_id;
      std::vector<grilling::RelatedQuestionAssessment> assessments;
      for (const auto& turn : request.snapshot.related_question_assessment_turns) {
        assessments.push_back(grilling::related_question_assessment::StillOpen{turn});
      }
      grilling::QuestionDrivePrimary primary = qdp::ResolvedUnderstanding{thread, "Got " + word()};
      // Mostly the thread is settled, so that Grillings reach their Outcome.
      switch (below(6)) {
        case 0:
          primary = qdp::NextQuestion{thread, "Follow-up " + word(), route(),
                                      grilling::question_presentation::FreeText{}};
          break;
        case 1:
          primary = qdp::SpawnQuestionThread{thread,
                                             "Spawned " + word(),
                                             "Spawned question " + word(),
                                             route(),
                                             grilling::question_presentation::FreeText{},
                                             "Settled " + word()};
          break;
        default:
          break;
      }
      result = dr::QuestionDrive{std::move(primary), std::move(assessments)};
    }
    return DriveRunSuccess{std::move(result), grilling::drive_usage_report::Unavailable{}};
  }

  // --- Where things are --------------------------------------------------------------------------

  std::string active() const {
    return runtime->workspace_settings().settings().active_store_connection_id.value_or("");
  }
  std::string other() const { return active() == local ? team : local; }
  fs::path file_of(const std::string& store_id) const {
    return store_id == team ? f.config_dir() / "Team.sqlite3"
                            : f.config_dir() / config::kLocalDatabaseFile;
  }
  std::string authority_of(const std::string& store_id) const {
    return runtime->connected().session().store_authority_id(store_id).value_or("");
  }

  // The Grillings the active store lists, in the order the walk made them. Only rows under
  // their own id: the runtime and the stores address a Grilling by that key, so a payload
  // copied under another key is listed but not acted on.
  std::vector<grilling::Grilling> listed() {
    const std::string authority = authority_of(active());
    std::unordered_map<std::string, grilling::Grilling> by_id;
    for (auto& [key, g] : stored_rows(file_of(active()))) {
      const bool authoritative =
          std::holds_alternative<grilling::store_copy_state::Authoritative>(g.copy_state) &&
          g.authoritative_store == authority;
      if (authoritative && key == g.id.to_string()) by_id.insert_or_assign(key, std::move(g));
    }
    std::vector<grilling::Grilling> out;
    for (const auto& id : known) {
      if (auto found = by_id.find(id.to_string()); found != by_id.end()) {
        out.push_back(std::move(found->second));
        by_id.erase(found);
      }
    }
    return out;
  }
  // The active store's row keys, in the order the walk made them.
  std::vector<std::string> keys() {
    std::vector<std::string> present;
    for (const auto& [key, g] : stored_rows(file_of(active()))) present.push_back(key);
    std::vector<std::string> out;
    for (const auto& id : known) {
      if (std::ranges::find(present, id.to_string()) != present.end())
        out.push_back(id.to_string());
    }
    return out;
  }
  // The Grilling stored under `key` in the active store.
  std::optional<grilling::Grilling> row(const std::string& key) {
    for (auto& [k, g] : stored_rows(file_of(active()))) {
      if (k == key) return std::move(g);
    }
    return std::nullopt;
  }
  template <class T>
  std::optional<T> pick(std::vector<T> from) {
    if (from.empty()) return std::nullopt;
    return std::move(from[below(from.size())]);
  }
  std::optional<grilling::Grilling> pick_listed(
      const std::function<bool(const grilling::Grilling&)>& wanted = {}) {
    std::vector<grilling::Grilling> all = listed();
    if (wanted) std::erase_if(all, [&](const grilling::Grilling& g) { return !wanted(g); });
    return pick(std::move(all));
  }
  // With `earliest_grilling`, among the questions of the earliest Grilling that has any.
  std::optional<OpenQuestion> pick_open_question(
      const std::function<bool(const OpenQuestion&)>& wanted = {}, bool earliest_grilling = false) {
    std::vector<OpenQuestion> all;
    for (const auto& g : listed()) {
      if (earliest_grilling && !all.empty()) break;
      if (g.lifecycle != grilling::GrillingLifecycle::kActive) continue;
      for (const auto& thread : g.threads) {
        const grilling::Question* q = current_question(thread);
        if (!is_open(thread) || q == nullptr) continue;
        OpenQuestion open{g.id, thread.id, q->turn, q->routed_to, {}, q->selected_answer};
        for (const auto& a : q->answers) open.answers.push_back(a.id);
        if (!wanted || wanted(open)) all.push_back(std::move(open));
      }
    }
    return pick(std::move(all));
  }
  static std::string named(const grilling::GrillingId& id) {
    return "Grilling " + id.to_string().substr(0, 8);
  }

  // --- Acting ------------------------------------------------------------------------------------

  // Runs a Drive the step started to its end and then, as the managed runtime's Drive chain
  // does, the Drives due after it (a few at most); the snapshot then holds no Drive of this
  // process that is Running.
  void run_to_end(std::optional<PreparedDrive> prepared) {
    for (int runs = 1; prepared; ++runs) {
      RunnerLease lease = runtime->grillings().prepare_and_lease(std::move(*prepared));
      const DriveRunOutcome outcome = lease.run([](std::string) {});
      auto finished = runtime->grillings().finish_lease(std::move(lease), outcome);
      ASSERT_TRUE(finished) << finished.error().code << ": " << finished.error().message;
      prepared.reset();
      if (runs < 4) prepared = runtime->grillings().prepare_background_drive();
    }
  }

  // A connection of this process other than the runtime's, to the active store's file, acting
  // as `actor`; opened when first needed and kept, as another window of the machine keeps one.
  store::SqliteStore& elsewhere(const std::string& actor) {
    auto& slot = connections[active() + "/" + actor];
    if (!slot) {
      auto opened = store::SqliteStore::open_with_actor_profile(
          file_of(active()), active(), config::StoreActorProfile::make(actor, actor, std::nullopt));
      if (!opened) {
        ADD_FAILURE() << store::describe(opened.error());
        std::abort();
      }
      slot = std::move(*opened);
    }
    return *slot;
  }

  void another_process(const nlohmann::json& request) {
    if (script.empty()) {
      script = f.dir().path() / "another_process.py";
      std::ofstream(script) << kAnotherProcess;
    }
    const fs::path file = f.dir().path() / "request.json";
    std::ofstream(file) << request.dump();
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << request.dump();
  }

  // The workspace of a runtime that has never projected anything, loaded from this
  // configuration and reading these database files. A second runtime cannot open the
  // configuration folder itself while the first holds it (the spec-publication document's lock
  // stops a second instance), so it loads a copy of the folder without the databases; the
  // copy's store connections name the original files by absolute path. Its first snapshot
  // starts with an empty projection cache, and its text is written by the record's codec. It is
  // given the live snapshot's `number`: a number counts a runtime's snapshots, it shows nothing.
  std::string from_scratch(std::uint64_t number) {
    const fs::path copy = f.dir().path() / "scratch";
    fs::remove_all(copy);
    copy_configuration(f.config_dir(), copy);
    std::string text;
    {
      auto fresh = LocalGrillingRuntime::load(copy, f.environment(), f.default_root());
      if (!fresh) {
        ADD_FAILURE() << "the fresh runtime did not load: " << fresh.error().code;
        return text;
      }
      auto record = fresh->workspace();
      record.sequence = number;
      auto written = contract::to_json(record);
      if (!written) {
        ADD_FAILURE() << "the fresh workspace cannot be written: " << written.error().message;
        return text;
      }
      text = std::move(*written);
      EXPECT_FALSE(fs::exists(copy / config::kLocalDatabaseFile))
          << "the fresh runtime must read the original database, not a new one";
    }
    fs::remove_all(copy);
    return text;
  }

  // The live snapshot's text: the spliced text must be the codec's text of the same record.
  std::string live_text(const WorkspaceSnapshot& live) {
    auto spliced = live.json();
    auto written = contract::to_json(live.record());
    if (!spliced || !written) {
      ADD_FAILURE() << "the live workspace cannot be written";
      return {};
    }
    EXPECT_TRUE(same_text(*spliced, *written, "spliced", "codec"));
    return std::move(*spliced);
  }

  RuntimeFixture f{/*real_sqlite=*/true};
  std::string local;
  std::string team;
  LocalGrillingRuntime* runtime = nullptr;
  std::mt19937 random{kSeed};
  int words = 0;
  int signed_out_steps = 0;
  // Every Grilling id the walk made or copied, in that order.
  std::vector<grilling::GrillingId> known;
  std::map<std::string, std::unique_ptr<store::SqliteStore>> connections;
  fs::path script;
};

// What one kind of change did, for the failure message; none when it found nothing to act on or
// was refused.
using Applied = std::optional<std::string>;

template <class T, class E>
Applied done(const std::expected<T, E>& result, std::string what) {
  if (!result) return std::nullopt;
  return what;
}

TEST_F(WorkspaceCacheTest, EveryStepEqualsAWorkspaceBuiltFromScratch) {
  using Op = std::function<Applied()>;
  struct Kind {
    const char* name;
    int weight;
    Op apply;
  };
  const std::vector<Kind> kinds = {
      // --- through the runtime ---
      {"begin a Grilling", 4,
       [&]() -> Applied {
         contract::BeginGrillingRequest request;
         request.brief = "Brief " + word();
         request.model = std::string(kModel);
         request.reasoning_level = std::string(chance(1, 3) ? kOtherLevel : kLevel);
         auto begun = runtime->grillings().begin_deferred(std::move(request));
         if (!begun) return std::nullopt;
         const auto id = *grilling::GrillingId::parse(begun->response.grilling.id);
         known.push_back(id);
         run_to_end(std::move(begun->prepared));
         return named(id);
       }},
      // Mostly a question of the earliest Grilling still asking, as one works through a
      // Grilling; otherwise one answered already, whose new Answer is kept beside the selected
      // one.
      {"answer a question", 6,
       [&]() -> Applied {
         std::optional<OpenQuestion> q;
         if (chance(1, 3)) q = pick_open_question([](const auto& q) { return !q.answers.empty(); });
         if (!q) q = pick_open_question({}, /*earliest_grilling=*/true);
         if (!q) return std::nullopt;
         auto answered = runtime->grillings().submit_answer_deferred({active(),
                                                                      q->grilling_id.uuid,
                                                                      q->thread_id.uuid,
                                                                      q->turn.turn,
                                                                      "Answer " + word(),
                                                                      std::nullopt,
                                                                      {}});
         if (!answered) return std::nullopt;
         run_to_end(std::move(answered->prepared));
         return named(q->grilling_id);
       }},
      // Its Drive waits, due, for a step that starts it in the background. The sign-out comes
      // with the step, before anything of it asked whether the runner is connected.
      {"answer while signed out", 2,
       [&]() -> Applied {
         auto q = pick_open_question();
         if (!q) return std::nullopt;
         f.control->connected = false;
         runtime->connected().session().begin_step();
         auto answered = runtime->grillings().submit_answer_deferred({active(),
                                                                      q->grilling_id.uuid,
                                                                      q->thread_id.uuid,
                                                                      q->turn.turn,
                                                                      "Answer " + word(),
                                                                      std::nullopt,
                                                                      {}});
         if (!answered) return std::nullopt;
         EXPECT_FALSE(answered->prepared) << "a Drive started while signed out";
         return named(q->grilling_id);
       }},
      // Preferably an answer that is not its question's selected one.
      {"select an answer", 3,
       [&]() -> Applied {
         std::vector<std::pair<grilling::GrillingId, grilling::AnswerSubmissionId>> others;
         std::vector<std::pair<grilling::GrillingId, grilling::AnswerSubmissionId>> selected;
         for (const auto& g : listed()) {
           for (const auto& thread : g.threads) {
             for (const auto& question : thread.questions) {
               for (const auto& a : question.answers) {
                 (a.id == question.selected_answer ? selected : others).emplace_back(g.id, a.id);
               }
             }
           }
         }
         auto target = pick(others.empty() ? selected : others);
         if (!target) return std::nullopt;
         return done(runtime->grillings().select_answer(
                         {active(), target->first.uuid, target->second.uuid}),
                     named(target->first));
       }},
      {"claim a thread", 2,
       [&]() -> Applied {
         auto q = pick_open_question([](const OpenQuestion& q) { return !q.routed_to; });
         if (!q) return std::nullopt;
         return done(
             runtime->grillings().claim_thread({active(), q->grilling_id.uuid, q->thread_id.uuid}),
             named(q->grilling_id));
       }},
      // In a Grilling that reached its Outcome: not done after all.
      {"reopen a resolved thread", 3,
       [&]() -> Applied {
         std::vector<std::pair<grilling::GrillingId, grilling::QuestionThreadId>> resolved;
         for (const auto& g : listed()) {
           if (!g.outcome) continue;
           for (const auto& thread : g.threads) {
             if (!thread.superseded && !is_open(thread)) resolved.emplace_back(g.id, thread.id);
           }
         }
         auto target = pick(resolved);
         if (!target) return std::nullopt;
         return done(runtime->grillings().reopen_thread(
                         {active(), target->first.uuid, target->second.uuid}),
                     named(target->first));
       }},
      {"drive a question again", 2,
       [&]() -> Applied {
         auto q = pick_open_question([](const OpenQuestion& q) { return q.selected.has_value(); });
         if (!q) return std::nullopt;
         auto again = runtime->grillings().drive_again_deferred(
             {active(), q->grilling_id.uuid, q->thread_id.uuid, q->turn.turn});
         if (!again) return std::nullopt;
         run_to_end(std::move(again->prepared));
         return named(q->grilling_id);
       }},
      {"redrive the Outcome", 4,
       [&]() -> Applied {
         auto g = pick_listed([](const grilling::Grilling& g) {
           return g.outcome || (!g.threads.empty() && every_live_thread_resolved(g));
         });
         if (!g) return std::nullopt;
         std::optional<std::string> guidance;
         if (chance(1, 2)) guidance = "Shorter " + word();
         auto redriven =
             runtime->grillings().redrive_outcome_deferred({active(), g->id.uuid, guidance});
         if (!redriven) return std::nullopt;
         run_to_end(std::move(redriven->prepared));
         return named(g->id);
       }},
      {"retry a failed Drive", 3,
       [&]() -> Applied {
         std::vector<std::pair<grilling::GrillingId, grilling::DriveId>> failed;
         for (const auto& g : listed()) {
           for (const auto& d : g.drives) {
             if (!d.superseded &&
                 std::holds_alternative<grilling::drive_status::Failed>(d.status)) {
               failed.emplace_back(g.id, d.id);
             }
           }
         }
         auto target = pick(failed);
         if (!target) return std::nullopt;
         auto retried = runtime->grillings().retry_drive_deferred(
             {active(), target->first.uuid, target->second.uuid});
         if (!retried) return std::nullopt;
         run_to_end(std::move(retried->prepared));
         return named(target->first);
       }},
      {"change a Grilling's runtime selection", 2,
       [&]() -> Applied {
         auto g = pick_listed();
         if (!g) return std::nullopt;
         const auto& s = g->runtime_selection;
         const std::string level(s.reasoning_level == kLevel ? kOtherLevel : kLevel);
         return done(runtime->grillings().update_runtime(
                         {active(),
                          g->id.uuid,
                          {s.harness, s.provider, s.provider_connection, s.model, level}}),
                     named(g->id) + " to " + level);
       }},
      {"start a background Drive", 3,
       [&]() -> Applied {
         auto prepared = runtime->grillings().prepare_background_drive();
         if (!prepared) return std::nullopt;
         const std::string what = named(prepared->execution.grilling_id);
         run_to_end(std::move(prepared));
         return what;
       }},
      {"pin or unpin", 2,
       [&]() -> Applied {
         auto g = pick_listed();
         if (!g) return std::nullopt;
         const auto& pins = runtime->workspace_settings().settings().pinned_grilling_ids;
         if (std::ranges::find(pins, g->id) != pins.end()) {
           return done(runtime->grillings().unpin_grilling({{active(), g->id.uuid}}),
                       "unpin " + named(g->id));
         }
         return done(runtime->grillings().pin_grilling({{active(), g->id.uuid}}),
                     "pin " + named(g->id));
       }},
      {"archive or restore", 3,
       [&]() -> Applied {
         auto g = pick_listed();
         if (!g) return std::nullopt;
         if (g->lifecycle == grilling::GrillingLifecycle::kActive) {
           return done(runtime->grillings().archive_grilling({{active(), g->id.uuid}}),
                       "archive " + named(g->id));
         }
         return done(runtime->grillings().restore_grilling({{active(), g->id.uuid}}),
                     "restore " + named(g->id));
       }},
      {"delete", 1,
       [&]() -> Applied {
         auto g = pick_listed();
         if (!g) return std::nullopt;
         return done(runtime->grillings().delete_grilling({{active(), g->id.uuid}}), named(g->id));
       }},
      {"move a Grilling to the other store", 2,
       [&]() -> Applied {
         auto g = pick_listed();
         if (!g) return std::nullopt;
         return done(runtime->grillings().migrate({active(), other(), g->id.uuid, "ada"}),
                     named(g->id));
       }},
      {"switch the active store", 2,
       [&]() -> Applied {
         const std::string to = other();
         return done(runtime->store_connections().select_active_store({to}),
                     to == team ? "to Team" : "to Local");
       }},
      {"rebuild the runtime", 2,
       [&]() -> Applied { return done(runtime->rebuild(), "stores reopened"); }},
      {"rename the local actor", 1,
       [&]() -> Applied {
         return done(runtime->store_connections().update_local_actor_profile(
                         {local, "Ada " + word(), std::nullopt}),
                     "display name changed");
       }},
      // Signed out for this step and the next few: the Drives those steps make wait.
      {"the Provider Connection drops", 2,
       [&]() -> Applied {
         f.control->connected = false;
         signed_out_steps = kSignedOutSteps;
         return "signed out";
       }},
      // Until the next step, which finds the runner compatible again.
      {"the runtime becomes incompatible for a step", 1,
       [&]() -> Applied {
         f.control->compatible = false;
         return "incompatible";
       }},
      {"nothing changes", 1, [&]() -> Applied { return "refresh"; }},

      // --- another connection of this process, to the active store's file ---
      {"Bob's connection begins a Grilling", 2,
       [&]() -> Applied {
         auto created = elsewhere("bob").create_grilling(store::CreateGrilling::make(
             grilling::GrillingBrief{"Bob's " + word(), "Bob's brief " + word(), {}},
             f.selection()));
         if (!created) return std::nullopt;
         known.push_back(created->id);
         return named(created->id);
       }},
      {"Bob's connection answers", 2,
       [&]() -> Applied {
         auto q = pick_open_question();
         if (!q) return std::nullopt;
         return done(elsewhere("bob").submit_answer(q->grilling_id, q->turn, "Bob: " + word()),
                     named(q->grilling_id));
       }},
      {"Bob's connection claims a thread", 3,
       [&]() -> Applied {
         auto q = pick_open_question([](const OpenQuestion& q) { return !q.routed_to; });
         if (!q) return std::nullopt;
         return done(elsewhere("bob").claim_thread(q->grilling_id, q->thread_id),
                     named(q->grilling_id));
       }},
      {"Ada's other connection archives, restores or reselects", 2,
       [&]() -> Applied {
         auto g = pick_listed();
         if (!g) return std::nullopt;
         store::SqliteStore& ada = elsewhere("ada");
         if (chance(1, 2)) {
           grilling::RuntimeSelection s = g->runtime_selection;
           s.reasoning_level = s.reasoning_level == kLevel ? kOtherLevel : kLevel;
           return done(ada.update_runtime_selection(g->id, s), "reselect " + named(g->id));
         }
         if (g->lifecycle == grilling::GrillingLifecycle::kActive) {
           return done(ada.archive_grilling(g->id), "archive " + named(g->id));
         }
         return done(ada.restore_grilling(g->id), "restore " + named(g->id));
       }},

      // --- another process writing the active store's file ---
      {"another process edits a stored Grilling", 4,
       [&]() -> Applied {
         auto key = pick(keys());
         if (!key) return std::nullopt;
         const std::optional<grilling::Grilling> g = row(*key);
         if (!g) return std::nullopt;
         using nlohmann::json;
         std::vector<std::pair<json, json>> edits = {
             {json::array({"brief", "title"}), "Retitled " + word()},
             {json::array({"brief", "body"}), "Rewritten " + word()},
             {json::array({"generated_title"}), "Renamed " + word()},
             {json::array({"lifecycle"}),
              g->lifecycle == grilling::GrillingLifecycle::kActive ? "archived" : "active"},
             {json::array({"author"}), g->author == "ada" ? "bob" : "ada"},
         };
         if (!g->threads.empty()) {
           const std::size_t t = below(g->threads.size());
           const auto r = route();
           edits.push_back({json::array({"threads", t, "title"}), "Thread " + word()});
           edits.push_back(
               {json::array({"threads", t, "questions", -1, "body"}), "Reworded " + word()});
           edits.push_back({json::array({"threads", t, "questions", -1, "routed_to"}),
                            r ? json(*r) : json(nullptr)});
         }
         const auto& [path, value] = edits[below(edits.size())];
         another_process({{"op", "edit"},
                          {"db", file_of(active()).string()},
                          {"key", *key},
                          {"path", path},
                          {"value", value}});
         return "row " + key->substr(0, 8) + " " + path.dump() + " = " + value.dump();
       }},
      {"another process deletes a row", 1,
       [&]() -> Applied {
         auto key = pick(keys());
         if (!key) return std::nullopt;
         another_process({{"op", "delete"}, {"db", file_of(active()).string()}, {"key", *key}});
         return "row " + key->substr(0, 8);
       }},
      {"another process copies a row", 2,
       [&]() -> Applied {
         auto key = pick(keys());
         if (!key) return std::nullopt;
         // Under a new id in the same file, or as a twin with the same id that the other store
         // holds as its own.
         if (chance(1, 2)) {
           const grilling::GrillingId copy = fixed_id(static_cast<int>(known.size()) + 1000);
           known.push_back(copy);
           another_process({{"op", "copy"},
                            {"from", file_of(active()).string()},
                            {"db", file_of(active()).string()},
                            {"key", *key},
                            {"set", {{"id", copy.to_string()}}}});
           return "row " + key->substr(0, 8) + " as " + named(copy);
         }
         another_process(
             {{"op", "copy"},
              {"from", file_of(active()).string()},
              {"db", file_of(other()).string()},
              {"key", *key},
              {"set",
               {{"authoritative_store", authority_of(other())}, {"copy_state", "Authoritative"}}}});
         return "row " + key->substr(0, 8) + " into the other store";
       }},
      {"another process writes one row's payload over another's", 2,
       [&]() -> Applied {
         auto from = pick(keys());
         auto to = pick(keys());
         if (!from || !to || *from == *to) return std::nullopt;
         another_process({{"op", "overwrite"},
                          {"db", file_of(active()).string()},
                          {"from_key", *from},
                          {"key", *to}});
         return "row " + from->substr(0, 8) + " over row " + to->substr(0, 8);
       }},
  };

  // The steps are dealt like cards, each kind `weight` times in an order the random generator
  // shuffles, so that every kind gets its turns. A kind that finds nothing to act on, or is
  // refused, is owed its turn: it is tried first at the next steps until it acts, and meanwhile
  // gives way to kinds drawn by weight.
  std::vector<int> weights;
  std::vector<std::size_t> deck(kOpeningGrillings, 0);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    weights.push_back(kinds[i].weight);
    deck.insert(deck.end(), static_cast<std::size_t>(kinds[i].weight), i);
  }
  std::shuffle(deck.begin() + kOpeningGrillings, deck.end(), random);
  std::discrete_distribution<std::size_t> choose(weights.begin(), weights.end());
  std::map<std::string, int> applied;
  std::vector<std::size_t> owed;

  for (std::size_t step = 0; step < deck.size(); ++step) {
    // Each step is one locked step of the managed runtime: the sign-in answers it remembers
    // start afresh.
    f.control->connected = signed_out_steps == 0;
    if (signed_out_steps > 0) --signed_out_steps;
    f.control->compatible = true;
    runtime->connected().session().begin_step();
    const Kind* kind = nullptr;
    Applied what;
    if (std::ranges::find(owed, deck[step]) == owed.end()) owed.push_back(deck[step]);
    for (auto turn = owed.begin(); turn != owed.end() && !what;) {
      kind = &kinds[*turn];
      what = kind->apply();
      turn = what ? owed.erase(turn) : turn + 1;
    }
    for (int attempt = 0; attempt < 10 && !what; ++attempt) {
      kind = &kinds[choose(random)];
      what = kind->apply();
    }
    if (what) ++applied[kind->name];
    const std::string label = "step " + std::to_string(step) + ", " + kind->name + " (" +
                              what.value_or("nothing done") + ")";
    if (HasFailure()) {
      ADD_FAILURE() << "the failure above happened at " << label;
      break;
    }
    SCOPED_TRACE(label);

    runtime->connected().session().begin_step();
    const WorkspaceSnapshot live = runtime->workspace_snapshot();
    // A runtime waiting for recovery shows what a fresh runtime cannot know; the walk must not
    // get there, nor reach a state the store cannot list.
    ASSERT_TRUE(runtime->grillings().recovery().pending.empty() &&
                runtime->grillings().recovery().failures.empty());
    ASSERT_TRUE(live.rest.store_failures.empty())
        << live.rest.store_failures.front().store_connection_id << ": "
        << live.rest.store_failures.front().message;
    const std::string text = live_text(live);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(same_text(text, from_scratch(live.rest.sequence)));
  }

  // A walk that never got to some kind of change proves nothing about it.
  std::string counts;
  for (const auto& kind : kinds) {
    counts += std::string("\n  ") + kind.name + ": " + std::to_string(applied[kind.name]);
  }
  for (const auto& kind : kinds) {
    EXPECT_GT(applied[kind.name], 0) << kind.name << " never happened; every kind:" << counts;
  }
}

// After one Answer to one of 20 Grillings, the snapshot reuses the very projections of the 19
// others and projects the answered one anew.
TEST_F(WorkspaceCacheTest, OneAnswerReprojectsOnlyTheAnsweredGrilling) {
  store::GrillingStore& home =
      runtime->connected().session().store_at(*runtime->connected().session().position_of(local));
  for (int i = 1; i <= 20; ++i)
    create(home, i, {{"Scope " + std::to_string(i), std::nullopt}}, f.selection());
  // The Answer's Drive waits for the connection, so the Answer is the one change.
  f.control->connected = false;
  const auto by_id = [](const WorkspaceSnapshot& s) {
    std::map<std::string, SharedProjection> out;
    for (const auto& p : s.grillings) out.emplace(p->record.id, p);
    return out;
  };

  runtime->connected().session().begin_step();
  const auto before = by_id(runtime->workspace_snapshot());
  ASSERT_EQ(before.size(), 20u);

  const grilling::Grilling target = *must(home.get_grilling(fixed_id(7)));
  const grilling::Question& question = target.threads.front().questions.front();
  runtime->connected().session().begin_step();
  auto answered = runtime->grillings().submit_answer_deferred({local,
                                                               target.id.uuid,
                                                               question.turn.thread_id.uuid,
                                                               question.turn.turn,
                                                               "Only the API",
                                                               std::nullopt,
                                                               {}});
  ASSERT_TRUE(answered) << answered.error().code;
  ASSERT_FALSE(answered->prepared);

  runtime->connected().session().begin_step();
  const WorkspaceSnapshot snapshot = runtime->workspace_snapshot();
  const auto after = by_id(snapshot);
  ASSERT_EQ(after.size(), 20u);
  for (const auto& [id, projection] : after) {
    ASSERT_TRUE(before.contains(id)) << id;
    if (id == target.id.to_string()) {
      EXPECT_NE(projection.get(), before.at(id).get()) << "the answered Grilling was reused";
      EXPECT_EQ(projection->record.threads.front().questions.front().answers.size(), 1u);
    } else {
      EXPECT_EQ(projection.get(), before.at(id).get()) << id << " was projected again";
    }
  }
  EXPECT_TRUE(same_text(live_text(snapshot), from_scratch(snapshot.rest.sequence)));
}

}  // namespace
}  // namespace tarnwick::session
