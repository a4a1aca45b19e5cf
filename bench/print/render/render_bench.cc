// The one-shot print path against the bare engine, on a one-page invoice
// (letterhead, address, meta lines, a four-row table, totals, footer) with the
// default theme, PDF/A:
//   Print/invoice     Printer::Print, confined by the real bubblewrap, each
//                     worker started for its job (no spares kept)
//   Print/invoice-spare        the same with spare workers kept, each print
//                     finding its spare started a second earlier; the idle
//                     spares' memory as counters
//   Print/invoice-after-burst  with spares kept, the print right after as many
//                     prints at once as there are worker turns
//   Print/invoice-none-ready   the same after as many prints at once as there
//                     are idle spares: every spare is taken, the print's own
//                     is one started by the burst and still loading
//   Print/invoice-no-spare     with spares kept, a print that finds no spare
//                     at all: a burst larger than the spares kept has taken
//                     every one (each idle spare is taken and held, as the
//                     burst's other prints hold theirs), so that the print
//                     starts its own worker
//   Bare/invoice      the pinned engine once in a fresh `node` process on a
//                     work directory holding the same layout (no daze, no
//                     sandbox)
//   Interleaved/invoice        the bare one-shot, the print after a burst,
//                     the print with none ready and the print that finds no
//                     spare at all in interleaved rounds:
//                     medians and their ratios to the bare one-shot
//   Split/...         the parts of a print, measured one by one (see README)
//   Print/card-png    a share card as PNG
//   Screenshot/items  the band around the invoice's table
// This binary is also a worker: prints start the running executable.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "benchlib/stats.h"
#include "print/builtins/themes.h"
#include "print/printer/printer.h"
#include "print/render/expand.h"
#include "print/typst/files.h"
#include "print/typst/sandbox.h"
#include "print/typst/spare.h"
#include "print/typst/worker.h"
#include "sandbox/proc/proc.h"

