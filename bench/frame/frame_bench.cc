// The API handler chain's own cost: a GET with four query parameters and a
// POST of 2 KiB JSON through the chain's stages around a multiplexer, beside
// the bare multiplexer. The chain's share is Chain minus Bare. Request
// validation is left out here (bench/api/openapi measures it).
//
// List filtering: a page of 500 companies filtered with "*gmbh*", beside the
// operation's own encoding of the same page (goal: at most three times it).
#include <benchmark/benchmark.h>

#include <string>

#include "api/apigen/parts/companies.h"
#include "api/apigen/shared.h"
#include "base/ids/ids.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "frame/list_filter.h"
#include "net/http/http.h"
#include "net/router/router.h"

namespace {

using daze::http::Recorder;
using daze::http::Request;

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
    body.append(2048 - 11, 'x');
    body += "\"}";
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("Content-Length", std::to_string(body.size()));
    req.body = daze::http::Body(std::move(body));
  } else {
    req = *Request::Make("GET", "/v1/projects?limit=50&offset=100&q=dach&sort=name");
  }
  return req;
}

void Run(benchmark::State& state, bool chain, bool post) {
  Mux mux;
  daze::http::Handler bare = [&mux](daze::http::ResponseWriter& w, Request& req) { mux.r.Serve(w, req); };
  daze::http::Handler h = chain ? daze::frame::chainAround(mux.r, bare) : bare;
  const Request proto = Make(post);
  for (auto _ : state) {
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

// Every third company is a "GmbH"; the others have names, legal names and
// addresses that do not contain it.
daze::apigen::CompanyList CompanyPage() {
  daze::apigen::CompanyList page;
  page.Limit = 500;
  page.Total = 1200;
  page.Items.emplace();
  for (int i = 0; i < 500; ++i) {
    daze::apigen::Company c;
    const std::string n = std::to_string(i);
    c.Id = daze::ids::New();
    c.Addressee.Name = (i % 3 == 0 ? "Dachdeckerei Huber GmbH " : "Zimmerei Maier & Söhne ") + n;
    c.Addressee.LegalName = *c.Addressee.Name + (i % 3 == 0 ? "" : " KG");
    c.Addressee.VatId = "ATU" + std::to_string(10000000 + i);
    c.Addressee.Address = daze::apigen::Address{.City = "Wien", .Country = "AT", .PostalCode = "1010",
                                                .Street = "Hauptstraße " + n};
    c.ContactDetails = daze::apigen::ContactDetails{.Email = "office" + n + "@example.at", .Id = daze::ids::New(),
                                                    .Phone = "+43 1 555 " + n, .Web = "https://example.at/" + n};
    c.Profession = "Handwerk";
    c.TradeId = "trade:roof";
    c.Audit = daze::apigen::Audit{.CreatedAt = "2024-05-01T12:00:00Z", .UpdatedAt = "2024-05-02T08:30:00.5Z"};
    page.Items->push_back(std::move(c));
  }
  return page;
}

void BM_EncodeCompanyPage(benchmark::State& state) {
  const daze::apigen::CompanyList page = CompanyPage();
  for (auto _ : state) {
    auto body = daze::apigen::Encode(daze::apigen::types::CompanyList, &page);
    benchmark::DoNotOptimize(body);
  }
}

void BM_FilterCompanyPage(benchmark::State& state) {
  const daze::apigen::CompanyList page = CompanyPage();
  const std::string body = *daze::apigen::Encode(daze::apigen::types::CompanyList, &page);
  const auto pattern = *daze::frame::shellPattern::Compile(daze::frame::normalizeFnmatch("*gmbh*"));
  for (auto _ : state) {
    auto filtered = daze::frame::filterFnmatchJSON(body, pattern);
    benchmark::DoNotOptimize(filtered);
  }
}

BENCHMARK(BM_EncodeCompanyPage);
BENCHMARK(BM_FilterCompanyPage);
BENCHMARK(BM_BareGet);
BENCHMARK(BM_ChainGet);
BENCHMARK(BM_BarePost2KiB);
BENCHMARK(BM_ChainPost2KiB);

}  // namespace

BENCHMARK_MAIN();
