// The API frame on the test contract: route, bind, adapter, a stub operation
// and the response writer into an http::Recorder, for a one-record GET, a
// 50-item list and a 1 KiB JSON body; beside them the generated codec alone
// and hand-written json::Writer code for the same records, and the stub's
// copy of its answer. The frame's share is Serve minus Codec minus Copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/apigen/runtime.h"
#include "apigen_bench/api.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "net/http/http.h"

namespace {

namespace ag = daze::apigen;
namespace bc = daze::apigen::benchcontract;
using daze::http::Recorder;
using daze::http::Request;

bc::Widget MakeWidget(int i) {
  bc::Widget w;
  w.ArchiveId = *daze::ids::ParseUuid("0190a6c4-1b2c-7d3e-8f40-1234567" + std::to_string(89000 + i));
  w.Audit.emplace();
  w.Audit->CreatedAt = "2026-12-16T19:25:44Z";
  w.Audit->UpdatedAt = "2026-12-17T08:00:00Z";
  w.Audit->UpdatedById = "0190a6c4-1b2c-7d3e-8f40-aaaaaaaaaaaa";
  w.History.UpdatedById = std::nullopt;
  w.Id = "0190a6c4-1b2c-7d3e-8f40-bbbbbbbb" + std::to_string(1000 + i);
  w.Kind = bc::WidgetGear;
  w.Name = "Widget Nr. " + std::to_string(i) + " <Dachstuhl & Müllergasse>";
  w.Note = "Eine kurze Notiz zum Widget.";
  w.Tags.emplace();
  for (int t = 0; t < 3; ++t) w.Tags->push_back(bc::WidgetTag{.Label = "tag" + std::to_string(t), .SortOrder = t});
  w.Meta = daze::json::Object{{"color", "red"}, {"size", 3}};
  w.DueOn = "2027-01-31";
  w.Weight = 1.5;
  return w;
}

// The same document written by hand.
void WriteWidget(daze::json::Writer& w, const bc::Widget& x) {
  w.BeginObject().Field("archiveId", x.ArchiveId.String());
  w.Key("audit").BeginObject().Field("createdAt", *x.Audit->CreatedAt).Field("updatedAt", *x.Audit->UpdatedAt);
  w.Field("updatedById", *x.Audit->UpdatedById).EndObject();
  w.Field("dueOn", *x.DueOn);
  w.Key("history").BeginObject().Key("updatedById").Null().EndObject();
  w.Field("id", *x.Id).Field("kind", x.Kind);
  w.Key("meta").Write(x.Meta);
  w.Field("name", x.Name).Field("note", *x.Note);
  w.Key("tags").BeginArray();
  for (const bc::WidgetTag& t : *x.Tags) w.BeginObject().Field("label", t.Label).Field("sortOrder", *t.SortOrder).EndObject();
  w.EndArray().Field("weight", *x.Weight).EndObject();
}

std::string RawWidget(const bc::Widget& x) {
  std::string out;
  daze::json::Writer w(&out, {.order = daze::json::Order::kSorted, .canonical_numbers = true});
  WriteWidget(w, x);
  out.push_back('\n');
  return out;
}

std::string RawList(const bc::WidgetList& l) {
  std::string out;
  daze::json::Writer w(&out, {.order = daze::json::Order::kSorted, .canonical_numbers = true});
  w.BeginObject().Key("items").BeginArray();
  for (const bc::Widget& x : *l.Items) WriteWidget(w, x);
  w.EndArray().Field("limit", l.Limit).Field("offset", l.Offset).Field("total", l.Total).EndObject();
  out.push_back('\n');
  return out;
}

bc::WidgetList MakeList() {
  bc::WidgetList l;
  l.Items.emplace();
  for (int i = 0; i < 50; ++i) l.Items->push_back(MakeWidget(i));
  l.Limit = 50;
  l.Total = 50;
  return l;
}

// About 1 KiB of WidgetInput.
std::string InputBody() {
  std::string tags;
  for (int i = 0; i < 10; ++i) tags += std::string(i ? "," : "") + R"({"label":"etikett-)" + std::to_string(i) + R"(","sortOrder":)" + std::to_string(i) + "}";
  std::string body = R"({"name":"Neues Widget <Nord>","kind":"spring-loaded","ratio":0.75,"tags":[)" + tags + R"(],"note":")" +
                     std::string(560, 'n') + R"("})";
  return body;
}

