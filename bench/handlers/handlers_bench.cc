// The API handler chain's own cost: a GET with four query parameters and a
// POST of 2 KiB JSON through the chain's stages around a multiplexer, beside
// the bare multiplexer. The chain's share is Chain minus Bare.
#include <benchmark/benchmark.h>

#include <string>

#include "handlers/handlers.h"
#include "http/http.h"
#include "router/router.h"

namespace {

using daze::http::Recorder;
using daze::http::Request;

// Both routes share one small fixed answer, so the handler adds the same little work to each
// measurement and what remains is routing and the chain.
struct Mux {
  daze::router::Router r{daze::router::Router::NoRouteLabel{}};
  Mux() {
    auto answer = [](daze::http::ResponseWriter& w, Request&) {
      w.header().Set("Content-Type", "application/json");
      w.WriteHeader(200);
      (void)w.Write("{\"ok\":true}");
    };
    r.MustHandle("GET /v1/projects", answer);
    r.MustHandle("POST /v1/projects", answer);
  }
};

Request Make(bool post) {
  Request req;
  if (post) {
    req = *Request::Make("POST", "/v1/projects");
    std::string body = "{\"name\":\"";
    // The opening text has 9 bytes and the closing text 2, so 2048 - 11 = 2037 letters make the
    // body exactly 2048 bytes.
    body.append(2048 - 11, 'x');
    body += "\"}";
    req.headers.Set("Content-Type", "application/json");
    // The length has to be read before the body is moved away two lines below.
    req.headers.Set("Content-Length", std::to_string(body.size()));
    req.body = daze::http::Body(std::move(body));
  } else {
    req = *Request::Make("GET", "/v1/projects?limit=50&offset=100&q=dach&sort=name");
  }
  return req;
}

void Run(benchmark::State& state, bool chain, bool post) {
  Mux mux;
  // The handler refers to mux, which lives until Run returns and so outlasts the loop.
  daze::http::Handler bare = [&mux](daze::http::ResponseWriter& w, Request& req) { mux.r.Serve(w, req); };
  daze::http::Handler h = chain ? daze::handlers::chainAround(mux.r, bare) : bare;
  const Request proto = Make(post);
  for (auto _ : state) {
    // Each iteration gets a fresh copy, because a handler may change the request it is given. The
    // copy and the recorder are timed in the bare and the chain runs alike, so they cancel out in
    // the difference.
    Request req = proto;
    Recorder rec;
    h(rec, req);
    benchmark::DoNotOptimize(rec.response().status);
  }
}

void BM_BareGet(benchmark::State& s) { Run(s, false, false); }
void BM_ChainGet(benchmark::State& s) { Run(s, true, false); }
void BM_BarePost2KiB(benchmark::State& s) { Run(s, false, true); }
void BM_ChainPost2KiB(benchmark::State& s) { Run(s, true, true); }

BENCHMARK(BM_BareGet);
BENCHMARK(BM_ChainGet);
BENCHMARK(BM_BarePost2KiB);
BENCHMARK(BM_ChainPost2KiB);

}  // namespace

BENCHMARK_MAIN();
