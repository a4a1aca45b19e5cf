// Test helper for the differential tests: reads one command a line,
// "<op> <base64> ...", and answers "ok <base64>" or "err <message>".
//   decode <update>        the update decoded and encoded again
//   merge <update>...      the merged update
//   sv <update>            the encoded state vector of the update
//   diff <update> <sv>     the part of the update missing from the state vector
//   deleteall <update>     a delete set over every struct of the update
//   seed <block json>      the seed update of a block
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/base64.h"
#include "domains/collab/collabdoc/seed.h"
#include "engines/yjs/yjs.h"

namespace {

using daze::Result;

std::string answer(const Result<std::string>& r) {
  if (!r.ok()) return "err " + r.error().message();
  return "ok " + daze::base64::EncodeStd(r.value());
}

std::string run(const std::string& op, const std::vector<std::string>& args) {
  namespace yjs = daze::yjs;
  std::vector<std::string_view> views(args.begin(), args.end());
  if (op == "decode" && args.size() == 1) {
    auto u = yjs::Decode(args[0]);
    if (!u.ok()) return "err " + u.error().message();
    return answer(yjs::Encode(u.value()));
  }
  if (op == "merge") return answer(yjs::Merge(views));
  if (op == "sv" && args.size() == 1) {
    auto sv = yjs::StateVectorOf(args[0]);
    if (!sv.ok()) return "err " + sv.error().message();
    return answer(yjs::EncodeStateVector(sv.value()));
  }
  if (op == "diff" && args.size() == 2) {
    auto sv = yjs::DecodeStateVector(args[1]);
    if (!sv.ok()) return "err " + sv.error().message();
    return answer(yjs::Diff(args[0], sv.value()));
  }
  if (op == "deleteall" && args.size() == 1) return answer(yjs::DeleteAll(args[0]));
  if (op == "seed" && args.size() == 1) return answer(daze::collabdoc::seedUpdateFromBlock(args[0]));
  return "err unknown command " + op;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op, word;
    in >> op;
    std::vector<std::string> args;
    bool bad = false;
    while (in >> word) {
      auto raw = daze::base64::DecodeStd(word == "-" ? "" : word);
      if (!raw) bad = true;
      else args.push_back(std::move(*raw));
    }
    std::cout << (bad ? "err bad base64" : run(op, args)) << '\n';
  }
  return 0;
}
