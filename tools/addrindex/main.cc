// addrindex: builds the address index file from a table of streets and
// places (see docs/address-index.md).
//
//   addrindex -meta attribution="© OpenStreetMap contributors, ODbL"
//             -meta built_at=2026-12-01 -meta source.osm.version=2026-11-28
//             streets.tsv address.idx
//   addrindex -synthetic 1000000 -meta attribution=synthetic - bench.idx
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "addrindex/build.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: addrindex [-meta key=value]... input.tsv output.idx\n"
               "       addrindex -synthetic ENTRIES [-meta key=value]... - output.idx\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  daze::addrindex::MetaValues meta;
  std::string input, output;
  long synthetic = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-meta" && i + 1 < argc) {
      std::string kv = argv[++i];
      size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      meta.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "-synthetic" && i + 1 < argc) {
      synthetic = std::atol(argv[++i]);
      if (synthetic <= 0) return usage();
    } else if (input.empty()) {
      input = a;
    } else if (output.empty()) {
      output = a;
    } else {
      return usage();
    }
  }
  if (input.empty() || output.empty()) return usage();

  std::string tsv;
  if (synthetic > 0) {
    tsv = daze::addrindex::Synthetic(static_cast<size_t>(synthetic));
  } else {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "addrindex: cannot read %s\n", input.c_str());
      return 1;
    }
    std::ostringstream s;
    s << in.rdbuf();
    tsv = s.str();
  }
  auto bytes = daze::addrindex::Build(tsv, meta);
  if (!bytes) {
    std::fprintf(stderr, "addrindex: %s\n", bytes.error().message().c_str());
    return 1;
  }
  // Written beside the target and moved into place: a reader never sees half
  // a file.
  const std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      std::fprintf(stderr, "addrindex: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "addrindex: cannot move %s into place\n", output.c_str());
    return 1;
  }
  return 0;
}
