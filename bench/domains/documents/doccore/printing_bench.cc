// A document preview against the print of its frozen inputs alone, on the
// test cluster (needs the test command's environment: DAZE_TEST_PGHOST, ...):
// one open invoice of 20 lines, previewed through the template service
// (print record from the rows, template resolution, theme, one worker in the
// sandbox) and printed through Printer::Print with the same template, theme,
// record and date. The medians of both show what the service adds beside
// typesetting.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/numbering/numbers/numbers.h"
#include "print/builtins/builtin.h"
#include "print/printer/printer.h"
#include "print/typst/worker.h"
#include "testlib/dbtest.h"
#include "testlib/kinds.h"

namespace daze::doccore {
namespace {

using invoicestore::NewInvoiceService;

struct Setup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<printer::Printer> printer;
  std::string document;
  frozen inputs;
  std::string error;
};

Setup& TheSetup() {
  static Setup* s = [] {
    auto* s = new Setup;
    testkinds::Register();
    const Context ctx = Context::Background();
    auto db = dbtest::Migrated();
    if (!db.ok()) return s->error = db.error().message(), s;
    s->db = std::move(*db);
    auto pool = dbtest::OpenPool(*s->db);
    if (!pool.ok()) return s->error = pool.error().message(), s;
    s->pool = std::move(*pool);
    s->printer = std::make_unique<printer::Printer>(
        nullptr, typst::Assets{{builtins::MarkSHA(), std::string(builtins::MarkSVG())}});
    const std::string project = ids::New();
    if (auto r = s->pool->Exec(ctx, "INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" +
                                        project + "', 'P-1', 'Halle 3', now(), now())");
        !r.ok()) {
      return s->error = r.error().message(), s;
    }
    invoicemodel::InvoiceInput in{.ProjectID = project,
                                  .Subject = "Rohbau",
                                  .Language = "de",
                                  .DiscountBp = 300,
                                  .SkontoBp = 200,
                                  .SkontoDays = 14};
    for (int i = 1; i <= 20; ++i) {
      in.Lines.push_back({.Position = std::to_string(i), .Body = "Leistung " + std::to_string(i),
                          .AmountCents = 10000 * i, .VatBp = i % 4 == 0 ? 1000 : 2000});
    }
    auto rec = NewInvoiceService(*s->pool, numbers::Numbering::New()).CreateInvoice(ctx, in);
    if (!rec.ok()) return s->error = rec.error().message(), s;
    s->document = rec->Document.ID;
    auto p = DocumentService(*s->pool).BuildPrintable(ctx, s->document, Now());
    if (!p.ok()) return s->error = p.error().message(), s;
    auto f = TemplateService(*s->pool, s->printer.get()).Freeze(ctx, *p);
    if (!f.ok()) return s->error = f.error().message(), s;
    s->inputs = std::move(*f);
    return s;
  }();
  return *s;
}

void BM_PreviewDocument(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const TemplateService svc(*s.pool, s.printer.get());
  for (auto _ : state) {
    Result<std::string> pdf = svc.PreviewDocument(Context::Background(), s.document);
    if (!pdf.ok()) return state.SkipWithError(pdf.error().message().c_str());
  }
}

void BM_PrinterPrint(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const printer::Job job{.Template = s.inputs.Template, .Theme = s.inputs.Theme, .Record = s.inputs.Record,
                         .Epoch = s.inputs.Epoch, .Preview = true};
  for (auto _ : state) {
    Result<printer::Print> out = s.printer->Print(Context::Background(), job);
    if (!out.ok()) return state.SkipWithError(out.error().message().c_str());
  }
}

void Repeated(benchmark::internal::Benchmark* b) {
  b->Iterations(::daze::bench::sized(3, 2))->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PreviewDocument)->Name("PreviewDocument/invoice-20-lines")->Apply(Repeated);
BENCHMARK(BM_PrinterPrint)->Name("Printer.Print/same-inputs")->Apply(Repeated);

}  // namespace
}  // namespace daze::doccore
