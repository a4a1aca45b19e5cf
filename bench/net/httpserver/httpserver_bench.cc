// Load test of the public server on loopback with wrk: GET /livez and a
// JSON list answer, through the whole outer chain (metrics, request log,
// router), and the same answers from a minimal epoll responder returning
// the same bytes (responder.h), in turns. Prints wrk's report for each and a
// summary: requests/s, p99 and the process's CPU time per answer.
//
//   bench_httpserver [seconds] [connections] [threads] [rounds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json/writer.h"
#include "base/logging/logging.h"
#include "net/httpserver/public.h"
#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "responder.h"

using namespace daze;

namespace {

void ItemsHandler(http::ResponseWriter& w, http::Request& req) {
  metrics::SetRoute(req, "GET /v1/bench/items");
  std::string out;
  out.reserve(16384);
  json::Writer j(&out);
  j.BeginObject().Key("items").BeginArray();
  for (int i = 0; i < 50; ++i) {
    j.BeginObject()
        .Field("archived", i % 5 == 0)
        .Field("budgetCents", int64_t{1234567} + i * 1000)
        .Field("id", "0190f3a2-7c1e-7b55-9e0a-4c5d6e7f" + std::to_string(1000 + i))
        .Field("name", "Sanierung Dachstuhl Müllergasse " + std::to_string(i) + " <Nord & Süd>")
        .Field("number", "P-2026-" + std::to_string(100 + i))
        .Field("status", i % 3 ? "active" : "planned")
        .Field("updatedAt", "2026-12-16T19:25:44Z")
        .EndObject();
  }
  j.EndArray().Field("limit", 50).Field("offset", 0).Field("total", 50).EndObject();
  out.push_back('\n');
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(out);
}

// The whole answer to GET `path` from 127.0.0.1:port, as it came, without
// the Connection: close the request asked for.
std::string Fetch(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    char buf[16384];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  for (const char* h : {"Connection: close\r\n", "connection: close\r\n"}) {
    if (size_t at = out.find(h); at != std::string::npos) out.erase(at, std::string_view(h).size());
  }
  return out;
}

struct Figures {
  double rps = 0, p99_ms = 0, cpu_us = 0;
};

// Runs wrk, echoing its report; requests/s and p99 from it.
bool Wrk(const std::string& cmd, Figures* f) {
  std::printf("== %s\n", cmd.c_str());
  std::fflush(stdout);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::fputs(line, stdout);
    double v = 0;
    char unit[8] = {};
    if (std::sscanf(line, " Requests/sec: %lf", &v) == 1) f->rps = v;
    if (std::sscanf(line, " 99%% %lf%7s", &v, unit) == 2) {
      std::string u = unit;
      f->p99_ms = u == "us" ? v / 1000 : u == "s" ? v * 1000 : v;
    }
  }
  return pclose(p) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string secs = argc > 1 ? argv[1] : "10";
  const std::string conns = argc > 2 ? argv[2] : "64";
  const std::string threads = argc > 3 ? argv[3] : "4";
  // Request lines are formatted as in production but not written out.
  logging::SetWriter([](std::string_view) {});
  metrics::Metrics m;
  router::Router r;
  httpserver::MountRoot(r, {.api = ItemsHandler});
  // The public server as the daemon runs it, and one that hands every
  // request to a handler thread (the liveness probe included).
  std::vector<std::unique_ptr<httpserver::Server>> servers;
  for (bool inline_probe : {true, false}) {
    httpserver::Options opts = httpserver::PublicOptions(m);
    opts.listen = {"127.0.0.1:0"};
    opts.io_threads = 4;
    if (!inline_probe) opts.answer_inline = nullptr;
    auto srv = httpserver::Server::Listen(std::move(opts), httpserver::PublicHandler(m, r));
    if (!srv.ok()) {
      std::fprintf(stderr, "%s\n", srv.error().message().c_str());
      return 1;
    }
    (*srv)->Start();
    servers.push_back(std::move(*srv));
  }
  // The process's CPU time per answer (wrk runs as a child and is not
  // counted; one server is loaded at a time), steadier than the rate on a
  // shared machine.
  auto cpu_seconds = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const std::string addr = servers[0]->Addresses()[0];
  const int port = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
  const std::vector<std::string> paths = {"/livez", "/v1/bench/items"};
  std::map<std::string, std::string> answers;
  for (const std::string& path : paths) answers[path] = Fetch(port, path);
  bench::Responder responder(answers, 4);
  const std::string minimal = "http://127.0.0.1:" + std::to_string(responder.port());
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  const std::string wrk = "wrk --latency -t" + threads + " -c" + conns + " -d" + secs + "s ";
  std::map<std::string, std::vector<Figures>> results;
  std::vector<std::string> order;
  // One contender: wrk against base + path, the answers counted by `count`.
  auto measure = [&](const std::string& label, const std::string& url, const std::function<double()>& count) {
    Figures f;
    const double n0 = count();
    const double cpu0 = cpu_seconds();
    if (!Wrk(wrk + url, &f)) return false;
    const double n = count() - n0;
    f.cpu_us = n > 0 ? (cpu_seconds() - cpu0) / n * 1e6 : 0.0;
    std::printf("CPU per answer: %.1f us\n", f.cpu_us);
    if (!results.count(label)) order.push_back(label);
    results[label].push_back(f);
    return true;
  };
  for (int round = 0; round < rounds; round++) {
    for (const std::string& path : paths) {
      auto served = [&] { return m.requests().Get({"GET", path, "200"}); };
      auto answered = [&] { return static_cast<double>(responder.answered()); };
      if (!measure("minimal " + path, minimal + path, answered)) return 1;
      if (!measure("server " + path, "http://" + addr + path, served)) return 1;
      if (path == "/livez" &&
          !measure("server, handler thread " + path, "http://" + servers[1]->Addresses()[0] + path, served)) {
        return 1;
      }
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf("\nmedian over %d round(s); load average at the end: ", rounds);
  std::fflush(stdout);
  (void)std::system("cut -d' ' -f1-3 /proc/loadavg");
  std::printf("%-38s %10s %9s %12s %14s\n", "", "req/s", "p99 ms", "CPU us/req", "x minimal r/s");
  double ref = 0;
  for (const std::string& label : order) {
    std::vector<double> rps, p99, cpu;
    for (const Figures& f : results[label]) {
      rps.push_back(f.rps);
      p99.push_back(f.p99_ms);
      cpu.push_back(f.cpu_us);
    }
    if (label.starts_with("minimal ")) ref = median(rps);
    std::printf("%-38s %10.0f %9.2f %12.1f %14.2f\n", label.c_str(), median(rps), median(p99), median(cpu),
                ref > 0 ? median(rps) / ref : 0.0);
  }
  for (auto& srv : servers) (void)srv->Shutdown(Context::Background());
  return 0;
}
