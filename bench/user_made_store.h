#pragma once

// A local store of Grillings as users make them, made through the headless host with the fake
// claude: a Brief of a few paragraphs, three Questions with choices in the Open Pool, Answers,
// Resolved Understandings, and every other Grilling with an Outcome. A few Grillings are made
// that way, Drive by Drive; the rest of the store holds copies of them under fresh ids, which
// the host cannot tell from Grillings it made itself.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"
#include "headless_host.h"
#include "store/sqlite.h"

namespace tarnwick::bench {

// Grillings made through the host; the store's other Grillings copy them.
inline constexpr std::size_t kMadeGrillings = 6;

namespace user_made {

[[noreturn]] inline void fail(const std::string& what, std::string_view line) {
  std::fprintf(stderr, "making the store: %s: %.2000s\n", what.c_str(), std::string(line).c_str());
  std::abort();
}

// Text with no character JSON would escape, `bytes` long, made of sentences.
inline std::string prose(std::size_t bytes, std::size_t variant) {
  static const std::vector<std::string> sentences = {
      "The billing export runs every night and writes one file per customer account. ",
      "Finance reads those files into the ledger before the first shift starts. ",
      "Some accounts changed their currency last quarter and their totals no longer match. ",
      "Support asked whether a customer can request a corrected export on their own. ",
      "The export must keep working for the accounts that never changed anything. ",
      "Nobody is sure which downstream reports still read the old column order. ",
      "A rerun must never send the same invoice twice to the payment provider. ",
  };
  std::string out;
  for (std::size_t i = variant; out.size() < bytes; ++i) {
    out += sentences[i % sentences.size()];
  }
  out.resize(bytes);
  return out;
}

// A Brief of three paragraphs.
inline std::string brief(std::size_t variant) {
  return prose(200, variant) + "\\n\\n" + prose(170, variant + 2) + "\\n\\n" +
         prose(150, variant + 4);
}

inline std::string choice_question(const std::string& title, std::size_t variant, bool multiple) {
  std::string options = "[";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) options += ",";
    options += "\"Option " + std::to_string(i + 1) + ": " + prose(24, variant + i) + "\"";
  }
  options += "]";
  return R"("title":")" + title + R"(","body":")" + prose(120, variant) +
         R"(","routed_to":null,"answer_mode":"multiple_choice","selection_mode":")" +
         (multiple ? "multiple" : "single") + R"(","options":)" + options +
         R"(,"allow_custom_response":true)";
}

// A drafted spec of a few sections.
inline std::string spec_body() {
  std::string body;
  for (const char* section : {"Problem Statement", "Solution", "Implementation Decisions",
                              "Testing Decisions", "Out of Scope"}) {
    body += std::string("## ") + section + "\\n\\n" + prose(300, body.size()) + "\\n\\n";
  }
  return body;
}

// The presentation members a reply without a Question still carries.
inline constexpr std::string_view kNoPresentation =
    R"("answer_mode":"free_text","selection_mode":"single","options":[],"allow_custom_response":false)";

// A scenario whose Drive runs answer `drives`, a JSON array of Drive scenarios.
inline std::string claude_scenario(const std::string& drives) {
  return R"({"drives":)" + drives +
         R"(,"specs":[{"reply":{"title":"Rework the billing export","body":")" + spec_body() +
         R"("}}],)" + std::string(kSignedInAuth) + "}";
}

inline const base::json::Value* grilling_in(const base::json::Value& workspace,
                                            const std::string& id) {
  for (const auto& g : workspace.find("grillings")->as_array()) {
    if (g.find("id")->as_string() == id) return &g;
  }
  return nullptr;
}

// Reads workspace events until the Drive `drive_id` has succeeded; the workspace it shows.
inline base::json::Value await_drive(Host& host, const std::string& drive_id) {
  while (true) {
    const std::string line = host.until(R"({"event":"grilling-workspace-updated")");
    if (line.find(drive_id) == std::string::npos) continue;
    auto event = base::json::parse(line);
    if (!event) std::abort();
    const base::json::Value& workspace = *event->find("payload");
    for (const auto& g : workspace.find("grillings")->as_array()) {
      for (const auto& drive : g.find("drives")->as_array()) {
        if (drive.find("id")->as_string() != drive_id) continue;
        const std::string& status = drive.find("status")->as_string();
        if (status == "succeeded") return workspace;
        if (status == "failed") {
          fail("the Drive failed", base::json::to_compact(drive).value_or(line));
        }
      }
    }
  }
}

