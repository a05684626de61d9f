/*
 * Builds the fixed `gh` argument lists for each GitHub call, reads the output of the revalidating
 * GET and of the sign-in status query, and finds and runs the `gh` program. Every builder starts
 * from with_host and ends by filling env_remove from sanitized_environment_names, so the host
 * always comes from an explicit --hostname argument. A GhCommand goes to SystemGhRunner::run,
 * which hands it to run_bounded_child and maps the child's outcome onto GhError.
 * read_included_answer and GhAuthState::from_status_json then interpret the resulting GhOutput,
 * and nothing is kept between calls.
 */
#include "gh/gh_runner.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/bounded_child.h"
#include "base/home_folder.h"
#include "base/json.h"
#include "base/unicode.h"

namespace tarnwick::gh {

namespace json = base::json;

namespace {

// Copies the leading arguments and appends the host as its own argument, e.g. {"auth", "status"}
// and "example.host" give "auth", "status", "--hostname", "example.host".
std::vector<std::string> with_host(std::initializer_list<std::string_view> head,
                                   std::string_view host) {
  std::vector<std::string> args(head.begin(), head.end());
  args.emplace_back("--hostname");
  args.emplace_back(host);
  return args;
}

// Shared tail of both api_json overloads: a serialization error or a body over kGhMaxRequestBody
// bytes is InvalidData before any argument is built, e.g. 1,048,576 bytes pass and 1,048,577 fail.
std::expected<GhCommand, GhError> api_json_from_text(std::expected<std::string, json::Error> body,
                                                     std::string_view host, std::string_view method,
                                                     std::string_view path) {
  if (!body || body->size() > kGhMaxRequestBody) return std::unexpected(GhError::kInvalidData);
  GhCommand command;
  command.args = with_host({"api"}, host);
  // The arguments come out as api --hostname HOST --method METHOD PATH --input -, where "-" makes
  // `gh` read the request body from standard input.
  for (std::string_view arg : {std::string_view("--method"), method, path,
                               std::string_view("--input"), std::string_view("-")}) {
    command.args.emplace_back(arg);
  }
  command.env_remove = sanitized_environment_names();
  // Setting stdin is also what makes run open a pipe for the child's standard input instead of the
  // null device.
  command.stdin = std::move(*body);
  return command;
}

}  // namespace

std::vector<std::string> sanitized_environment_names() {
  // Nine names in all: the four token variables, then five that choose host, configuration,
  // prompting or debug output.
  std::vector<std::string> names(kGithubTokenVariables.begin(), kGithubTokenVariables.end());
  names.insert(names.end(), {"GH_HOST", "GH_CONFIG_DIR", "GH_PROMPT_DISABLED", "GH_DEBUG", "DEBUG"});
  return names;
}

GhCommand GhCommand::api_get(std::string_view host, std::string_view path) {
  GhCommand command;
  command.args = with_host({"api"}, host);
  // A plain GET carries no method flag and no standard input: "api --hostname HOST PATH".
  command.args.emplace_back(path);
  command.env_remove = sanitized_environment_names();
  return command;
}

GhCommand GhCommand::api_delete(std::string_view host, std::string_view path) {
  GhCommand command;
  command.args = with_host({"api"}, host);
  // The method and path follow the host: "api --hostname HOST --method DELETE PATH".
  for (std::string_view arg : {std::string_view("--method"), std::string_view("DELETE"), path}) {
    command.args.emplace_back(arg);
  }
  command.env_remove = sanitized_environment_names();
  return command;
}

std::expected<GhCommand, GhError> GhCommand::api_json(std::string_view host,
                                                      std::string_view method,
                                                      std::string_view path,
                                                      const nlohmann::ordered_json& body) {
  // Both overloads serialize with the same compact writer and differ only in the body's JSON type;
  // the error and size checks happen in api_json_from_text.
  json::Writer writer(json::Style::kCompact);
  json::write_value(writer, body);
  return api_json_from_text(std::move(writer).finish(), host, method, path);
}

std::expected<GhCommand, GhError> GhCommand::api_json(std::string_view host,
                                                      std::string_view method,
                                                      std::string_view path,
                                                      const json::Value& body) {
  json::Writer writer(json::Style::kCompact);
  json::write_value(writer, body);
  return api_json_from_text(std::move(writer).finish(), host, method, path);
}

std::expected<GhCommand, GhError> GhCommand::api_get_revalidated(
    std::string_view host, std::string_view path, std::optional<std::string_view> entity_tag) {
  GhCommand command;
  command.args = with_host({"api"}, host);
  // --include makes `gh` print the status line and headers before the body, which
  // read_included_answer depends on.
  command.args.emplace_back("--include");
  if (entity_tag) {
    // An empty tag, or one holding any byte outside 0x20–0x7E, such as CR, LF, tab or a non-ASCII
    // byte, fails the whole build; a missing tag just omits the header.
    const bool visible = !entity_tag->empty() && std::ranges::all_of(*entity_tag, [](char c) {
      return c >= 0x20 && c <= 0x7E;
    });
    if (!visible) return std::unexpected(GhError::kInvalidData);
    command.args.emplace_back("--header");
    command.args.push_back("If-None-Match: " + std::string(*entity_tag));
  }
  // The path goes last, after any --header pair.
  command.args.emplace_back(path);
  command.env_remove = sanitized_environment_names();
  return command;
}

namespace {

// One line of the head, without its line break (`gh` ends the status line with LF and each
// header with CR LF); none when the text has no further line break.
std::optional<std::string_view> next_head_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Only A–Z are folded, so "ETag", "etag" and "ETAG" all match "etag", while every other byte must
// match exactly.
bool same_ascii_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Only spaces and tabs are stripped, from both ends.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Reads in order: the status line, then header lines up to the first empty line, then the rest as
// the body. Only the ETag header is kept, and the exit status is weighed only after the head has
// parsed.
std::expected<GhHttpAnswer, GhError> read_included_answer(const GhOutput& output) {
  std::string_view rest = output.stdout;
  const auto status_line = next_head_line(rest);
  // "HTTP/2.0 200 OK": the protocol, the code, the reason.
  if (!status_line || !status_line->starts_with("HTTP/")) {
    // With no status line, the run's own result decides: a failed `gh` that printed no head is
    // Unsuccessful, and a successful run with other output is InvalidData.
    if (!output.success) return std::unexpected(GhError::kUnsuccessful);
    return std::unexpected(GhError::kInvalidData);
  }
  // The code is the three characters right after the first space, e.g. "HTTP/2.0 304 Not Modified"
  // gives "304", and status becomes 3*100 + 0*10 + 4 = 304.
  const std::size_t space = status_line->find(' ');
  const std::string_view code =
      space == std::string_view::npos ? std::string_view() : status_line->substr(space + 1, 3);
  if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(GhError::kInvalidData);
  }
  GhHttpAnswer answer;
  answer.status =
      static_cast<std::uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
  for (;;) {
    const auto line = next_head_line(rest);
    if (!line) {
      // A 304 has no body, and `gh` may end its output without the empty line.
      if (answer.not_modified() && trim_spaces(rest).empty()) break;
      return std::unexpected(GhError::kInvalidData);
    }
    // The first empty line ends the head, and what is left in rest is the body.
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    // A head line without a colon rejects the whole answer.
    if (colon == std::string_view::npos) return std::unexpected(GhError::kInvalidData);
    if (same_ascii_letters(line->substr(0, colon), "etag")) {
      // A later ETag header replaces an earlier one.
      answer.entity_tag = std::string(trim_spaces(line->substr(colon + 1)));
    }
  }
  if (answer.not_modified()) {
    // `gh` treats every status from 300 on as a failure; only its own words make it a 304.
    if (output.success || output.stderr.find("HTTP 304") == std::string::npos) {
      return std::unexpected(GhError::kInvalidData);
    }
    return answer;
  }
  // Every other status needs a successful run and then a 2xx code, e.g. a successful run showing
  // 301 is InvalidData.
  if (!output.success) return std::unexpected(GhError::kUnsuccessful);
  if (answer.status < 200 || answer.status > 299) return std::unexpected(GhError::kInvalidData);
  answer.body = std::string(rest);
  return answer;
}

GhCommand GhCommand::repo_view(const std::filesystem::path& working_folder,
                               std::string_view repository) {
  GhCommand command;
  // Unlike the api builders this sets current_dir, so the child starts in working_folder; the
  // field list matches the fields RepositoryMetadata reads.
  command.args = {"repo", "view", std::string(repository), "--json",
                  "id,nameWithOwner,url,visibility,isFork,parent,hasIssuesEnabled,isArchived"};
  command.env_remove = sanitized_environment_names();
  command.current_dir = working_folder;
  return command;
}

GhCommand GhCommand::auth_status(std::string_view host) {
  GhCommand command;
  // Produces "auth status --hostname HOST --json hosts", the output that from_status_json reads.
  command.args = with_host({"auth", "status"}, host);
  command.args.emplace_back("--json");
  command.args.emplace_back("hosts");
  command.env_remove = sanitized_environment_names();
  return command;
}

GhLoginRequest GhLoginRequest::make(std::string_view host) {
  GhLoginRequest request;
  // Only arguments and removals are built: no input, folder or limits, since the caller runs this
  // with a terminal.
  request.args = with_host({"auth", "login"}, host);
  for (const char* arg : {"--web", "--clipboard", "--git-protocol", "https", "--skip-ssh-key"}) {
    request.args.emplace_back(arg);
  }
  request.env_remove = sanitized_environment_names();
  return request;
}

// The status JSON of `gh auth status --json hosts`.
namespace {

struct GhStatusEntry {
  std::string state;
  bool active = false;
  std::string login;
};

inline auto json_table(json::Tag<GhStatusEntry>) {
  return json::record<GhStatusEntry>("GhStatusEntry", json::field("state", &GhStatusEntry::state),
                                     json::field("active", &GhStatusEntry::active),
                                     json::field("login", &GhStatusEntry::login));
}

using GhHosts = std::vector<std::pair<std::string, std::vector<GhStatusEntry>>>;

// "hosts" maps host names to account lists; a host named twice takes its later list.
struct GhHostsCodec {
  // A value that is not an object, or any account list that fails to read, fails the whole
  // payload. A repeated host keeps its first position but its last list, e.g. a:[x], b:[y], a:[z]
  // gives a:[z], b:[y].
  static std::expected<GhHosts, json::Error> read(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::errors::invalid_type(value, "a map"));
    GhHosts hosts;
    for (const json::Member& member : value.as_object()) {
      auto entries = json::read<std::vector<GhStatusEntry>>(member.value);
      if (!entries) return std::unexpected(std::move(entries).error());
      auto same = std::find_if(hosts.begin(), hosts.end(),
                               [&](const auto& host) { return host.first == member.key; });
      if (same != hosts.end()) {
        same->second = std::move(*entries);
      } else {
        hosts.emplace_back(member.key, std::move(*entries));
      }
    }
    return hosts;
  }
  // Writes the hosts as one object in stored order, so reading and then writing drops repeated
  // keys.
  static void write(json::Writer& writer, const GhHosts& hosts) {
    writer.begin_object();
    for (const auto& [host, entries] : hosts) {
      writer.key(host);
      json::write(writer, entries);
    }
    writer.end_object();
  }
};

struct GhStatusPayload {
  GhHosts hosts;
};

inline auto json_table(json::Tag<GhStatusPayload>) {
  return json::record<GhStatusPayload>("GhStatusPayload",
                                       json::field<GhHostsCodec>("hosts", &GhStatusPayload::hosts));
}

}  // namespace

