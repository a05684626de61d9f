#pragma once

// The platform of the headless test host: every platform call becomes one JSON line on standard
// output, written by the one LineWriter that also writes replies and events, so the lines come
// out in the order things happened. Folder pickers wait for the test's answers, which arrive as
// control lines.
//
// Threads: every member from any thread.

#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace tarnwick::headless {

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  // Writes `line` and a line feed.
  void write(std::string_view line) { write({line}); }
  // Writes the pieces one after the other and a line feed, with gather writes: a workspace of
  // megabytes goes out from where it lies, without being copied into one line first.
  void write(std::initializer_list<std::string_view> pieces);

 private:
  std::mutex mutex_;
  int fd_;
};

class HeadlessPlatform final : public shell::Platform {
 public:
  explicit HeadlessPlatform(LineWriter& out) : out_(out) {}

  void emit(std::string_view event, std::string_view payload_json) override;
  bool evaluate_script(std::string_view window, std::string_view script) override;
  bool reload(std::string_view window) override;
  void pick_folder(std::string title, std::function<void(shell::FolderChoice)> done) override;
  bool open_url(std::string_view url) override;
  void restart() override;

  // A picker answer from the test: to the oldest open picker, or kept for the next one.
  void answer_picker(shell::FolderChoice choice);

 private:
  LineWriter& out_;
  std::mutex mutex_;
  std::deque<std::function<void(shell::FolderChoice)>> open_pickers_;
  std::deque<shell::FolderChoice> early_answers_;
};

}  // namespace tarnwick::headless