// Answers the open Question of thread `thread` by choosing its option `option`, with a sentence
// of comment; the Drive that Answer scheduled.
inline std::string answer(Host& host, const base::json::Value& workspace,
                          const std::string& grilling_id, std::size_t thread, std::size_t option,
                          std::size_t variant) {
  const base::json::Value& g = *grilling_in(workspace, grilling_id);
  const base::json::Value& t = g.find("threads")->as_array().at(thread);
  const base::json::Value& question = t.find("questions")->as_array().back();
  const base::json::Value& presentation = *question.find("presentation");
  // A single choice is one option or a text of one's own, never both.
  const bool multiple = presentation.find("selection_mode")->as_string() == "multiple";
  const std::string& option_id =
      presentation.find("options")->as_array().at(option).find("id")->as_string();
  const std::string reply = host.call(
      "submit_grilling_answer",
      R"({"request":{"storeConnectionId":")" + g.find("storeConnectionId")->as_string() +
          R"(","grillingId":")" + grilling_id + R"(","threadId":")" + t.find("id")->as_string() +
          R"(","turn":)" + std::to_string(question.find("turn")->as_unsigned()) + R"(,"body":")" +
          (multiple ? prose(80, variant) : std::string()) + R"(","selectedOptionIds":[")" +
          option_id + R"("]}})");
  auto parsed = base::json::parse(reply);
  if (!parsed || parsed->find("ok") == nullptr) fail("the Answer was refused", reply);
  return parsed->find("ok")->find("scheduledDriveId")->as_string();
}

inline std::string thread_id(const base::json::Value& workspace, const std::string& grilling_id,
                             std::size_t thread) {
  return grilling_in(workspace, grilling_id)
      ->find("threads")
      ->as_array()
      .at(thread)
      .find("id")
      ->as_string();
}

// The assessments a question Drive on thread `primary` owes: every other open thread whose
// current Question has no selected Answer, still open.
inline std::string still_open(const base::json::Value& workspace, const std::string& grilling_id,
                              std::size_t primary) {
  std::string out = "[";
  const auto& threads = grilling_in(workspace, grilling_id)->find("threads")->as_array();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const auto& t = threads[i];
    if (i == primary || t.find("state")->as_string() != "open" || t.find("superseded")->as_bool()) {
      continue;
    }
    const base::json::Value* current = nullptr;
    for (const auto& q : t.find("questions")->as_array()) {
      if (!q.find("superseded")->as_bool()) current = &q;
    }
    if (current == nullptr || !current->find("selectedAnswerId")->is_null()) continue;
    if (out.size() > 1) out += ",";
    out += R"({"kind":"still_open","thread_id":")" + t.find("id")->as_string() + R"(","turn":)" +
           std::to_string(current->find("turn")->as_unsigned()) +
           R"(,"understanding":"Still open."})";
  }
  return out + "]";
}

// Reads workspace events until the Grilling `grilling_id` shows its Outcome and the spec draft
// of that Outcome is ready.
inline void await_spec_draft(Host& host, const std::string& grilling_id) {
  while (true) {
    const std::string line = host.until(R"({"event":"grilling-workspace-updated")");
    auto event = base::json::parse(line);
    if (!event) std::abort();
    const base::json::Value* g = grilling_in(*event->find("payload"), grilling_id);
    if (g == nullptr || g->find("outcome")->is_null()) continue;
    for (const auto& draft : event->find("payload")->find("specDrafts")->as_array()) {
      if (draft.find("revision")->find("grillingId")->as_string() == grilling_id &&
          draft.find("state")->as_string() == "ready") {
        return;
      }
    }
  }
}

