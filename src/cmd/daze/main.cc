// The daze executable.
#include <cstdio>

#include "buildinfo/buildinfo.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "usage: daze [-config file] [flags]\n       daze seed|update|backup|restore ...\n");
  std::fprintf(stderr, "revision %s\n", daze::buildinfo::Revision().c_str());
  return 0;
}