// Unparsable JSON is InvalidData and a missing host is signed out. The first active entry alone
// decides: state "success" with a non-blank login is signed in and anything else is not usable. A
// host with no active entry is signed out.
std::expected<GhAuthState, GhError> GhAuthState::from_status_json(std::string_view host,
                                                                  std::string_view status_stdout) {
  auto payload = json::read_text<GhStatusPayload>(status_stdout);
  if (!payload) return std::unexpected(GhError::kInvalidData);
  auto found = std::find_if(payload->hosts.begin(), payload->hosts.end(),
                            [&](const auto& entry) { return entry.first == host; });
  if (found == payload->hosts.end()) return signed_out();
  for (const GhStatusEntry& entry : found->second) {
    if (!entry.active) continue;
    if (entry.state == "success" && !base::is_blank(entry.login)) return signed_in(entry.login);
    return not_usable();
  }
  return signed_out();
}

namespace {

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  // Any filesystem error counts as "not a regular file", so the search moves on instead of
  // failing.
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::filesystem::path> find_gh() {
  if (const char* explicit_path = std::getenv("TARNWICK_GH_PATH"); explicit_path != nullptr) {
    std::filesystem::path path(explicit_path);
    // A relative path, or one that is not a regular file, is passed over and the search continues.
    if (path.is_absolute() && names_regular_file(path)) return path;
  }
  if (const char* search = std::getenv("PATH"); search != nullptr) {
    std::string_view rest(search);
    for (;;) {
      // Entries are split at each ':', so "a::b" yields "a", "", "b" and the last entry is the
      // text after the final colon.
      std::size_t end = rest.find(':');
      std::string_view entry = rest.substr(0, end);
      // An empty entry is the current folder; made absolute so the child need not search.
      std::error_code error;
      std::filesystem::path folder =
          entry.empty() ? std::filesystem::current_path(error) : std::filesystem::path(entry);
      // If current_path fails, that entry is skipped.
      if (!error && names_regular_file(folder / "gh")) return folder / "gh";
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (auto home = base::home_folder(); home && names_regular_file(*home / ".local/bin/gh")) {
    return *home / ".local/bin/gh";
  }
  for (const char* fixed : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"}) {
    if (names_regular_file(fixed)) return std::filesystem::path(fixed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemGhRunner> SystemGhRunner::discover() {
  auto program = find_gh();
  if (!program) return std::nullopt;
  // The path found here is the only check before run executes it.
  return SystemGhRunner{std::move(*program), kGhTimeout};
}

// The checks run in order and the first that applies picks the error. No start or no exit status
// is Io, and so is input not fully written when no timeout happened. An over-cap stream is
// InvalidData and any other unfinished read is Io; only then does a timeout count, as
// Unsuccessful.
std::expected<GhOutput, GhError> SystemGhRunner::run(const GhCommand& command) const {
  base::BoundedChildOptions run;
  run.child.program = program.string();
  run.child.args = command.args;
  if (command.current_dir) run.child.current_dir = command.current_dir->string();
  run.child.env_remove = command.env_remove;
  run.child.stdin_mode = command.stdin ? base::ChildStdio::kPipe : base::ChildStdio::kNull;
  // The calling thread waits for the child, so the child can die with it.
  run.child.kill_with_parent = true;
  if (command.stdin) run.input = *command.stdin;
  run.stdout_bound.cap = command.stdout_limit;
  run.stderr_bound.cap = kGhStderrLimit;
  run.time_limit = timeout;
  run.log_name = "gh";

  auto ran = base::run_bounded_child(run);
  if (!ran || !ran->status) return std::unexpected(GhError::kIo);
  if (!ran->timed_out && !ran->input_written) return std::unexpected(GhError::kIo);
  for (const base::OutputRead* read : {&ran->out, &ran->err}) {
    if (read->end == base::OutputEnd::kTooLarge) return std::unexpected(GhError::kInvalidData);
    if (read->end != base::OutputEnd::kEndOfFile) return std::unexpected(GhError::kIo);
  }
  if (ran->timed_out) return std::unexpected(GhError::kUnsuccessful);

  GhOutput output;
  // Bytes become text lossily here, so later parsing never sees ill-formed UTF-8.
  output.stdout = base::to_utf8_lossy(ran->out.bytes);
  output.stderr = base::to_utf8_lossy(ran->err.bytes);
  // exit_code stays empty when no code was reported; success comes from the status itself.
  if (ran->status->code) output.exit_code = *ran->status->code;
  output.success = ran->status->success();
  return output;
}

}  // namespace tarnwick::gh
