/*
 * Turns each platform call into one JSON line through the shared LineWriter, which hands the
 * pieces to writev under its mutex and loops until every byte and the closing line feed are out.
 * Folder pickers are paired with test answers through two queues guarded by the platform's own
 * mutex. Whichever side arrives first waits in its deque, and the callback always runs after that
 * lock is released.
 */
#include "headless_platform.h"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "shell/command_channel.h"

namespace tarnwick::headless {

using shell::json_string;

void LineWriter::write(std::initializer_list<std::string_view> pieces) {
  std::vector<iovec> parts;
  parts.reserve(pieces.size() + 1);
  for (std::string_view piece : pieces) {
    // Empty pieces are skipped, so a zero-length iovec never takes one of the IOV_MAX slots.
    if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  static const char kLineFeed = '\n';
  parts.push_back({const_cast<char*>(&kLineFeed), 1});
  // The lock spans the whole loop, so a line that needs several writev calls is never interleaved
  // with another thread's line.
  std::lock_guard lock(mutex_);
  std::size_t first = 0;
  while (first < parts.size()) {
    // writev accepts at most IOV_MAX entries per call, so a longer list goes out in batches.
    const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd_, parts.data() + first, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      // The reader is gone: nothing is left to tell.
      return;
    }
    // Skips what went out, and resumes inside a piece that went out in part.
    auto left = static_cast<std::size_t>(written);
    while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    // E.g. pieces of 5 and 3 bytes with 6 written: the first is passed, left is 1, and the second
    // resumes at its second byte with 2 bytes to go.
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
}

void HeadlessPlatform::emit(std::string_view event, std::string_view payload_json) {
  out_.write({"{\"event\":", json_string(event), ",\"payload\":", payload_json, "}"});
}

bool HeadlessPlatform::evaluate_script(std::string_view window, std::string_view script) {
  out_.write("{\"platform\":\"evaluateScript\",\"window\":" + json_string(window) +
             ",\"script\":" + json_string(script) + "}");
  return window == "main";
}

bool HeadlessPlatform::reload(std::string_view window) {
  out_.write("{\"platform\":\"reload\",\"window\":" + json_string(window) + "}");
  return window == "main";
}

void HeadlessPlatform::pick_folder(std::string title,
                                   std::function<void(shell::FolderChoice)> done) {
  std::optional<shell::FolderChoice> ready;
  {
    std::lock_guard lock(mutex_);
    // Written under the platform mutex, so the pickFolder line and the pairing with a queued
    // answer happen as one step against answer_picker.
    out_.write("{\"platform\":\"pickFolder\",\"title\":" + json_string(title) + "}");
    if (early_answers_.empty()) {
      open_pickers_.push_back(std::move(done));
      return;
    }
    ready = std::move(early_answers_.front());
    early_answers_.pop_front();
  }
  // Called outside the lock, because the mutex is not recursive and the callback may open or
  // answer another picker.
  done(std::move(*ready));
}

void HeadlessPlatform::answer_picker(shell::FolderChoice choice) {
  std::function<void(shell::FolderChoice)> done;
  {
    std::lock_guard lock(mutex_);
    if (open_pickers_.empty()) {
      early_answers_.push_back(std::move(choice));
      return;
    }
    done = std::move(open_pickers_.front());
    open_pickers_.pop_front();
  }
  done(std::move(choice));
}

bool HeadlessPlatform::open_url(std::string_view url) {
  out_.write("{\"platform\":\"openUrl\",\"url\":" + json_string(url) + "}");
  return true;
}

void HeadlessPlatform::restart() { out_.write("{\"platform\":\"restart\"}"); }

}  // namespace tarnwick::headless
