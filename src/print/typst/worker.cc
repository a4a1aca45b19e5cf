// The worker marker recognised, the worker's command line built from the running
// executable, and a spare's job encoded as NUL-ended fields and parsed back.
#include "print/typst/worker.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace daze::typst {

bool IsWorker(int argc, const char* const* argv) {
  return argc >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == kWorkerMarker;
}

Result<WorkerCommand> Invocation(const std::vector<std::string>& engine_args) {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return Wrap(Error::New(std::strerror(errno)), "typst: locate daze");
  if (static_cast<size_t>(n) >= path.size()) return Error::New("typst: locate daze: path too long");
  path.resize(static_cast<size_t>(n));
  WorkerCommand cmd{std::move(path), {}};
  cmd.args.reserve(engine_args.size() + 1);
  cmd.args.emplace_back(kWorkerMarker);
  cmd.args.insert(cmd.args.end(), engine_args.begin(), engine_args.end());
  return cmd;
}

Result<SpareJob> ParseSpareJob(std::string_view text) {
  if (text.size() > kMaxSpareJob) return Error::New("job too large");
  if (text.empty() || text.back() != '\0') return Error::New("job not ended by a NUL byte");
  SpareJob job;
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\0');
    std::string field(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (first) {
      job.epoch = std::move(field);
      first = false;
    } else {
      job.args.push_back(std::move(field));
    }
  }
  return job;
}

std::string EncodeSpareJob(const SpareJob& job) {
  std::string out = job.epoch;
  out.push_back('\0');
  for (const std::string& a : job.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

}  // namespace daze::typst
