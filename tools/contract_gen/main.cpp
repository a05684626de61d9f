// contract_gen OUTPUT          writes the TypeScript module to OUTPUT (only when it changed)
// contract_gen --check FILE    fails when FILE differs from what the records produce now

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "contract_gen/generator.h"

namespace {

// Reads the whole file as bytes; this returns false only when the file cannot be opened.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

// Accepts either "--check FILE" or one OUTPUT argument; any other argument shape exits with 2.
int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (!check && argc != 2) {
    std::fprintf(stderr, "usage: contract_gen OUTPUT | contract_gen --check FILE\n");
    return 2;
  }
  // The path is the last argument in both forms.
  const std::string path = argv[argc - 1];
  const auto generated =
      tarnwick::tools::generate_typescript(tarnwick::contract::describe_contract());
  if (!generated) {
    std::fprintf(stderr, "contract_gen: %s\n", generated.error().c_str());
    return 1;
  }
  std::string existing;
  const bool exists = read_file(path, existing);
  if (check) {
    // Check mode passes only on a byte-for-byte match, and a missing file fails.
    if (exists && existing == *generated) return 0;
    std::fprintf(stderr,
                 "contract_gen: %s is out of date with the records in contract/; rebuild the "
                 "target contract_gen_update and commit the result\n",
                 path.c_str());
    return 1;
  }
  // An unchanged file is not rewritten, so its timestamp stays as it was.
  if (exists && existing == *generated) return 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *generated;
  // A failed write exits with 1, the same code used for generation errors.
  if (!out.good()) {
    std::fprintf(stderr, "contract_gen: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
