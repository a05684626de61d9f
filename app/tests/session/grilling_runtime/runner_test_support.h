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
#include <optional>
#include <sstream>
#include <string>

#include "config/secret_store.h"
#include "grilling/grilling.h"
#include "session/grilling_runtime/drive_runner.h"

namespace tarnwick::session::test_support {

// A write to a closed pipe must fail with EPIPE, as in the application.
inline const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

inline std::filesystem::path fakes_dir() {
  return std::filesystem::path(__FILE__).lexically_normal().parent_path().parent_path()
             .parent_path().parent_path().parent_path() /
         "tests" / "fakes";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-runner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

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
  return grilling::Grilling::new_with_id(
      grilling::GrillingId::make(), grilling::GrillingBrief{"Brief title", "Brief body", {}},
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

}  // namespace tarnwick::session::test_support