// The fake claude's scenario: its n-th Drive run uses the n-th reply, so the replies to come
// follow one placeholder for each Drive run its log already holds.
class Replies {
 public:
  Replies(std::filesystem::path scenario, std::filesystem::path log)
      : scenario_(std::move(scenario)), log_(std::move(log)) {}
  void next(const std::vector<std::string>& replies) const {
    std::string drives;
    for (std::size_t i = runs(); i > 0; --i) drives += "{},";
    for (const auto& reply : replies) drives += R"({"reply":)" + reply + "},";
    drives.pop_back();
    write_file(scenario_.string() + ".new", claude_scenario("[" + drives + "]"));
    std::filesystem::rename(scenario_.string() + ".new", scenario_);
  }

 private:
  std::size_t runs() const {
    std::ifstream log(log_);
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with(R"({"args": ["-p")") && line.find("--safe-mode") == std::string::npos) {
        ++count;
      }
    }
    return count;
  }
  std::filesystem::path scenario_;
  std::filesystem::path log_;
};

// One Grilling made Drive by Drive. An even `variant` ends with an Outcome; an odd one leaves
// its third Question open.
inline void make_one(Host& host, const Replies& replies, std::size_t variant) {
  replies.next({R"({"kind":"initial_questions","grilling_title":"Rework the billing export )" +
                std::to_string(variant) + R"(","questions":[{)" +
                choice_question("Which accounts are in scope", variant, false) + "},{" +
                choice_question("How corrections reach finance", variant + 1, true) + "},{" +
                choice_question("What a rerun may change", variant + 2, false) + "}]}"});
  const std::string begun =
      host.call("begin_grilling", R"({"request":{"title":"","brief":")" + brief(variant) +
                                      R"(","model":"sonnet","reasoningLevel":"high"}})");
  auto parsed = base::json::parse(begun);
  if (!parsed || parsed->find("ok") == nullptr) fail("the Grilling did not begin", begun);
  const base::json::Value& begun_ok = *parsed->find("ok");
  const std::string grilling_id = begun_ok.find("grilling")->find("id")->as_string();
  base::json::Value workspace =
      await_drive(host, begun_ok.find("initialDrive")->find("driveId")->as_string());

  const auto resolve = [&](std::size_t thread) {
    return R"({"kind":"question_drive","primary":{"kind":"resolved_understanding","thread_id":")" +
           thread_id(workspace, grilling_id, thread) +
           R"(","title":null,"body":"","routed_to":null,"resolved_understanding":")" +
           prose(90, variant + thread) + R"(",)" + std::string(kNoPresentation) +
           R"(},"related_question_assessments":)" + still_open(workspace, grilling_id, thread) +
           "}";
  };
  const auto answered = [&](std::size_t thread, std::size_t option, std::size_t text) {
    workspace = await_drive(host, answer(host, workspace, grilling_id, thread, option, text));
  };
  // The first thread is settled by its first Answer.
  replies.next({resolve(0)});
  answered(0, 1, variant);
  // The second asks again before it is settled.
  replies.next(
      {R"({"kind":"question_drive","primary":{"kind":"next_question","thread_id":")" +
       thread_id(workspace, grilling_id, 1) + R"(","title":null,)" +
       choice_question("", variant + 3, false).substr(std::string(R"("title":"",)").size()) +
       R"(},"related_question_assessments":)" + still_open(workspace, grilling_id, 1) + "}"});
  answered(1, 2, variant + 1);
  replies.next({resolve(1)});
  answered(1, 0, variant + 2);
  if (variant % 2 != 0) return;
  // Once every thread is settled the runtime asks for the Outcome on its own.
  replies.next({resolve(2), R"({"kind":"grilling_outcome","body":")" + prose(260, variant) +
                                "\\n\\n" + prose(160, variant + 3) + R"("})"});
  answered(2, 3, variant + 3);
  await_spec_draft(host, grilling_id);
}

}  // namespace user_made

