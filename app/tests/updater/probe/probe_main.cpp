// A stand-in for Tarnwick inside the bundles the updater tests build. At start it does what every
// build does (remove the bundle it replaced and stale download folders), then appends
// "<label> <pid> <arguments...>" to the file named by UPDATER_PROBE_LOG and prints "started <label> <pid>", where <label> is the text of
// the file "label" at the top of its bundle. With the argument "apply", a build labelled "old"
// installs the offered build and restarts into it exactly as the command does; on failure it
// prints "failed <message>" and exits 3. With the arguments "move-bundle <path>", it renames its
// bundle to <path> and prints "executable <path>" with the executable it then takes for its own.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "updater/installation.h"
#include "updater/update_check.h"

namespace updater = tarnwick::updater;

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  updater::remove_replaced_bundle();
  updater::remove_stale_downloads();

  std::string label = "none";
  if (auto exe = updater::running_executable()) {
    if (auto bundle = updater::bundle_root_from_exe(*exe)) {
      std::ifstream in(*bundle / "label");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (!text.empty()) label = text;
    }
  }
  if (const char* log = std::getenv("UPDATER_PROBE_LOG"); log != nullptr) {
    std::ofstream out(log, std::ios::app);
    out << label << ' ' << ::getpid();
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
  }
  std::cout << "started " << label << ' ' << ::getpid() << std::endl;

  if (argc > 2 && std::string(argv[1]) == "move-bundle") {
    auto bundle = updater::bundle_root_from_exe(updater::running_executable().value());
    std::filesystem::rename(bundle.value(), argv[2]);
    const auto exe = updater::running_executable();
    std::cout << "executable " << (exe ? exe->string() : "none") << std::endl;
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "apply" && label == "old") {
    const auto failure = updater::apply_and_restart(updater::InstallOptions::system());
    std::cout << "failed " << failure.message << std::endl;
    return 3;
  }
  return 0;
}
