#pragma once

// The wire form every client of Linear's GraphQL API shares: the endpoint for an API base, the
// request body {"query":<document>,"variables":{...}}, the POST that carries it, and the reading
// of the answer's envelope into its data or its errors. What is asked, how it is sent (limits,
// redirects) and what a failure is called stay with each client.
//
// Stateless; callable from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "net/http.h"

namespace tarnwick::net::linear_graphql {

enum class EndpointError {
  // Not a URL.
  kInvalid,
  // A user name or password in it.
  kCredentials,
  // Neither https nor http to a loopback host.
  kInsecure,
};

// The GraphQL endpoint for an API base URL: every trailing "/" removed, then "/graphql" appended
// unless the text already ends with it. Only https, or http to localhost, 127.0.0.1 or [::1], and
// no user name or password (which is refused first, whatever the scheme). The endpoint is the
// caller's text but for the removed slashes.
[[nodiscard]] std::expected<std::string, EndpointError> endpoint(std::string_view api_base);

// {"query":<document>,"variables":{...}} in compact JSON, `write_variables` writing the
// variables' members (in ascending key order, by the callers' convention). Ids and texts travel
// only as variables, never inside the document. None when a text is not valid UTF-8.
template <class WriteVariables>
[[nodiscard]] std::optional<std::string> request_body(std::string_view document,
                                                      WriteVariables&& write_variables) {
  base::json::Writer writer(base::json::Style::kCompact);
  writer.begin_object();
  writer.key("query");
  writer.string(document);
  writer.key("variables");
  writer.begin_object();
  write_variables(writer);
  writer.end_object();
  writer.end_object();
  auto text = std::move(writer).finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A POST of `body` to `endpoint` with exactly two headers: Authorization (first, so a caller can
// wipe it after the send) and Content-Type: application/json.
[[nodiscard]] HttpRequest post(std::string endpoint, std::string authorization, std::string body);

enum class AnswerError {
  // Not a JSON object, a key given twice, "errors" not a list, or "data" not readable as the
  // operation's data.
  kUnreadable,
  // A non-empty "errors" list, whether or not "data" came with it.
  kErrors,
  // No "data", or null.
  kNoData,
};

// Whether `"errors": null` means no errors or makes the answer unreadable.
enum class NullErrors {
  kNone,
  kUnreadable,
};

// The envelope around an operation's data; keys it does not know are ignored, so that Linear may
// add "extensions" and the like. The entries of "errors" are never looked at, only counted; a
// missing "errors" means none.
template <class Data>
struct Envelope {
  std::optional<Data> data;
  base::json::Value errors;
};

template <class Data>
base::json::RecordTable<Envelope<Data>> json_table(base::json::Tag<Envelope<Data>>) {
  using R = Envelope<Data>;
  return base::json::record<R>(
             "GraphqlResponse", base::json::field("data", &R::data),
             base::json::field("errors", &R::errors).or_default(base::json::Value::Array{}))
      .without_array_form();
}

// An answer body as the operation's data, failures checked in the order of AnswerError.
template <class Data>
[[nodiscard]] std::expected<Data, AnswerError> read_answer(std::string_view body,
                                                           NullErrors null_errors) {
  auto answer = base::json::read_text<Envelope<Data>>(body);
  if (!answer) return std::unexpected(AnswerError::kUnreadable);
  const base::json::Value& errors = answer->errors;
  if (errors.is_null()) {
    if (null_errors == NullErrors::kUnreadable) return std::unexpected(AnswerError::kUnreadable);
  } else if (!errors.is_array()) {
    return std::unexpected(AnswerError::kUnreadable);
  } else if (!errors.as_array().empty()) {
    return std::unexpected(AnswerError::kErrors);
  }
  if (!answer->data) return std::unexpected(AnswerError::kNoData);
  return std::move(*answer->data);
}

}  // namespace tarnwick::net::linear_graphql
