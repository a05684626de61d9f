// tarnwick-headless: the application's back end without a window, for end-to-end tests. It
// assembles the command surface and the runtime exactly as the window does, reads JSON lines on
// standard input and writes JSON lines on standard output (tests/e2e/README.md). It runs until
// its standard input closes or SIGTERM or SIGINT arrives, then shuts down as the window would
// when it closes.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "async/runtime.h"
#include "base/hash.h"
#include "base/json.h"
#include "commands/command_surface.h"
#include "commands/setup.h"
#include "headless_platform.h"

namespace {

namespace json = tarnwick::base::json;
using tarnwick::headless::LineWriter;
using tarnwick::shell::json_string;

std::string compact(const json::Value& value) {
  auto text = json::to_compact(value);
  return text ? *text : std::string("null");
}

void protocol_error(LineWriter& out, std::string_view text) {
  out.write("{\"protocolError\":" + json_string(text) + "}");
}

std::optional<tarnwick::shell::FolderChoice> folder_choice(const json::Value& answer) {
  namespace choice = tarnwick::shell::folder_choice;
  if (answer.is_string()) {
    if (answer.as_string() == "cancel") return choice::Cancelled{};
    if (answer.as_string() == "nonLocal") return choice::NonLocal{};
    if (answer.as_string() == "closed") return choice::Closed{};
    return std::nullopt;
  }
  const json::Value* path = answer.find("path");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return choice::Path{path->as_string()};
}

void handle_line(const std::string& line, LineWriter& out,
                 tarnwick::headless::HeadlessPlatform& platform,
                 tarnwick::commands::CommandSurface& surface) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) {
    protocol_error(out, parsed ? "a line must be a JSON object" : parsed.error().message);
    return;
  }
  // The reader keeps every member, so a repeated key would otherwise mean its first value.
  std::set<std::string_view> keys;
  for (const json::Member& member : parsed->as_object()) {
    if (!keys.insert(member.key).second) {
      protocol_error(out, "duplicate key " + json_string(member.key) + " in a line");
      return;
    }
  }
  if (const json::Value* command = parsed->find("cmd")) {
    const json::Value* id = parsed->find("id");
    if (id == nullptr || !command->is_string()) {
      protocol_error(out, "a command line needs \"id\" and a string \"cmd\"");
      return;
    }
    const json::Value* args = parsed->find("args");
    if (args != nullptr && !args->is_object()) {
      protocol_error(out, "\"args\" must be a JSON object");
      return;
    }
    std::string args_text = args == nullptr ? "{}" : compact(*args);
    surface.dispatch(
        tarnwick::shell::CommandRequest{command->as_string(), std::move(args_text)},
        [&out, id_member = "\"id\":" + compact(*id) + ","](tarnwick::shell::CommandReply reply) {
          const auto envelope = tarnwick::shell::envelope_pieces(reply, id_member);
          out.write({envelope.head, envelope.value, envelope.tail});
        });
    return;
  }
  if (const json::Value* control = parsed->find("control"); control && control->is_string()) {
    if (control->as_string() == "menu") {
      const json::Value* item = parsed->find("id");
      if (item == nullptr || !item->is_string()) {
        protocol_error(out, "a menu control needs a string \"id\"");
        return;
      }
      surface.handle_menu_event(item->as_string());
      return;
    }
    if (control->as_string() == "folderPicker") {
      const json::Value* answer = parsed->find("answer");
      auto choice = answer == nullptr ? std::nullopt : folder_choice(*answer);
      if (!choice) {
        protocol_error(out, "unknown folder picker answer");
        return;
      }
      platform.answer_picker(std::move(*choice));
      return;
    }
  }
  protocol_error(out, "unknown line");
}

// Lines of standard input until it ends or a blocked SIGTERM or SIGINT shows on `signals`.
class InputLines {
 public:
  explicit InputLines(int signals) : signals_(signals) {}

  // The next line without its line feed; nothing at the end.
  std::optional<std::string> next() {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_, POLLIN, 0}};
      if (::poll(ready, signals_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (signals_ >= 0 && (ready[1].revents & POLLIN) != 0) {
        // Taken off the pending set, so that unblocking later does not deliver it again.
        signalfd_siginfo taken{};
        [[maybe_unused]] const ssize_t ignored = ::read(signals_, &taken, sizeof taken);
        return std::nullopt;
      }
      if (ready[0].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

 private:
  int signals_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  tarnwick::base::keep_crypto_state_until_exit();
  std::ios::sync_with_stdio(false);
  // Blocked before the first thread starts, so every thread inherits the mask and the signals
  // wait on the descriptor for the read loop; children start with no signal blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous_mask);
  const int signals = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signals < 0) pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  LineWriter out(STDOUT_FILENO);
  tarnwick::headless::HeadlessPlatform platform(out);
  // Shut down first, while the surface and the platform its tasks refer to still exist.
  auto tasks = std::make_unique<tarnwick::async::Runtime>();
  tarnwick::commands::CommandSurface surface(*tasks, platform);
  tarnwick::commands::install_runtime(surface,
                                      tarnwick::commands::runtime_setup_from_environment());

  InputLines input(signals);
  while (auto line = input.next()) {
    if (line->empty()) continue;
    handle_line(*line, out, platform, surface);
  }
  // A second signal during the shutdown ends the host at once.
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  // Commands still running now are dropped unanswered, as when the window closes.
  surface.shutdown();
  if (!tasks->shutdown()) tarnwick::async::end_leaving_jobs_behind(0);
  tasks.reset();
  return 0;
}