bc::WidgetInput RawDecode(std::string_view text) {
  bc::WidgetInput in;
  daze::Result<daze::json::Value> v = daze::json::Parse(text);
  if (!v) std::abort();
  in.Name = v->Get("name").string_or("");
  in.Kind = v->Get("kind").string_or("");
  if (const auto* n = v->Get("note").as_string()) in.Note = *n;
  if (auto r = v->Get("ratio").as_double()) in.Ratio = *r;
  if (const auto* tags = v->Get("tags").as_array()) {
    in.Tags.emplace();
    for (const auto& t : *tags) {
      in.Tags->push_back(bc::WidgetTag{.Label = std::string(t.Get("label").string_or("")), .SortOrder = t.Get("sortOrder").as_int64()});
    }
  }
  return in;
}

class Server : public bc::StrictServerInterface {
 public:
  bc::Widget widget = MakeWidget(7);
  bc::WidgetList list = MakeList();
  ag::Reply GetWidget(const daze::Context&, bc::GetWidgetRequestObject&) override {
    bc::GetWidget200JSONResponse r;
    r.Body = widget;
    return r;
  }
  ag::Reply ListWidgets(const daze::Context&, bc::ListWidgetsRequestObject&) override {
    bc::ListWidgets200JSONResponse r;
    r.Body = list;
    return r;
  }
  ag::Reply DeleteWidget(const daze::Context&, bc::DeleteWidgetRequestObject&) override {
    return bc::DeleteWidget204Response{};
  }
  ag::Reply CreateWidget(const daze::Context&, bc::CreateWidgetRequestObject& req) override {
    bc::CreateWidget201JSONResponse r;
    r.Body = widget;
    r.Body.Name = req.Body.Name;
    return r;
  }
};

struct Frame {
  Server server;
  daze::http::Handler h = bc::HandlerWithOptions(bc::NewStrictHandlerWithOptions(server, {}, ag::ProblemOptions()), {});
};

Frame& TheFrame() {
  static Frame f;
  return f;
}

