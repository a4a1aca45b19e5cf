// A typical list answer (50 projects with nested customer and tags), encoded
// from typed records and parsed back, against nlohmann-json.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/json/writer.h"

namespace {

struct Customer {
  std::string id, name, city;
};
struct Project {
  std::string id, number, name, status, updated_at;
  int64_t budget_cents;
  double progress;
  bool archived;
  Customer customer;
  std::vector<std::string> tags;
};

std::vector<Project> Items() {
  std::vector<Project> items;
  for (int i = 0; i < 50; ++i) {
    items.push_back(Project{
        .id = "0190f3a2-7c1e-7b55-9e0a-4c5d6e7f" + std::to_string(1000 + i),
        .number = "P-2026-" + std::to_string(100 + i),
        .name = "Sanierung Dachstuhl Müllergasse " + std::to_string(i) + " <Bauabschnitt & Nord>",
        .status = i % 3 ? "active" : "planned",
        .updated_at = "2026-12-16T19:25:44Z",
        .budget_cents = 1234567 + i * 1000,
        .progress = i / 7.0,
        .archived = i % 5 == 0,
        .customer = {"0190f3a2-7c1e-7b55-9e0a-aaaaaaaa" + std::to_string(1000 + i), "Bau Huber GmbH", "Wien"},
        .tags = {"dach", "holz", "2026"},
    });
  }
  return items;
}

std::string EncodeOurs(const std::vector<Project>& items) {
  std::string out;
  out.reserve(16384);
  daze::json::Writer w(&out);
  w.BeginObject().Key("items").BeginArray();
  for (const Project& p : items) {
    w.BeginObject()
        .Field("archived", p.archived)
        .Field("budgetCents", p.budget_cents)
        .Key("customer")
        .BeginObject()
        .Field("city", p.customer.city)
        .Field("id", p.customer.id)
        .Field("name", p.customer.name)
        .EndObject()
        .Field("id", p.id)
        .Field("name", p.name)
        .Field("number", p.number)
        .Field("progress", p.progress)
        .Field("status", p.status)
        .Key("tags")
        .Strings(p.tags)
        .Field("updatedAt", p.updated_at)
        .EndObject();
  }
  w.EndArray().Field("limit", 50).Field("offset", 0).Field("total", 50).EndObject();
  out.push_back('\n');
  return out;
}

std::string EncodeNlohmann(const std::vector<Project>& items) {
  nlohmann::ordered_json doc;
  auto& arr = doc["items"] = nlohmann::ordered_json::array();
  for (const Project& p : items) {
    nlohmann::ordered_json o;
    o["archived"] = p.archived;
    o["budgetCents"] = p.budget_cents;
    o["customer"] = {{"city", p.customer.city}, {"id", p.customer.id}, {"name", p.customer.name}};
    o["id"] = p.id;
    o["name"] = p.name;
    o["number"] = p.number;
    o["progress"] = p.progress;
    o["status"] = p.status;
    o["tags"] = p.tags;
    o["updatedAt"] = p.updated_at;
    arr.push_back(std::move(o));
  }
  doc["limit"] = 50;
  doc["offset"] = 0;
  doc["total"] = 50;
  return doc.dump() + "\n";
}

void BM_EncodeListDaze(benchmark::State& st) {
  auto items = Items();
  size_t n = 0;
  for (auto _ : st) {
    std::string s = EncodeOurs(items);
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}
BENCHMARK(BM_EncodeListDaze);

void BM_EncodeListNlohmann(benchmark::State& st) {
  auto items = Items();
  size_t n = 0;
  for (auto _ : st) {
    std::string s = EncodeNlohmann(items);
    n = s.size();
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}
BENCHMARK(BM_EncodeListNlohmann);

void BM_EncodeValueTreeDaze(benchmark::State& st) {
  auto v = daze::json::Parse(EncodeOurs(Items()));
  for (auto _ : st) {
    auto s = daze::json::Encode(*v, {.order = daze::json::Order::kSorted});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EncodeValueTreeDaze);

void BM_EncodeValueTreeNlohmann(benchmark::State& st) {
  auto v = nlohmann::json::parse(EncodeOurs(Items()));  // std::map: sorted keys
  for (auto _ : st) {
    auto s = v.dump();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EncodeValueTreeNlohmann);

void BM_ParseListDaze(benchmark::State& st) {
  std::string doc = EncodeOurs(Items());
  for (auto _ : st) {
    auto v = daze::json::Parse(doc);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseListDaze);

void BM_ParseListNlohmann(benchmark::State& st) {
  std::string doc = EncodeOurs(Items());
  for (auto _ : st) {
    auto v = nlohmann::ordered_json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseListNlohmann);

}  // namespace

BENCHMARK_MAIN();