namespace daze {
namespace {

using namespace render;

const std::string kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40"><rect width="120" height="40" rx="6" )"
    R"(fill="#1c1a16"/><text x="12" y="28" font-size="22" fill="#fff">Bau</text></svg>)";

TSpan L(std::string text) { return Lit{.Text = std::move(text)}; }
TSpan B(std::string path) { return Bind{.Path = std::move(path)}; }
TSpan Sum(std::string path) { return Bind{.Path = std::move(path), .Format = "symbol"}; }
TNode Right(std::string id, std::vector<TSpan> spans) {
  return TPara{.Base = {.ID = std::move(id), .Place = {.Align = "right"}}, .Spans = Seq<TSpan>(std::move(spans))};
}

Template Invoice() {
  return Template{
      .Meta = {.Title = {L("Rechnung "), B("doc.number")}, .Author = {B("org.name")}},
      .Page = {.MarginTop = 25, .MarginBottom = 20, .MarginLeft = 25, .MarginRight = 20, .FirstMarginTop = 45},
      .FirstHeader = {TBox{.Base = {.ID = "letterhead"}, .Dir = "row", .Children = {
          TPicture{.Base = {.ID = "logo", .Place = {.Width = {.Unit = "mm", .Value = 30}}}, .Src = {.Path = "org.logo"},
                   .Height = 12},
          TPara{.Base = {.ID = "org", .Place = {.Align = "right"}}, .Style = "orgName",
                .Spans = {B("org.name"), L("\n"), B("org.address")}}}}},
      .Footer = {TPara{.Base = {.ID = "footer", .Place = {.Align = "center"}}, .Style = "muted",
                       .Spans = {B("org.name"), L(" \u00b7 IBAN "), B("org.iban"), L(" \u00b7 Seite "), PageNo{},
                                 L(" / "), PageCount{}}}},
      .Body = {
          TPara{.Base = {.ID = "address"},
                .Spans = {B("customer.name"), L("\n"), B("customer.street"), L("\n"), B("customer.city")}},
          TPara{.Base = {.ID = "title", .Place = {.SpaceBefore = 10}}, .Style = "title",
                .Spans = {L("Rechnung "), B("doc.number")}},
          TPara{.Base = {.ID = "meta"}, .Style = "muted",
                .Spans = {L("Datum: "), B("doc.date"), L("\nKundennummer: "), B("customer.number"),
                          L("\nLeistungszeitraum: "), B("doc.period")}},
          TPara{.Base = {.ID = "intro"}, .Spans = {L("Sehr geehrte Damen und Herren,\n\nwir verrechnen:")}},
          Slot{.Base = {.ID = "items", .Place = {.SpaceBefore = 4}}, .Path = "doc.items", .Style = "table"},
          TDivider{.Base = {.ID = "rule"}},
          Right("net", {L("Netto "), Sum("doc.net")}),
          Right("vat", {L("USt 20 % "), Sum("doc.vat")}),
          Right("total", {Lit{.Text = "Summe ", .Bold = true}, Sum("doc.total")}),
          TPara{.Base = {.ID = "terms"}, .Style = "muted", .Spans = {L("Zahlbar binnen 14 Tagen ohne Abzug.")}},
      },
  };
}

Record Rec(std::initializer_list<std::pair<const std::string, Value>> fields) {
  Record r;
  r.Fields = fields;
  return r;
}

Record InvoiceRecord() {
  const Table items{.Columns = {{.Name = "pos", .Label = "Pos.", .Kind = ValueKind::kNumber},
                                {.Name = "text", .Label = "Leistung", .Kind = ValueKind::kText},
                                {.Name = "amount", .Label = "Betrag", .Kind = ValueKind::kMoney}},
                    .Rows = {{Number{.Units = 1}, Text{"Mauerwerk EG, 24 m\u00b2"}, Money{1250000}},
                             {Number{.Units = 2}, Text{"Innenputz"}, Money{380000}},
                             {Number{.Units = 3}, Text{"Ger\u00fcst, 3 Wochen"}, Money{96000}},
                             {Number{.Units = 4}, Text{"Bauschuttentsorgung"}, Money{42000}}}};
  return Rec({
      {"org", Rec({{"name", Text{"Bau & Co GmbH"}}, {"address", Text{"Hauptstra\u00dfe 1, 4020 Linz"}},
                   {"iban", Text{"AT61 1904 3002 3457 3201"}}, {"logo", Image{.SHA = typst::SHA256(kLogo)}}})},
      {"customer", Rec({{"name", Text{"Familie Huber"}}, {"street", Text{"Gartenweg 7"}},
                        {"city", Text{"4040 Linz"}}, {"number", Text{"K-1042"}}})},
      {"doc", Rec({{"number", Text{"R-2026-17"}}, {"date", Text{"17.12.2026"}}, {"period", Text{"November 2026"}},
                   {"items", items}, {"net", Money{1768000}}, {"vat", Money{353600}}, {"total", Money{2121600}}})},
  });
}

const printer::Printer& ThePrinter() {
  static const auto* p = new printer::Printer(nullptr, {{typst::SHA256(kLogo), kLogo}});
  return *p;
}

printer::Job InvoiceJob() {
  return printer::Job{.Template = Invoice(), .Theme = builtins::DefaultTheme(), .Record = InvoiceRecord()};
}

Layout InvoiceLayout() {
  Result<Layout> l = Expand(Invoice(), builtins::DefaultTheme(), InvoiceRecord());
  if (!l) {
    std::fprintf(stderr, "expand: %s\n", l.error().message().c_str());
    std::abort();
  }
  return *l;
}

typst::WorkDir Prepared(const Layout& layout) {
  Result<typst::WorkDir> dir = typst::Prepare({{typst::SHA256(kLogo), kLogo}}, typst::BuiltinFonts(), layout, false,
                                              false);
  if (!dir) {
    std::fprintf(stderr, "prepare: %s\n", dir.error().message().c_str());
    std::abort();
  }
  return std::move(*dir);
}

void Check(benchmark::State& state, const Error& err) {
  if (err) state.SkipWithError(err.message().c_str());
}

void BM_PrintInvoice(benchmark::State& state) {
  const printer::Job job = InvoiceJob();
  for (auto _ : state) {
    Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
    if (!out) Check(state, out.error());
  }
}

// A process's resident and proportional set sizes in KiB, with those of its
// children (a spare is bubblewrap and the worker it started).
void AddMemory(int pid, long* rss_kb, long* pss_kb) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream smaps(proc + "/smaps_rollup");
  for (std::string key; smaps >> key;) {
    long v = 0;
    if (key == "Rss:" && smaps >> v) *rss_kb += v;
    if (key == "Pss:" && smaps >> v) *pss_kb += v;
  }
  std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
  for (int child = 0; children >> child;) AddMemory(child, rss_kb, pss_kb);
}

// How long the benchmark gives a spare to load the engine before it counts
// as ready; the machine may be busy.
constexpr auto kSpareLoad = std::chrono::milliseconds(1500);

void BM_PrintInvoiceSpare(benchmark::State& state) {
  const printer::Job job = InvoiceJob();
  typst::KeepSpares();
  long rss = 0, pss = 0;
  int spares = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(kSpareLoad);
    if (spares == 0) {
      for (int pid : typst::Spares().idle_pids) {
        AddMemory(pid, &rss, &pss);
        spares++;
      }
    }
    state.ResumeTiming();
    Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
    if (!out) Check(state, out.error());
  }
  typst::StopSpares();
  if (spares > 0) {
    state.counters["idle_spares"] = spares;
    state.counters["spare_rss_MiB"] = static_cast<double>(rss) / spares / 1024;
    state.counters["spare_pss_MiB"] = static_cast<double>(pss) / spares / 1024;
  }
}

