// Fills a configuration folder's local store with Grillings as users make them, through the
// headless host and the fake claude, for the benchmarks that start the window on such a store.
//
//   make_user_store CONFIG_DIR [COUNT]
//
// CONFIG_DIR must hold a provider-connections.json with a claude connection; COUNT defaults to
// 1,000.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../user_made_store.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_user_store CONFIG_DIR [COUNT]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path config = fs::absolute(argv[1]);
  const std::size_t count = argc == 3 ? std::stoul(argv[2]) : 1000;
  char pattern[] = "/tmp/tarnwick-make-store-XXXXXX";
  const fs::path scratch = ::mkdtemp(pattern);
  for (const char* name : {"work", "home", "tmp"}) fs::create_directory(scratch / name);
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"PATH", tarnwick::bench::interpreter_path()},
      {"HOME", (scratch / "home").string()},
      {"TMPDIR", (scratch / "tmp").string()},
      {"TARNWICK_CONFIG_DIR", config.string()},
      {"TARNWICK_CONTEXT_ROOT", (scratch / "work").string()},
      {"TARNWICK_CLAUDE_PATH", std::string(TARNWICK_FAKES) + "/claude"},
      {"FAKE_CLAUDE_SCENARIO", (scratch / "scenario.json").string()},
      {"FAKE_CLAUDE_LOG", (scratch / "claude-log.jsonl").string()},
      {"USER", "ada"}};
  tarnwick::bench::make_user_store(TARNWICK_HEADLESS, environment, config,
                                   scratch / "scenario.json", scratch / "claude-log.jsonl", count);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
