// Load test of the public server on loopback with wrk: GET /livez and a
// JSON list answer, through the whole outer chain (metrics, request log,
// router). Prints wrk's report for each.
//
//   bench_httpserver [seconds] [connections] [threads]

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "httpserver/public.h"
#include "httpserver/server.h"
#include "json/writer.h"
#include "logging/logging.h"
#include "metrics/metrics.h"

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
  httpserver::Options opts = httpserver::PublicOptions(m);
  opts.listen = {"127.0.0.1:0"};
  opts.io_threads = 4;
  auto srv = httpserver::Server::Listen(std::move(opts), httpserver::PublicHandler(m, r));
  if (!srv.ok()) {
    std::fprintf(stderr, "%s\n", srv.error().message().c_str());
    return 1;
  }
  (*srv)->Start();
  const std::string base = "http://" + (*srv)->Addresses()[0];
  // The server's own CPU time per answer (wrk runs as a child and is not
  // counted), steadier than the rate on a shared machine.
  auto cpu_seconds = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  for (const char* path : {"/livez", "/v1/bench/items"}) {
    std::string cmd = "wrk --latency -t" + threads + " -c" + conns + " -d" + secs + "s " + base + path;
    std::printf("== %s\n", cmd.c_str());
    std::fflush(stdout);
    const std::string route = std::string(path) == "/livez" ? "/livez" : "/v1/bench/items";
    const double answers0 = m.requests().Get({"GET", route, "200"});
    const double cpu0 = cpu_seconds();
    if (std::system(cmd.c_str()) != 0) return 1;
    const double answers = m.requests().Get({"GET", route, "200"}) - answers0;
    std::printf("server CPU per answer: %.1f us\n", answers > 0 ? (cpu_seconds() - cpu0) / answers * 1e6 : 0.0);
    std::fflush(stdout);
  }
  (void)(*srv)->Shutdown(Context::Background());
  return 0;
}