// With spares kept: gives the spares time to load, then makes `burst`
// prints at once and waits for them.
void Burst(const printer::Job& job, int burst) {
  std::this_thread::sleep_for(kSpareLoad);
  std::vector<std::thread> prints;
  for (int i = burst; i > 0; i--) {
    prints.emplace_back([&] { (void)ThePrinter().Print(Context::Background(), job); });
  }
  for (std::thread& t : prints) t.join();
}

// The print right after `burst` prints at once, with spares kept.
void PrintAfterBurst(benchmark::State& state, const std::function<int()>& burst) {
  const printer::Job job = InvoiceJob();
  typst::KeepSpares();
  for (auto _ : state) {
    state.PauseTiming();
    Burst(job, burst());
    state.ResumeTiming();
    Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
    if (!out) Check(state, out.error());
  }
  typst::StopSpares();
}

void BM_PrintInvoiceAfterBurst(benchmark::State& state) {
  PrintAfterBurst(state, [] { return typst::MaxWorkers(); });
}

void BM_PrintInvoiceNoneReady(benchmark::State& state) {
  PrintAfterBurst(state, [] { return static_cast<int>(typst::Spares().idle_pids.size()); });
}

// Every idle spare taken, as the other prints of a burst larger than the
// spares kept take theirs; they are held until Release.
struct Drained {
  std::vector<typst::Spare> spares;

  static Drained All() {
    Drained d;
    while (std::optional<typst::Spare> s = typst::TakeSpare()) d.spares.push_back(std::move(*s));
    return d;
  }
  // Ends the held spares (their input closed, on which they end) and removes
  // their work directories.
  void Release() {
    for (typst::Spare& s : spares) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
      (void)s.process.Finish(ctx, std::nullopt);
      cancel();
      typst::RemoveLater(std::move(s.dir));
    }
    spares.clear();
  }
};

// With spares kept, the print that finds no spare: every idle one is taken
// right before it.
void BM_PrintInvoiceNoSpare(benchmark::State& state) {
  const printer::Job job = InvoiceJob();
  typst::KeepSpares();
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(kSpareLoad);
    Drained burst = Drained::All();
    state.ResumeTiming();
    Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
    state.PauseTiming();
    burst.Release();
    state.ResumeTiming();
    if (!out) Check(state, out.error());
  }
  typst::StopSpares();
}

// The bare engine once in a fresh `node` process on `dir`, which holds the
// invoice's layout.
proc::Command BareCommand(const typst::WorkDir& dir) {
  const std::string engine = DAZE_TYPST_ENGINE_DIR;
  // The build copies bare.js beside this binary.
  const std::string script = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bare.js";
  return {.path = "/usr/bin/node",
          .args = {script, engine, dir.path(), dir.path() + "/out.pdf"},
          .env = {"FONTCONFIG_FILE=" + engine + "/fonts.conf", "PATH=/usr/bin:/bin", "SOURCE_DATE_EPOCH=0"}};
}