// Fills the local store in `config_dir` with `count` Grillings as users make them. The host is
// started with `environment`, which names `config_dir` and the fake claude with its scenario
// file `scenario` and its log `log`; the configuration must already hold a claude Provider
// Connection.
inline void make_user_store(const std::string& host_program,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            const std::filesystem::path& config_dir,
                            const std::filesystem::path& scenario, const std::filesystem::path& log,
                            std::size_t count) {
  {
    // The host asks the fake whether its user is signed in as it starts.
    write_file(scenario, user_made::claude_scenario("[{}]"));
    Host host(host_program, environment);
    host.call("get_grilling_workspace");
    const user_made::Replies replies(scenario, log);
    for (std::size_t i = 0; i < kMadeGrillings; ++i) user_made::make_one(host, replies, i);
  }
  auto db = store::sqlite::Database::open(config_dir / "grillings.sqlite3").value();
  std::vector<std::pair<std::string, std::string>> made;
  {
    auto select = db.prepare("SELECT grilling_id, payload_json FROM quorvale_grillings").value();
    while (select.step().value()) {
      made.emplace_back(select.column_text(0).value(), select.column_text(1).value());
    }
  }
  if (made.size() != kMadeGrillings) std::abort();
  // Every id a Grilling holds is made afresh for each copy: its threads, Questions, Answers and
  // Drives as well as its own. An id every made Grilling holds names the store or the Provider
  // Connection and is kept.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const auto ids_in = [&](const std::string& payload) {
    std::set<std::string> ids;
    for (auto match = std::sregex_iterator(payload.begin(), payload.end(), uuid);
         match != std::sregex_iterator(); ++match) {
      ids.insert(match->str());
    }
    return ids;
  };
  std::set<std::string> shared = ids_in(made.front().second);
  for (const auto& [id, payload] : made) {
    const auto own = ids_in(payload);
    std::erase_if(shared, [&](const std::string& s) { return !own.contains(s); });
  }
  // `text` with its ids renamed through `fresh`, which gains a new id for each one it lacks.
  const auto renamed = [&](const std::string& text, std::map<std::string, std::string>& fresh) {
    std::string copy;
    std::size_t at = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), uuid);
         match != std::sregex_iterator(); ++match) {
      const std::string old_id = match->str();
      copy.append(text, at, static_cast<std::size_t>(match->position()) - at);
      at = static_cast<std::size_t>(match->position() + match->length());
      auto [entry, inserted] = fresh.try_emplace(old_id, old_id);
      if (inserted && !shared.contains(old_id)) entry->second = base::Uuid::new_v4().to_string();
      copy += entry->second;
    }
    copy.append(text, at);
    return copy;
  };
  const auto read_json = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = base::json::parse(text);
    if (!value) user_made::fail("unreadable " + path.string(), text);
    return std::move(*value);
  };
  // The copies keep what the host kept beside each made Grilling: its working-folder binding and
  // the spec draft of its Outcome.
  const auto roots_file = config_dir / "grilling-context-roots.json";
  const auto drafts_file = config_dir / "spec-publications" / "spec-publications.json";
  base::json::Value roots = read_json(roots_file);
  base::json::Value publications = read_json(drafts_file);
  const auto member = [](base::json::Value& object, std::string_view key) -> base::json::Value& {
    for (auto& m : object.as_object()) {
      if (m.key == key) return m.value;
    }
    user_made::fail("no member " + std::string(key), "");
  };
  auto& bindings = member(roots, "bindings").as_object();
  auto& drafts = member(publications, "drafts").as_array();
  const auto made_drafts = drafts;

  db.execute_batch("BEGIN").value();
  for (std::size_t i = made.size(); i < count; ++i) {
    const auto& [id, payload] = made[i % made.size()];
    std::map<std::string, std::string> fresh;
    db.execute("INSERT INTO quorvale_grillings (grilling_id, payload_json) VALUES (?1, ?2)",
               {fresh.try_emplace(id, base::Uuid::new_v4().to_string()).first->second,
                renamed(payload, fresh)})
        .value();
    if (const base::json::Value* folder = roots.find("bindings")->find(id)) {
      bindings.push_back(base::json::Member{fresh.at(id), *folder});
    }
    for (const auto& draft : made_drafts) {
      if (draft.find("revision")->find("grillingId")->as_string() != id) continue;
      drafts.push_back(
          base::json::parse(renamed(base::json::to_compact(draft).value(), fresh)).value());
    }
  }
  db.execute_batch("COMMIT").value();
  write_file(roots_file, base::json::to_compact(roots).value());
  write_file(drafts_file, base::json::to_compact(publications).value());
}

}  // namespace tarnwick::bench
