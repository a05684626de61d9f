/*
 * The scripted transport holds one queue of answers, consumed one per send in the order they were
 * added, and one log of requests. Both are guarded by a single mutex so the test can read them
 * after or during a run. publisher_over wires that transport into a publisher. dispatch() and
 * target() share kIntentId, kContentHash and marker(), so a search answer whose description holds
 * marker() matches the target built here. Answers must be queued before the publisher sends; any
 * send past the end of the queue fails the test and returns a transport error.
 */
#pragma once

// Shared pieces of the Linear publisher tests: a transport that answers from a script and keeps
// every request, the answers Linear gives, and dispatches and targets for one Linear destination.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../fixtures.h"
#include "spec_publication/linear/publisher.h"
#include "spec_publication/persistence/document.h"

namespace tarnwick::spec_publication::linear::test_support {

using namespace spec_publication::test_support;

// The token carries its "Bearer " prefix and is sent verbatim as the Authorization header. Its
// "lin_oauth_token" substring is what the log check searches for.
inline constexpr std::string_view kToken = "Bearer lin_oauth_token-1";
inline constexpr std::string_view kTeam = "team-1";
inline constexpr std::string_view kActor = "actor-1";

// What one send answers; a function for answers that depend on the request or that throw.
using ScriptedAnswer = std::function<std::expected<net::HttpResponse, net::HttpError>(
    const net::HttpRequest&)>;

class ScriptedTransport final : public LinearTransport {
 public:
  // The request is logged before the queue is consulted, so an unscripted request still shows up
  // in requests(). The lock is held while the answer runs, which serialises sends.
  std::expected<net::HttpResponse, net::HttpError> send(
      const net::HttpRequest& request) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (answers_.empty()) {
      ADD_FAILURE() << "a request beyond the script: " << request.body;
      return std::unexpected(net::HttpError::kTransport);
    }
    // The answer is moved out and popped before it is called, so an answer that throws is still
    // consumed and the exception leaves send with the queue already advanced.
    ScriptedAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer(request);
  }

  ScriptedTransport& then(ScriptedAnswer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  // status and body are captured by value, so the queued answer owns its text after the caller's
  // string is gone.
  ScriptedTransport& then_status(long status, std::string body) {
    return then([status, body](const net::HttpRequest&) {
      return net::HttpResponse{status, body};
    });
  }
  ScriptedTransport& then_ok(std::string body) { return then_status(200, std::move(body)); }
  ScriptedTransport& then_error(net::HttpError error) {
    return then([error](const net::HttpRequest&)
                    -> std::expected<net::HttpResponse, net::HttpError> {
      return std::unexpected(error);
    });
  }

  std::vector<net::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts answers never sent for. Zero after a run means the publisher asked for every scripted
  // answer.
  std::size_t unused() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  // Declared mutable because send overrides a const method yet must log and consume answers.
  mutable std::mutex mutex_;
  mutable std::deque<ScriptedAnswer> answers_;
  mutable std::vector<net::HttpRequest> requests_;
};

inline LinearSpecPublisher publisher_over(std::shared_ptr<ScriptedTransport> transport,
                                          std::string_view token = kToken) {
  auto publisher =
      LinearSpecPublisher::with_transport(LinearSpecCredential(std::string(token)), transport);
  EXPECT_TRUE(publisher.has_value());
  return std::move(*publisher);
}

// display_name is raw JSON text spliced into the answer, not a string value, so callers pass
// "null" or a quoted string. Example: authority_answer("actor-2") gives viewer actor-2 with the
// default name and team team-1.
inline std::string authority_answer(std::string_view actor = kActor, std::string_view team = kTeam,
                                    std::string_view display_name = "\"Ada Lovelace\"") {
  return R"({"data":{"viewer":{"id":")" + std::string(actor) + R"(","displayName":)" +
         std::string(display_name) + R"(},"team":{"id":")" + std::string(team) + R"("}}})";
}

inline config::SpecPublicationDestination linear_destination(
    std::string team = std::string(kTeam), std::string actor = std::string(kActor)) {
  return {config::LinearDestination{"linear-main", std::move(team),
                                    std::string(config::kLinearApiOrigin), std::move(actor)}};
}

inline const base::Uuid kIntentId = uuid("33333333-3333-4333-8333-333333333333");
inline const std::string kContentHash(64, 'c');

inline std::string marker() { return persistence::marker_for(kIntentId, kContentHash); }

// The default body mixes a quote, a non-ASCII letter, a tab, a slash and a backslash to test
// escaping. issue_body joins it with marker(). Braced initialisers evaluate left to right, so the
// settlement copies destination before the later std::move takes it.
inline records::SpecPublicationDispatch dispatch(
    config::SpecPublicationDestination destination = linear_destination(),
    std::string title = "Add retries",
    std::string body = "Retry the upload three times.\n\nQuote \"é\"\t/\\") {
  return records::SpecPublicationDispatch{{kContentHash, destination, kIntentId},
                                           std::move(title),
                                           records::issue_body(body, marker()),
                                           std::move(destination),
                                           kIntentId};
}

inline records::SpecPublicationReconciliationTarget target(
    config::SpecPublicationDestination destination = linear_destination()) {
  // Uses the same intent id, content hash, marker and destination as dispatch(), so a reconcile
  // looks for the issue a publish of dispatch() would create.
  return records::SpecPublicationReconciliationTarget{
      kIntentId,
      records::SpecDraftId{uuid("44444444-4444-4444-8444-444444444444")},
      revision(),
      kSourceHash,
      1,
      std::move(destination),
      records::spec_publication_trigger::Automatic{uuid("55555555-5555-4555-8555-555555555555")},
      kContentHash,
      marker()};
}

// A Linear issue link whose artifact passes the destination check.
inline std::string issue_url(std::string_view identifier) {
  // The last path segment is fixed while the identifier varies, so tests build mismatches by
  // changing only the identifier.
  return "https://linear.app/tarnwick-test/issue/" + std::string(identifier) + "/add-retries";
}

inline records::PublishedSpecArtifact linear_issue(std::string id, std::string identifier) {
  std::string url = issue_url(identifier);
  return records::published_spec_artifact::LinearIssue{std::move(id), std::move(identifier),
                                                        std::move(url)};
}

}  // namespace tarnwick::spec_publication::linear::test_support