void BM_BareInvoice(benchmark::State& state) {
  typst::WorkDir dir = Prepared(InvoiceLayout());
  const proc::Command node = BareCommand(dir);
  for (auto _ : state) {
    proc::Outcome r = proc::Run(Context::Background(), node);
    if (r.err) Check(state, Wrap(r.err, r.output));
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The bare engine and our print with spares kept in interleaved rounds, so
// that both meet the same load: per round (in turns of their order) the bare
// one-shot, the print right after as many prints at once as there are worker
// turns ("after burst"), the print right after as many as there are idle
// spares ("none ready") and the print that finds no spare at all, every idle
// one taken right before it ("no spare"). Medians in ms, their ratios to the
// bare one's, and the load average at the start.
void BM_Interleaved(benchmark::State& state) {
  // One round is enough to show that the smoke run works.
  const int rounds = ::daze::bench::sized(static_cast<int>(state.range(0)), 1);
  const printer::Job job = InvoiceJob();
  typst::WorkDir dir = Prepared(InvoiceLayout());
  const proc::Command node = BareCommand(dir);
  double load1 = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load1) != 1) load1 = 0;
    std::fclose(f);
  }
  std::vector<double> bare, burst, none, no_spare;
  int took_refill = 0;  // "no spare" prints that took a replacement started after the others
  typst::KeepSpares();
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (int step = 0; step < 4; ++step) {
        switch ((round + step) % 4) {
          case 0: {
            std::this_thread::sleep_for(kSpareLoad);
            const Clock::time_point start = Clock::now();
            proc::Outcome r = proc::Run(Context::Background(), node);
            bare.push_back(Milliseconds(Clock::now() - start));
            if (r.err) Check(state, Wrap(r.err, r.output));
            break;
          }
          case 1:
          case 2: {
            const bool after_burst = (round + step) % 4 == 1;
            Burst(job, after_burst ? typst::MaxWorkers() : static_cast<int>(typst::Spares().idle_pids.size()));
            const Clock::time_point start = Clock::now();
            Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
            (after_burst ? burst : none).push_back(Milliseconds(Clock::now() - start));
            if (!out) Check(state, out.error());
            break;
          }
          case 3: {
            std::this_thread::sleep_for(kSpareLoad);
            Drained others = Drained::All();
            const int64_t taken = typst::Spares().taken;
            const Clock::time_point start = Clock::now();
            Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
            no_spare.push_back(Milliseconds(Clock::now() - start));
            // A replacement the keeper started meanwhile may have been taken,
            // still loading.
            if (typst::Spares().taken > taken) took_refill++;
            others.Release();
            if (!out) Check(state, out.error());
            break;
          }
        }
      }
    }
  }
  typst::StopSpares();
  const double b = Median(bare);
  state.counters["load1"] = load1;
  state.counters["bare_ms"] = b;
  state.counters["after_burst_ms"] = Median(burst);
  state.counters["none_ready_ms"] = Median(none);
  state.counters["no_spare_ms"] = Median(no_spare);
  state.counters["no_spare_took_refill"] = took_refill;
  if (b > 0) {
    state.counters["after_burst_ratio"] = Median(burst) / b;
    state.counters["none_ready_ratio"] = Median(none) / b;
    state.counters["no_spare_ratio"] = Median(no_spare) / b;
  }
}

void BM_SplitExpand(benchmark::State& state) {
  const Template tpl = Invoice();
  const Theme theme = builtins::DefaultTheme();
  const Record rec = InvoiceRecord();
  for (auto _ : state) benchmark::DoNotOptimize(Expand(tpl, theme, rec));
}

void BM_SplitWorkDir(benchmark::State& state) {
  const Layout layout = InvoiceLayout();
  for (auto _ : state) {
    typst::WorkDir dir = Prepared(layout);
    state.PauseTiming();
    dir.Remove();
    state.ResumeTiming();
  }
}

void BM_SplitSandboxStart(benchmark::State& state) {
  typst::WorkDir dir = Prepared(Layout{});
  const typst::SandboxSpec spec{.Bin = "/usr/bin/true", .Args = {}, .Root = dir.path(), .Env = typst::WorkerEnv("0")};
  for (auto _ : state) Check(state, typst::DefaultSandbox().Run(Context::Background(), spec).err);
}

void BM_SplitWorkerVersion(benchmark::State& state) {
  typst::WorkDir dir = Prepared(Layout{});
  Result<typst::WorkerCommand> self = typst::Invocation({"--version"});
  const typst::SandboxSpec spec{.Bin = self->path, .Args = self->args, .Root = dir.path(), .Env = typst::WorkerEnv("0")};
  for (auto _ : state) Check(state, typst::DefaultSandbox().Run(Context::Background(), spec).err);
}

void BM_SplitCompile(benchmark::State& state, bool empty) {
  typst::WorkDir dir = Prepared(empty ? Layout{} : InvoiceLayout());
  for (auto _ : state) {
    Result<std::string> pdf =
        typst::Compiler{}.Compile(Context::Background(), dir.path(), dir.Program(), typst::Format::PDF, 0);
    if (!pdf) Check(state, pdf.error());
  }
}

