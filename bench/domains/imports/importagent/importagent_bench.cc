// The planner's peeks at large uploads and its reading of the API contract:
// a workbook of 200,000 rows and a CSV file, about 50 MB each, written at
// start into a temporary directory by Debian's Python, and describe_api of
// the largest POST body once the contract is loaded.
//
// Goals: each peek under 500 ms with less than 64 MiB of memory of its own
// ("peak_extra_MiB": the rise of the process's peak resident size over what
// it held with the file read, measured on the first peek); describe_api
// under 5 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/apigen/swagger.h"
#include "benchlib/stats.h"
#include "domains/imports/importagent/importagent.h"

namespace {

using namespace daze;
namespace fs = std::filesystem;

struct Inputs {
  fs::path dir;
  Inputs() {
    std::string tmpl = (fs::temp_directory_path() / "importagent-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::ofstream(dir / "make.py") << R"(
import random, sys, zipfile
d = sys.argv[1]
rnd = random.Random(7)
def word(n): return ''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(n))
rows = )" << ::daze::bench::sized(200000, 2000) << R"(
with open(d + '/big.csv', 'w') as f:
    for i in range(rows):
        f.write('%d;%s;%s;%s;%s\n' % (i, word(60), word(60), word(60), word(60)))
strings = [word(12) for _ in range(50000)]
with zipfile.ZipFile(d + '/big.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets><sheet name="Daten" sheetId="1"/></sheets></workbook>')
    z.writestr('xl/styles.xml', '<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>')
    z.writestr('xl/sharedStrings.xml', '<sst>' + ''.join('<si><t>%s</t></si>' % s for s in strings) + '</sst>')
    with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as w:
        w.write(b'<worksheet><sheetData>')
        for i in range(rows):
            r = i + 1
            w.write(('<row r="%d"><c r="A%d" t="s"><v>%d</v></c><c r="B%d" s="1"><v>%d</v></c><c r="C%d" t="inlineStr"><is><t>%s</t></is></c><c r="D%d" t="inlineStr"><is><t>%s</t></is></c></row>' % (r, r, i % 50000, r, 40000 + i % 9000, r, word(170), r, word(170))).encode())
        w.write(b'</sheetData></worksheet>')
)";
    std::string cmd = "/usr/bin/python3 '" + (dir / "make.py").string() + "' '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "writing the inputs failed\n");
  }
  ~Inputs() { fs::remove_all(dir); }
};

Inputs& TheInputs() {
  static Inputs in;
  return in;
}

// The file in one allocation, so that reading it leaves no higher peak
// behind than what it holds.
std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) return {};
  std::string out(size, '\0');
  std::ifstream in(p, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(size));
  return out;
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void PeekBench(benchmark::State& state, const char* name) {
  std::string bytes = ReadAll(TheInputs().dir / name);
  if (bytes.empty()) {
    state.SkipWithError("no input");
    return;
  }
  long before = ResidentKiB();
  auto first = importagent::PeekFile(name, bytes, "", 40);
  long peak = PeakKiB();
  if (!first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto p = importagent::PeekFile(name, bytes, "", 40);
    benchmark::DoNotOptimize(p);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["rows"] = static_cast<double>(first->Rows.size() + first->Lines.size());
  state.counters["peak_extra_MiB"] = static_cast<double>(std::max(0L, peak - before)) / 1024.0;
}

void BM_PeekWorkbook(benchmark::State& state) { PeekBench(state, "big.xlsx"); }
void BM_PeekCSV(benchmark::State& state) { PeekBench(state, "big.csv"); }

// The POST operation with the largest described request.
void BM_DescribeLargestPost(benchmark::State& state) {
  // The contract assembly registers once for the process.
  static const Error registered = importagent::RegisterContract(apigen::GetSwagger);
  if (registered) return state.SkipWithError(registered.message().c_str());
  auto doc = apigen::GetSwagger();
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  std::string path;
  size_t largest = 0;
  for (const auto& [p, item] : *(*doc)["paths"].as_object()) {
    if (!item.Contains("post")) continue;
    auto d = importagent::DescribeOperation("POST", p);
    size_t size = d ? json::Encode(*d).value_or("").size() : 0;
    if (size > largest) {
      largest = size;
      path = p;
    }
  }
  for (auto _ : state) {
    auto d = importagent::DescribeOperation("POST", path);
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(path);
  state.counters["answer_bytes"] = static_cast<double>(largest);
}

BENCHMARK(BM_PeekWorkbook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeekCSV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeLargestPost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
