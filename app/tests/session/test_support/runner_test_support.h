#pragma once

// Shared pieces of the runner tests: private folders, variables set for one test, the fake agent
// tools, and Grillings built through their own rules with a Drive started and ready to run.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "config/provider_connections.h"
#include "config/secret_store.h"
#include "grilling/grilling.h"
#include "session/runners/drive_runner.h"
#include "support/child_test_support.h"

namespace tarnwick::session::test_support {

// Private folders, files, variables set for one test and the fake tools, shared with the
// harness tests.
using ::tarnwick::test_support::fakes_dir;
using ::tarnwick::test_support::read_file;
using ::tarnwick::test_support::ScopedEnv;
using ::tarnwick::test_support::TempDir;
using ::tarnwick::test_support::write_file;

inline constexpr std::string_view kAuthor = "ada";

template <class T>
T must(grilling::GrillingResult<T> result) {
  if (!result) {
    std::fprintf(stderr, "fixture step failed: %s\n", grilling::describe(result.error()).c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline grilling::Grilling new_grilling(grilling::RuntimeSelection selection) {
  return grilling::Grilling::new_with_id(grilling::GrillingId::make(),
                                         grilling::GrillingBrief{"Brief title", "Brief body", {}},
                                         std::string(kAuthor), std::move(selection), "authority-a");
}

// The Initial Drive completed with free-text threads "Thread 1".. "Thread n".
inline grilling::Grilling grilling_with_threads(grilling::RuntimeSelection selection,
                                                std::size_t threads) {
  grilling::Grilling g = new_grilling(std::move(selection));
  std::vector<grilling::InitialQuestion> questions;
  for (std::size_t i = 1; i <= threads; ++i) {
    questions.push_back(grilling::InitialQuestion::make(
        "Thread " + std::to_string(i), "Question " + std::to_string(i), std::nullopt));
  }
  const grilling::DriveId initial = g.drives.front().id;
  must(g.start_drive(kAuthor, initial));
  must(g.complete_drive(kAuthor, initial, grilling::drive_result::InitialQuestions{questions}));
  return g;
}

inline grilling::QuestionTurnRef turn_of(const grilling::Grilling& g, std::size_t thread,
                                         std::uint32_t turn = 1) {
  return grilling::QuestionTurnRef{g.threads.at(thread).id, turn};
}

// An answer given on this machine; the first answer of a current question makes a Drive due.
inline grilling::SubmissionReceipt answer(grilling::Grilling& g,
                                          const grilling::QuestionTurnRef& turn,
                                          std::string body = "an answer",
                                          std::vector<grilling::FileAttachment> files = {}) {
  return must(g.append_answer_response_with_attachments(
      grilling::AnswerSubmissionId::make(), grilling::DriveId::make(), turn, "carol",
      grilling::AnswerResponse{std::move(body), {}}, std::move(files)));
}

// Starts the Drive and hands it over as a runner gets it.
inline DomainDriveRequest started(grilling::Grilling g, const grilling::DriveId& drive) {
  grilling::DriveSnapshot snapshot = must(g.start_drive(kAuthor, drive));
  return DomainDriveRequest{std::move(g), std::move(snapshot), harness::DriveCancellation{}, drive};
}

// The newest Drive of the Grilling.
inline grilling::DriveId newest_drive(const grilling::Grilling& g) { return g.drives.back().id; }

inline const grilling::DriveUsageReport kUnavailable = grilling::drive_usage_report::Unavailable{};

// Provider Connection `id` of `kind`, named by its id.
inline config::ProviderConnectionDescriptor descriptor(const char* id,
                                                       config::ProviderConnectionKind kind) {
  return config::ProviderConnectionDescriptor{*config::ProviderConnectionId::parse(id), id,
                                              std::string(config::harness_for(kind)), kind};
}

// The agent's reply that asks the next Question on thread `thread` of `g`.
inline nlohmann::json next_question(const grilling::Grilling& g, std::size_t thread) {
  return {{"kind", "next_question"},
          {"thread_id", g.threads[thread].id.to_string()},
          {"body", "And then?"}};
}

}  // namespace tarnwick::session::test_support
