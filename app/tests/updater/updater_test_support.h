#pragma once

// The fake release site of tests/fakes as a child of one test, and bundles and release archives
// built from real files. This process's outgoing HTTPS reaches the fake through the test seams
// (TARNWICK_TEST_CONNECT_TO, TARNWICK_TEST_CA_FILE), which exist only in TARNWICK_TEST_SEAMS
// builds; children started by a test inherit them.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/hash.h"
#include "support/child_test_support.h"
#include "updater/release_site.h"

namespace tarnwick::updater::test_support {

using tarnwick::test_support::kEventDeadline;
using tarnwick::test_support::read_file;
using tarnwick::test_support::ScopedEnv;
using tarnwick::test_support::TempDir;
using tarnwick::test_support::write_file;

inline constexpr bool kSeamsBuilt =
#if defined(TARNWICK_TEST_SEAMS)
    true;
#else
    false;
#endif

inline const std::string kOtherCommit = "0123456789abcdef0123456789abcdef01234567";
inline const std::string kRunningCommit = "89abcdef0123456789abcdef0123456789abcdef";
// The release archive the fake site offers.
inline const std::string kAsset = "Tarnwick-0123456.tar.gz";

// Reads the lines a child writes to a pipe, each within a deadline.
class LineReader {
 public:
  LineReader() = default;
  explicit LineReader(base::UniqueFd fd) : fd_(std::move(fd)) {}

  std::optional<std::string> next(std::chrono::milliseconds deadline = kEventDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd entry{fd_.get(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      auto got = base::read_some(fd_.get(), chunk);
      if (!got || *got == 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, *got);
    }
  }

  // The writer closed its end (rather than a deadline passing).
  bool ended() const { return ended_; }

 private:
  base::UniqueFd fd_;
  std::string buffer_;
  bool ended_ = false;
};

class FakeReleaseSite {
 public:
  FakeReleaseSite() {
    std::filesystem::create_directory(site());
    base::ChildOptions options;
    options.program = "/usr/bin/python3";
    options.args = {(tarnwick::test_support::fakes_dir() / "release_site.py").string(), "--site",
                    site().string(), "--cert-dir", (dir_.path() / "ca").string()};
    options.stderr_mode = base::ChildStdio::kNull;
    auto child = base::ChildProcess::spawn(options);
    if (!child) {
      ADD_FAILURE() << "the fake release site could not start: errno " << child.error().code;
      return;
    }
    child_.emplace(std::move(*child));
    stdin_ = child_->take_stdin();
    out_ = LineReader(child_->take_stdout());
    auto line = out_.next(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "the fake release site never reported ready";
      return;
    }
    const auto ready = nlohmann::json::parse(*line);
    env_.set("TARNWICK_TEST_CONNECT_TO", ready["connectTo"].get<std::string>());
    env_.set("TARNWICK_TEST_CA_FILE", ready["caFile"].get<std::string>());
    ready_ = true;
  }

  bool ready() const { return ready_; }
  std::filesystem::path site() const { return dir_.path() / "site"; }

  void put(const std::string& name, const std::string& bytes) const {
    write_file(site() / name, bytes);
  }
  void put_manifest(const nlohmann::ordered_json& manifest) const {
    put("latest.json", manifest.dump());
  }
  void set_faults(const nlohmann::json& faults) const { put("faults.json", faults.dump()); }

  // The next line the fake prints: a request or a hold.
  std::optional<nlohmann::json> next_event(std::chrono::milliseconds deadline = kEventDeadline) {
    auto line = out_.next(deadline);
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line);
  }
  // The requests printed so far. A request is printed before it is answered, so every request
  // of a call that has returned is here.
  std::vector<std::string> requests_so_far() {
    std::vector<std::string> paths;
    while (auto event = next_event(std::chrono::milliseconds(0))) {
      if (event->contains("path")) paths.push_back((*event)["path"].get<std::string>());
    }
    return paths;
  }
  // Lets every held or stalled answer go on.
  void release() const { (void)base::write_all(stdin_.get(), "go\n"); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::optional<base::ChildProcess> child_;
  base::UniqueFd stdin_;
  LineReader out_;
  bool ready_ = false;
};

inline std::string sha256_hex(const std::string& bytes) {
  return base::to_hex(base::sha256(bytes));
}

// A release: the tree under `root` (its top-level entries) packed as a .tar.gz.
inline std::string pack(const std::filesystem::path& root, const std::filesystem::path& archive) {
  std::vector<std::string> args = {"-c", "-z", "-f", archive.string(), "-C", root.string()};
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    args.push_back(entry.path().filename().string());
  }
  base::ChildOptions options;
  options.program = "/usr/bin/tar";
  options.args = args;
  options.stdin_mode = options.stdout_mode = options.stderr_mode = base::ChildStdio::kNull;
  auto child = base::ChildProcess::spawn(options);
  EXPECT_TRUE(child && child->reap()->success()) << "tar could not pack " << root;
  return read_file(archive);
}

// A bundle "<parent>/<name>" whose executable is `executable_bytes` and whose "label" file says
// which build it is.
inline std::filesystem::path make_bundle(const std::filesystem::path& parent,
                                         const std::string& name, const std::string& label,
                                         const std::string& executable_bytes) {
  const auto bundle = parent / name;
  std::filesystem::create_directories(bundle / "bin");
  write_file(bundle / "label", label + "\n");
  write_file(bundle / "bin" / "tarnwick", executable_bytes);
  ::chmod((bundle / "bin" / "tarnwick").c_str(), 0755);
  return bundle;
}

inline nlohmann::ordered_json manifest_for(const std::string& asset, const std::string& archive,
                                           const std::string& commit = kOtherCommit) {
  return {{"commit", commit},
          {"shortCommit", commit.substr(0, 7)},
          {"asset", asset},
          {"sha256", sha256_hex(archive)},
          {"published", "2025-01-01T00:00:00Z"}};
}

inline std::string label_of(const std::filesystem::path& bundle) {
  return read_file(bundle / "label");
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarnwick::updater::test_support
