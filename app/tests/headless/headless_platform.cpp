#include "headless_platform.h"

#include <optional>
#include <utility>

#include "base/json.h"

namespace tarnwick::headless {

void LineWriter::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::string json_string(std::string_view text) {
  auto written = base::json::to_compact(std::string(text));
  // Only text that is not UTF-8 fails; the host never produces such text itself.
  return written ? *written : std::string("\"\"");
}

void HeadlessPlatform::emit(std::string_view event, std::string_view payload_json) {
  const std::string name = json_string(event);
  std::string line;
  line.reserve(name.size() + payload_json.size() + 22);
  line += "{\"event\":";
  line += name;
  line += ",\"payload\":";
  line += payload_json;
  line += '}';
  out_.write(line);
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
    out_.write("{\"platform\":\"pickFolder\",\"title\":" + json_string(title) + "}");
    if (early_answers_.empty()) {
      open_pickers_.push_back(std::move(done));
      return;
    }
    ready = std::move(early_answers_.front());
    early_answers_.pop_front();
  }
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