void ServeLoop(benchmark::State& st, const char* method, const char* target, const std::string& body, int want) {
  Frame& f = TheFrame();
  Request base = *Request::Make(method, target);
  base.body = body;
  size_t bytes = 0;
  for (auto _ : st) {
    Request req = base;
    Recorder rec;
    f.h(rec, req);
    if (rec.response().status != want) {
      std::fprintf(stderr, "%s %s: %d %s\n", method, target, rec.response().status, rec.response().body.c_str());
      std::abort();
    }
    bytes = rec.response().body.size();
    benchmark::DoNotOptimize(rec);
  }
  st.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_Serve_GetWidget(benchmark::State& st) { ServeLoop(st, "GET", "/v1/widgets/w1", "", 200); }
void BM_Serve_ListWidgets50(benchmark::State& st) {
  ServeLoop(st, "GET", "/v1/widgets?from=2026-01-01&limit=50&kinds=gear&kinds=lever", "", 200);
}
// The frame alone: an answer without a body.
void BM_Serve_DeleteWidget204(benchmark::State& st) { ServeLoop(st, "DELETE", "/v1/widgets/w1", "", 204); }
void BM_Serve_CreateWidget1KiB(benchmark::State& st) { ServeLoop(st, "POST", "/v1/widgets", InputBody(), 201); }
// The request copy each Serve iteration makes, to take out of the share.
void BM_RequestCopy(benchmark::State& st) {
  Request base = *Request::Make("POST", "/v1/widgets");
  base.body = InputBody();
  for (auto _ : st) {
    Request req = base;
    benchmark::DoNotOptimize(req);
  }
}

// The stub operation's copy of its answer.
void BM_Copy_Widget(benchmark::State& st) {
  bc::Widget w = MakeWidget(7);
  for (auto _ : st) {
    bc::Widget c = w;
    benchmark::DoNotOptimize(c);
  }
}
void BM_Copy_List50(benchmark::State& st) {
  bc::WidgetList l = MakeList();
  for (auto _ : st) {
    bc::WidgetList c = l;
    benchmark::DoNotOptimize(c);
  }
}

void BM_Codec_EncodeWidget(benchmark::State& st) {
  bc::Widget w = MakeWidget(7);
  for (auto _ : st) {
    Recorder rec;
    (void)ag::WriteJSONBody(rec, 200, bc::types::Widget, &w);
    benchmark::DoNotOptimize(rec);
  }
}
void BM_Raw_EncodeWidget(benchmark::State& st) {
  bc::Widget w = MakeWidget(7);
  for (auto _ : st) {
    Recorder rec;
    rec.header().Set("Content-Type", "application/json");
    rec.WriteHeader(200);
    (void)rec.Write(RawWidget(w));
    benchmark::DoNotOptimize(rec);
  }
}
void BM_Codec_EncodeList50(benchmark::State& st) {
  bc::WidgetList l = MakeList();
  for (auto _ : st) {
    Recorder rec;
    (void)ag::WriteJSONBody(rec, 200, bc::types::WidgetList, &l);
    benchmark::DoNotOptimize(rec);
  }
}
void BM_Raw_EncodeList50(benchmark::State& st) {
  bc::WidgetList l = MakeList();
  for (auto _ : st) {
    Recorder rec;
    rec.header().Set("Content-Type", "application/json");
    rec.WriteHeader(200);
    (void)rec.Write(RawList(l));
    benchmark::DoNotOptimize(rec);
  }
}
void BM_Codec_Decode1KiB(benchmark::State& st) {
  const std::string body = InputBody();
  for (auto _ : st) {
    bc::WidgetInput in;
    if (ag::Decode(bc::types::WidgetInput, body, &in)) std::abort();
    benchmark::DoNotOptimize(in);
  }
}
void BM_Raw_Decode1KiB(benchmark::State& st) {
  const std::string body = InputBody();
  for (auto _ : st) {
    bc::WidgetInput in = RawDecode(body);
    benchmark::DoNotOptimize(in);
  }
}

// The generated codec writes what the hand-written code writes.
[[maybe_unused]] const bool kSame = [] {
  bc::Widget w = MakeWidget(7);
  bc::WidgetList l = MakeList();
  Recorder a, b;
  (void)ag::WriteJSONBody(a, 200, bc::types::Widget, &w);
  (void)ag::WriteJSONBody(b, 200, bc::types::WidgetList, &l);
  if (a.response().body != RawWidget(w) || b.response().body != RawList(l)) {
    std::fprintf(stderr, "codec and hand-written encoding differ:\n%s%s", a.response().body.c_str(), RawWidget(w).c_str());
    std::abort();
  }
  return true;
}();

BENCHMARK(BM_Serve_GetWidget);
BENCHMARK(BM_Serve_ListWidgets50);
BENCHMARK(BM_Serve_CreateWidget1KiB);
BENCHMARK(BM_Serve_DeleteWidget204);
BENCHMARK(BM_RequestCopy);
BENCHMARK(BM_Copy_Widget);
BENCHMARK(BM_Copy_List50);
BENCHMARK(BM_Codec_EncodeWidget);
BENCHMARK(BM_Raw_EncodeWidget);
BENCHMARK(BM_Codec_EncodeList50);
BENCHMARK(BM_Raw_EncodeList50);
BENCHMARK(BM_Codec_Decode1KiB);
BENCHMARK(BM_Raw_Decode1KiB);

}  // namespace

BENCHMARK_MAIN();