void BM_SplitReadOutput(benchmark::State& state) {
  typst::WorkDir dir = Prepared(InvoiceLayout());
  Result<std::string> pdf =
      typst::Compiler{}.Compile(Context::Background(), dir.path(), dir.Program(), typst::Format::PDF, 0);
  if (!pdf) Check(state, pdf.error());
  for (auto _ : state) benchmark::DoNotOptimize(typst::ReadFile(dir.path() + "/out.pdf"));
}

void BM_SplitCleanUp(benchmark::State& state) {
  const Layout layout = InvoiceLayout();
  for (auto _ : state) {
    state.PauseTiming();
    typst::WorkDir dir = Prepared(layout);
    Result<std::string> pdf =
        typst::Compiler{}.Compile(Context::Background(), dir.path(), dir.Program(), typst::Format::PDF, 0);
    state.ResumeTiming();
    dir.Remove();
  }
}

void BM_CardPng(benchmark::State& state) {
  printer::Job job{.Template = Template{.Page = {.Width = 120, .Height = 63},
                                        .Body = {TPara{.Base = {.ID = "mark"}, .Style = "wordmark", .Spans = {L("daze")}},
                                                 TDivider{.Base = {.ID = "bar", .Place = {.Width = {.Unit = "mm", .Value = 20}}}},
                                                 TPara{.Base = {.ID = "tag"}, .Style = "tagline", .Spans = {B("tag")}}}},
                   .Theme = builtins::CardTheme(),
                   .Record = Rec({{"tag", Text{"Baustelle\n\nB\u00fcro"}}}),
                   .Format = typst::Format::PNG};
  for (auto _ : state) {
    Result<printer::Print> out = ThePrinter().Print(Context::Background(), job);
    if (!out) Check(state, out.error());
  }
}

void BM_Screenshot(benchmark::State& state) {
  const printer::Job job = InvoiceJob();
  for (auto _ : state) {
    Result<typst::Shot> shot = ThePrinter().Screenshot(Context::Background(), "items", 0, job);
    if (!shot) Check(state, shot.error());
  }
}

void Setup(benchmark::internal::Benchmark* b) {
  if (bench::smoke()) {
    b->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    return;
  }
  b->Iterations(::daze::bench::sized(3, 2))->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PrintInvoice)->Name("Print/invoice")->Apply(Setup);
BENCHMARK(BM_BareInvoice)->Name("Bare/invoice")->Apply(Setup);
BENCHMARK(BM_PrintInvoiceSpare)->Name("Print/invoice-spare")->Apply(Setup);
BENCHMARK(BM_PrintInvoiceAfterBurst)->Name("Print/invoice-after-burst")->Apply(Setup);
BENCHMARK(BM_PrintInvoiceNoneReady)->Name("Print/invoice-none-ready")->Apply(Setup);
BENCHMARK(BM_PrintInvoiceNoSpare)->Name("Print/invoice-no-spare")->Apply(Setup);
BENCHMARK(BM_Interleaved)->Name("Interleaved/invoice")->Arg(9)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitExpand)->Name("Split/1-expansion")->Apply(Setup);
BENCHMARK(BM_SplitWorkDir)->Name("Split/2-work-directory")->Apply(Setup);
BENCHMARK(BM_SplitSandboxStart)->Name("Split/3-sandbox-start")->Apply(Setup);
BENCHMARK(BM_SplitWorkerVersion)->Name("Split/4-sandbox-and-worker-process")->Apply(Setup);
BENCHMARK_CAPTURE(BM_SplitCompile, empty, true)->Name("Split/5-engine-loaded-empty-document")->Apply(Setup);
BENCHMARK_CAPTURE(BM_SplitCompile, invoice, false)->Name("Split/6-command-invoice")->Apply(Setup);
BENCHMARK(BM_SplitReadOutput)->Name("Split/7-read-output")->Apply(Setup);
BENCHMARK(BM_SplitCleanUp)->Name("Split/8-clean-up")->Apply(Setup);
BENCHMARK(BM_CardPng)->Name("Print/card-png")->Apply(Setup);
BENCHMARK(BM_Screenshot)->Name("Screenshot/items")->Apply(Setup);

}  // namespace
}  // namespace daze
