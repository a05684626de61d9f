// tarnwick-headless: the application's back end without a window, for end-to-end tests. It
// assembles the command surface and the runtime exactly as the window does, reads JSON lines on
// standard input and writes JSON lines on standard output (tests/e2e/README.md). It runs until
// its standard input closes, then shuts down as the window would when it closes.

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "base/json.h"
#include "commands/command_surface.h"
#include "commands/setup.h"
#include "headless_platform.h"
#include "session/async/runtime.h"

namespace {

namespace json = tarnwick::base::json;
using tarnwick::headless::json_string;
using tarnwick::headless::LineWriter;

std::string compact(const json::Value& value) {
  auto text = json::to_compact(value);
  return text ? *text : std::string("null");
}

void protocol_error(LineWriter& out, std::string_view text) {
  out.write("{\"protocolError\":" + json_string(text) + "}");
}

std::optional<tarnwick::commands::FolderChoice> folder_choice(const json::Value& answer) {
  namespace choice = tarnwick::commands::folder_choice;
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
  if (const json::Value* command = parsed->find("cmd")) {
    const json::Value* id = parsed->find("id");
    if (id == nullptr || !command->is_string()) {
      protocol_error(out, "a command line needs \"id\" and a string \"cmd\"");
      return;
    }
    const json::Value* args = parsed->find("args");
    std::string args_text = args == nullptr ? "{}" : compact(*args);
    surface.dispatch(
        tarnwick::shell::CommandRequest{command->as_string(), std::move(args_text)},
        [&out, id_text = compact(*id)](tarnwick::shell::CommandReply reply) {
          const std::string envelope = tarnwick::shell::envelope_json(reply);
          out.write("{\"id\":" + id_text + "," + envelope.substr(1));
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

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  LineWriter out(stdout);
  tarnwick::headless::HeadlessPlatform platform(out);
  // Shut down first, while the surface and the platform its tasks refer to still exist.
  auto tasks = std::make_unique<tarnwick::session::async::Runtime>();
  tarnwick::commands::CommandSurface surface(*tasks, platform);
  tarnwick::commands::install_runtime(surface,
                                      tarnwick::commands::runtime_setup_from_environment());

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    handle_line(line, out, platform, surface);
  }
  // Commands still running now are dropped unanswered, as when the window closes.
  surface.shutdown();
  tasks.reset();
  return 0;
}
