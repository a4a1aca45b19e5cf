// Request validation per request: an invoice-shaped create body of 30 lines
// (validation reads and parses the body itself) beside json::Parse of the
// same bytes, and a list GET with five query parameters (two of them filled
// in from defaults). The ratio of interest is ValidateInvoice30 /
// ParseInvoice30.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "api/openapi/openapi.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace {

const char* kDoc = R"({
  "openapi": "3.0.3",
  "paths": {
    "/v1/invoices": {
      "get": {"parameters": [
        {"name": "limit", "in": "query", "schema": {"type": "integer", "format": "int64", "default": 50, "minimum": 1, "maximum": 500}},
        {"name": "offset", "in": "query", "schema": {"type": "integer", "format": "int64", "default": 0, "minimum": 0}},
        {"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 200}},
        {"name": "status", "in": "query", "schema": {"type": "string", "enum": ["draft", "issued", "paid", "cancelled"]}},
        {"name": "from", "in": "query", "schema": {"type": "string", "format": "date"}}
      ]},
      "post": {"requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/InvoiceInput"}}}}}
    }
  },
  "components": {"schemas": {
    "InvoiceInput": {"type": "object", "additionalProperties": false, "required": ["customerId", "issueDate", "lines"],
      "properties": {
        "customerId": {"type": "string", "format": "uuid"},
        "projectId": {"type": "string", "format": "uuid", "nullable": true},
        "issueDate": {"type": "string", "format": "date"},
        "dueDate": {"type": "string", "format": "date", "nullable": true},
        "currency": {"type": "string", "enum": ["EUR", "CHF"], "default": "EUR"},
        "reference": {"type": "string", "maxLength": 200, "nullable": true},
        "notes": {"type": "string", "maxLength": 10000, "nullable": true},
        "lines": {"type": "array", "minItems": 1, "maxItems": 1000, "items": {"$ref": "#/components/schemas/InvoiceLine"}}}},
    "InvoiceLine": {"type": "object", "additionalProperties": false, "required": ["description", "quantity", "unitPriceCents"],
      "properties": {
        "position": {"type": "integer", "format": "int32", "minimum": 1},
        "articleNumber": {"type": "string", "maxLength": 64, "nullable": true},
        "description": {"type": "string", "minLength": 1, "maxLength": 2000},
        "quantity": {"type": "string", "pattern": "^-?[0-9]{1,9}([.][0-9]{1,4})?$"},
        "unit": {"type": "string", "maxLength": 16, "nullable": true},
        "unitPriceCents": {"type": "integer", "format": "int64"},
        "discountBp": {"type": "integer", "format": "int32", "minimum": 0, "maximum": 10000},
        "vatBp": {"type": "integer", "format": "int32", "minimum": 0, "maximum": 10000}}}
  }}
})";

// With `currency` left out, validation fills in its default and re-encodes
// the body.
std::string InvoiceBody(int lines, bool currency = true) {
  std::string body =
      R"({"customerId":"0190f3c4-7a4e-7c3b-9d51-2f0c1a8b9e11","projectId":null,"issueDate":"2024-06-30",)"
      R"("dueDate":"2024-07-14",)";
  if (currency) body += R"("currency":"EUR",)";
  body += R"("reference":"Dachsanierung Hauptstraße 12","notes":"Zahlbar ohne Abzug.","lines":[)";
  for (int i = 1; i <= lines; ++i) {
    if (i > 1) body += ",";
    body += fmt::format(
        R"({{"position":{},"articleNumber":"A-{:05}","description":"Ziegel verlegen, Abschnitt {} inkl. Material",)"
        R"("quantity":"{}.25","unit":"m2","unitPriceCents":{},"discountBp":0,"vatBp":2000}})",
        i, i * 7, i, i * 3, 1250 + i);
  }
  return body + "]}";
}

const daze::openapi::Validator& Shared() {
  static const auto* v = [] {
    auto doc = daze::json::Parse(kDoc);
    auto made = daze::openapi::Validator::New(*doc);
    if (!made) std::abort();
    return made->release();
  }();
  return *v;
}

void BM_ParseInvoice30(benchmark::State& state) {
  const std::string body = InvoiceBody(30);
  for (auto _ : state) {
    auto v = daze::json::Parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void Validate(benchmark::State& state, bool currency) {
  const daze::openapi::Validator& v = Shared();
  auto proto = *daze::http::Request::Make("POST", "/v1/invoices");
  proto.headers.Set("Content-Type", "application/json");
  const std::string body = InvoiceBody(30, currency);
  for (auto _ : state) {
    auto req = proto;
    req.body = daze::http::Body(body);
    daze::Error err = v.Validate(req);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_ValidateInvoice30(benchmark::State& state) { Validate(state, true); }
void BM_ValidateInvoice30DefaultFilled(benchmark::State& state) { Validate(state, false); }

void BM_ValidateListGet(benchmark::State& state) {
  const daze::openapi::Validator& v = Shared();
  const auto proto = *daze::http::Request::Make("GET", "/v1/invoices?q=dach&status=issued&from=2024-01-01");
  for (auto _ : state) {
    auto req = proto;
    daze::Error err = v.Validate(req);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(req);
  }
}

BENCHMARK(BM_ParseInvoice30);
BENCHMARK(BM_ValidateInvoice30);
BENCHMARK(BM_ValidateInvoice30DefaultFilled);
BENCHMARK(BM_ValidateListGet);

}  // namespace

BENCHMARK_MAIN();
