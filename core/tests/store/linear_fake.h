#pragma once

// The fake Linear server of tests/fakes as a child of one test, serving either HTTPS for
// api.linear.app (reached through the HTTP client's test seams, which this sets for the test's
// lifetime) or plain http on 127.0.0.1 (a loopback API base, no seams needed). Its state file,
// request log and certificate authority live in a fresh folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "support/child_test_support.h"

namespace tarnwick::store::test_support {

constexpr bool seams_built() {
#if defined(TARNWICK_TEST_SEAMS)
  return true;
#else
  return false;
#endif
}

class LinearFake {
 public:
  enum class Mode { kTls, kPlainHttp };

  LinearFake(const nlohmann::json& state, Mode mode) {
    write_state(state);
    base::ChildOptions options;
    options.program = "/usr/bin/python3";
    options.args = {(tarnwick::test_support::fakes_dir() / "linear_server.py").string(),
                    "--state",
                    state_path().string(),
                    "--log",
                    log_path().string(),
                    "--cert-dir",
                    (dir_.path() / "ca").string(),
                    "--exit-on-stdin-eof"};
    if (mode == Mode::kPlainHttp) options.args.push_back("--plain-http");
    options.stderr_mode = base::ChildStdio::kNull;
    auto child = base::ChildProcess::spawn(options);
    if (!child) {
      ADD_FAILURE() << "the fake Linear server could not start: errno " << child.error().code;
      return;
    }
    child_.emplace(std::move(*child));
    stdin_ = child_->take_stdin();
    stdout_ = child_->take_stdout();
    auto line = read_line(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "the fake Linear server never reported ready";
      return;
    }
    const auto ready = nlohmann::json::parse(*line);
    port_ = ready["port"].get<int>();
    if (mode == Mode::kPlainHttp) {
      base_url_ = ready["url"].get<std::string>();
    } else {
      base_url_ = "https://api.linear.app";
      connect_to_ = ready["connectTo"].get<std::string>();
      env_.set("TARNWICK_TEST_CONNECT_TO", connect_to_);
      env_.set("TARNWICK_TEST_CA_FILE", ready["caFile"].get<std::string>());
    }
  }

  bool ready() const { return port_ != 0; }
  int port() const { return port_; }
  // The API base a Store Connection would be configured with.
  const std::string& base_url() const { return base_url_; }

  // Sends every host and port to the fake, so that a redirect to its second name
  // ("elsewhere.linear.test") reaches it too.
  void route_every_host() {
    env_.set("TARNWICK_TEST_CONNECT_TO", "::127.0.0.1:" + std::to_string(port_));
  }

  nlohmann::json state() const {
    Locked lock(state_path());
    return nlohmann::json::parse(tarnwick::test_support::read_file(state_path()));
  }

  void write_state(const nlohmann::json& state) const {
    Locked lock(state_path());
    const auto next = dir_.path() / "state.json.next";
    tarnwick::test_support::write_file(next, state.dump());
    std::filesystem::rename(next, state_path());
  }

  void set_fault(const nlohmann::json& fault) const {
    auto changed = state();
    changed["fault"] = fault;
    write_state(changed);
  }

  std::vector<nlohmann::json> issues() const {
    return state().value("issues", nlohmann::json::array());
  }

  // The folder of the fake's state, where "release" and "notify" paths of its faults are taken.
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Lets a request held by a "hold" fault whose "release" is `name` answer.
  void release(const std::string& name) const {
    tarnwick::test_support::write_file(dir_.path() / name, "");
  }

  // Empties the request log.
  void forget_requests() const { std::filesystem::remove(log_path()); }

  // Every request the fake has logged, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    if (!std::filesystem::exists(log_path())) return out;
    std::istringstream lines(tarnwick::test_support::read_file(log_path()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  // The fake's own lock on its state, so a change never falls between its read and its write.
  class Locked {
   public:
    explicit Locked(const std::filesystem::path& state)
        : fd_(::open((state.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
      if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
      if (fd_ >= 0) ::close(fd_);
    }

   private:
    int fd_;
  };

  std::filesystem::path state_path() const { return dir_.path() / "state.json"; }
  std::filesystem::path log_path() const { return dir_.path() / "requests.jsonl"; }

  std::optional<std::string> read_line(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{stdout_.get(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      auto got = base::read_some(stdout_.get(), buffer);
      if (!got || *got == 0) return std::nullopt;
      line.append(buffer, *got);
      if (auto end_of_line = line.find('\n'); end_of_line != std::string::npos) {
        return line.substr(0, end_of_line);
      }
    }
  }

  tarnwick::test_support::TempDir dir_;
  tarnwick::test_support::ScopedEnv env_;
  std::optional<base::ChildProcess> child_;
  base::UniqueFd stdin_;
  base::UniqueFd stdout_;
  int port_ = 0;
  std::string base_url_;
  std::string connect_to_;
};

}  // namespace tarnwick::store::test_support
