// embed_assets DIST SOURCE BLOB_DIR
//
// Compresses the built interface in DIST into Brotli streams under BLOB_DIR and writes SOURCE,
// the definition of the embedded asset table. Fails when the build is incomplete or its parts
// do not belong together.

#include <cstdio>
#include <string>

#include "embed_assets/embedder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_assets DIST SOURCE BLOB_DIR\n");
    return 2;
  }
  auto interface = tarnwick::tools::read_built_interface(argv[1]);
  if (!interface) {
    std::fprintf(stderr, "embed_assets: %s\n", interface.error().c_str());
    return 1;
  }
  if (auto written = tarnwick::tools::write_embedded_source(*interface, argv[2], argv[3]); !written) {
    std::fprintf(stderr, "embed_assets: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
