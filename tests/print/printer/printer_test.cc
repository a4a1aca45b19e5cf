// The printer through real one-shot workers in the sandbox (this binary in
// worker mode): expansion, pictures from static assets or a store, fonts, and
// the failures callers tell apart.
#include "print/printer/printer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "print/builtins/themes.h"
#include "print/render/codec.h"
#include "testlib/typsttest.h"

namespace daze::printer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The tests hand this picture to the printer as a static asset under its SHA-256, while kMark goes
// into a blob store; different bytes give the two different digests.
const std::string kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#1c1a16"/></svg>)";
const std::string kMark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><circle cx="5" cy="5" r="5" fill="#3c69a0"/></svg>)";

// The id matters beyond the layout: a picture refused for its SHA is reported under it, as in
// "typst: u: missing asset". Nothing is escaped, so both arguments must be plain text that can
// stand in a JSON string.
std::string Pic(const std::string& id, const std::string& sha) {
  return R"({"k":"picture","id":")" + id + R"(","src":{"sha":")" + sha + R"("},"width":20,"height":10})";
}

std::string Para(const std::string& text) { return R"({"k":"para","spans":[{"k":"lit","text":")" + text + R"("}]})"; }

// The body is a comma-separated list of nodes without brackets, and a non-empty extra must start
// with its own comma. JobOf("") reads {"page":{"paper":"a6"},"body":[]}. A template that does not
// parse throws, because the ASSERT macros need a function returning void; gtest then reports the
// exception as a failure of the running test.
Job JobOf(const std::string& body, const std::string& extra = "") {
  Job job;
  std::string json = R"({"page":{"paper":"a6"})" + extra + R"(,"body":[)" + body + "]}";
  if (Error err = render::Unmarshal(json, &job.Template)) throw std::runtime_error(err.message() + ": " + json);
  // Style names resolve against this theme, which is why "no-such-style" in the tests below fails
  // at expansion.
  job.Theme = builtins::DefaultTheme();
  return job;
}

// A temporary blob store, removed at the end.
class Store {
 public:
  // Every call makes a new handle on the same folder, so handles given to a printer see what Put
  // wrote before.
  blob::Store store() const { return blob::Store(folder_.path()); }
  // The key handed back is what the tests use as the picture's sha.
  std::string Put(const std::string& bytes) const { return store().Put(Context::Background(), bytes)->key; }

 private:
  typsttest::TempFolder folder_;
};

// An opener that records what it is asked and opens from a store.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> asked;
  // The returned opener keeps a pointer to this recorder, so the recorder must outlive the printer
  // that holds the opener.
  Opener Wrap(Opener inner) {
    return [this, inner](const Context& ctx, const std::string& sha) {
      {
        // The lock covers just the append; the inner opener runs after its release, so concurrent
        // opens do not wait for each other here.
        std::lock_guard lock(mu);
        asked.push_back(sha);
      }
      return inner(ctx, sha);
    };
  }
};

TEST(Pictures, EachOnceAndSorted) {
  render::Layout l;
  // Six pictures stand in the first header, a box in the footer, the body, a grid head and a grid
  // cell, with "a" and "c" used twice. The result must therefore reach into containers, drop
  // repeats and sort: a, b, c, d.
  ASSERT_FALSE(render::Unmarshal(
      R"({"page":{},"firstHeader":[{"k":"picture","sha":"d"}],"footer":[{"k":"box","children":[{"k":"picture","sha":"b"}]}],)"
      R"("body":[{"k":"picture","sha":"c"},{"k":"grid","columns":[{},{}],"head":{"cells":[[{"k":"picture","sha":"a"}]]},)"
      R"("rows":[{"cells":[[],[{"k":"picture","sha":"c"},{"k":"para"}]]}]},{"k":"divider"},{"k":"picture","sha":"a"}]})",
      &l));
  EXPECT_THAT(Pictures(l), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(Pictures(render::Layout{}), IsEmpty());
}

TEST(Print, PicturesFontsAndFormats) {
  Store s;
  // The logo's digest is computed without storing it, so a print that shows the logo proves that
  // the static map was consulted.
  const std::string mark = s.Put(kMark), logo = typst::SHA256(kLogo);
  const Printer p(BlobOpener(s.store()), {{logo, kLogo}});
  // Four pictures name two distinct assets, so Assets must list two entries, not four.
  Job job = JobOf(Pic("a", mark) + "," + Pic("b", logo) + "," + Pic("c", mark) + "," + Pic("d", mark));
  Result<Print> out = p.Print(Context::Background(), job);
  ASSERT_TRUE(out.ok()) << out.error().message();
  std::vector<std::string> want = {mark, logo};
  // Which digest sorts first depends on the bytes of the pictures, so the expected order is
  // computed rather than written down.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(out->Assets, want);
  // The font list is the complete built-in set, whatever the document uses; the job without text
  // below must report the same one.
  EXPECT_THAT(out->Fonts, ElementsAreArray(typst::SHAs(typst::BuiltinFonts())));
  EXPECT_TRUE(out->Bytes.starts_with("%PDF-"));

  // No text at all: still the four faces.
  Result<Print> empty = p.Print(Context::Background(), JobOf(""));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_THAT(empty->Assets, IsEmpty());
  EXPECT_EQ(empty->Fonts.size(), 4u);
  EXPECT_EQ(empty->Fonts, out->Fonts);

  // PNG: page 1 of two, at 72 ppi (A6).
  Job png = JobOf(Para("eins") + R"(,{"k":"para","place":{"breakBefore":true},"spans":[{"k":"lit","text":"zwei"}]})");
  png.Format = typst::Format::PNG;
  Result<Print> page = p.Print(Context::Background(), png);
  ASSERT_TRUE(page.ok()) << page.error().message();
  typsttest::WorkDir w;
  typsttest::WriteFile(w / "p.png", page->Bytes);
  // A6 is 105 x 148 mm: 105 / 25.4 * 72 = 297.6 and 148 / 25.4 * 72 = 419.5, which become 298 x
  // 420 whole pixels.
  EXPECT_EQ(typsttest::PngSize(w / "p.png"), std::make_pair(298, 420));
  png.Format = typst::Format::PDF;
  Result<Print> pdf = p.Print(Context::Background(), png);
  ASSERT_TRUE(pdf.ok());
  typsttest::WriteFile(w / "p.pdf", pdf->Bytes);
  EXPECT_THAT(typsttest::RunProgram({"/usr/bin/pdfinfo", w / "p.pdf"}).out, HasSubstr("Pages:           2\n"));
  EXPECT_THAT(typsttest::JobDirs(), IsEmpty());
}

TEST(Print, ExpansionFaultsApartFromRenderFaults) {
  // A null opener is enough as long as no template asks for a picture outside the static map.
  const Printer p(nullptr, {});
  Result<Print> bad = p.Print(Context::Background(), JobOf(R"({"k":"para","style":"no-such-style"})"));
  ASSERT_FALSE(bad.ok());
  Error holder;
  const ExpandError* e = As<ExpandError>(bad.error(), &holder);
  ASSERT_NE(e, nullptr) << bad.error().message();
  // ExpandError passes on the message of the error it wraps without a prefix of its own, and Is
  // still finds that inner error through it.
  EXPECT_EQ(bad.error().message(), e->Err.message());
  EXPECT_THAT(bad.error().message(), StartsWith("render: "));
  EXPECT_TRUE(Is(bad.error(), e->Err));

  Store s;
  // Sixty-four lower-case hex digits make a well-formed SHA, so the request gets as far as the
  // store and fails there.
  const std::string missing(64, 'e');
  Result<Print> pic = Printer(BlobOpener(s.store()), {}).Print(Context::Background(), JobOf(Pic("p", missing)));
  ASSERT_FALSE(pic.ok());
  // Fetching pictures comes after expansion, so callers must not see this as a template fault;
  // blob::ErrNotFound stays reachable beneath the added prefixes.
  EXPECT_EQ(As<ExpandError>(pic.error()), nullptr);
  EXPECT_THAT(pic.error().message(), StartsWith("printer: open asset " + missing + ": blob: object not found"));
  EXPECT_TRUE(Is(pic.error(), blob::ErrNotFound));
}

// A record with more rows than a layout may have blocks is refused before it
// is expanded (here its template would not even expand), whatever of it the
// template prints.
TEST(Print, ARecordWithMoreRowsThanBlocksIsRefusedBeforeExpansion) {
  // A bound of five keeps the records small: five rows pass and six are refused.
  typsttest::Limited limited([](typst::Limits& l) { l.max_blocks = 5; });
  const Printer p(nullptr, {});
  auto rows = [](int n, render::Value each = {}) {
    render::List l;
    for (int i = 0; i < n; ++i) l.Items.push_back(each);
    return l;
  };
  // Nested lists count along with the rows that hold them. Two records with two entries each give
  // 2 + 2 * 2 = 6, and four tables with two rows each give 4 + 4 * 2 = 12.
  render::Record two;
  two.Set("entries", rows(2));
  render::Table table;
  table.Columns = {{.Name = "a"}};
  table.Rows = {{render::Text{"x"}}, {render::Text{"y"}}};
  struct Case {
    std::string name;
    render::Value lines;
    int rows;  // 0: within the bound
  } cases[] = {
      {"five rows", rows(5), 0},
      {"six rows", rows(6), 6},
      {"rows of rows", rows(2, two), 6},
      {"a table's rows", rows(4, table), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unknown style tells the two stages apart: an ExpandError means the record passed the
    // count, while TooLarge means that expansion was not reached.
    Job job = JobOf(R"({"k":"para","style":"no-such-style"})");
    job.Record.Set("lines", c.lines);
    Result<Print> got = p.Print(Context::Background(), job);
    ASSERT_FALSE(got.ok());
    if (c.rows == 0) {
      EXPECT_NE(As<ExpandError>(got.error()), nullptr) << got.error().message();
      continue;
    }
    EXPECT_EQ(got.error().message(),
              "the document is too large to print: its record holds " + std::to_string(c.rows) +
                  " rows (invoice lines, protocol items and their entries), at most 5 are printed (print.max_blocks)");
    EXPECT_NE(As<TooLarge>(got.error()), nullptr);
  }
  EXPECT_THAT(typsttest::JobDirs(), IsEmpty());
}

TEST(Print, WhereThePicturesComeFrom) {
  Store s;
  const std::string logo = typst::SHA256(kLogo), mark = s.Put(kMark);
  // Both names keep the length of a real digest, so it is their characters that get them refused:
  // capitals in one, dots and a slash in the other.
  const std::string upper = "ABCDEF" + mark.substr(6), slash = "../" + mark.substr(3);
  Recorder rec;
  const Printer without(nullptr, {{logo, kLogo}});
  const Printer with(rec.Wrap(BlobOpener(s.store())), {{logo, kLogo}});
  struct Case {
    std::string name;
    const Printer* printer;
    std::string body;
    std::string err;  // empty: prints
  } cases[] = {
      {"static logo without a store", &without, Pic("l", logo), ""},
      {"another picture without a store", &without, Pic("l", logo) + "," + Pic("m", mark),
       "printer: asset " + mark + " requested without an asset store"},
      {"from the store", &with, Pic("l", logo) + "," + Pic("m", mark), ""},
      {"upper-case digits", &with, Pic("u", upper), "typst: u: missing asset " + Quote(upper)},
      {"a path", &with, Pic("s", slash), "typst: s: missing asset " + Quote(slash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Print> out = c.printer->Print(Context::Background(), JobOf(c.body));
    if (c.err.empty()) {
      EXPECT_TRUE(out.ok()) << out.error().message();
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().message(), c.err);
    }
  }
  // The recorder is shared by all cases that use the second printer, so a single entry means that
  // one case alone reached the store.
  EXPECT_THAT(rec.asked, ElementsAre(mark));  // the logo is static; malformed SHAs are never asked

  // A picture is read whole into memory, up to 64 MiB.
  const Printer endless([](const Context&, const std::string&) -> Result<blob::Reader> {
    // This device never reports an end of file, so the read can stop only at the size limit.
    return blob::Reader(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  }, {});
  Result<Print> big = endless.Print(Context::Background(), JobOf(Pic("z", mark)));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "printer: read asset " + mark + ": asset larger than 64 MiB");
}

// A change of engine, fonts or layout program changes this PDF: reconsider
// the renderer key, which archived renderings are printed again by.
TEST(Printer, RendererKeyTripwire) {
  Result<Print> warm = Printer(nullptr, {}).Print(Context::Background(), WarmJob());
  ASSERT_TRUE(warm.ok()) << warm.error().message();
  EXPECT_EQ(kRendererKey, "typst-0.14.2/layout-3");
  // A fixed digest works because the same job prints to the same bytes each time; it moves with
  // the content of WarmJob() as well.
  EXPECT_EQ(typst::SHA256(warm->Bytes), "884cba6a4032a88f52de150f6f1538a34fa02d48d9cf220f25d0775b91afbd3f");
}

TEST(Printer, WarmAndScreenshots) {
  const Printer p(nullptr, {});
  // Warm reports through an Error, so false means success.
  EXPECT_FALSE(p.Warm(Context::Background()));

  Job job = JobOf(Para("oben") + R"(,{"k":"para","id":"x","spans":[{"k":"lit","text":"gemeint"}]})");
  Result<typst::Shot> plain = p.Screenshot(Context::Background(), "x", 0, job);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  job.Preview = true;
  job.Format = typst::Format::PNG;
  Result<typst::Shot> preview = p.Screenshot(Context::Background(), "x", 0, job);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  // The preview flag and the format of the job must not influence a screenshot: the same node
  // gives the same image bytes.
  EXPECT_EQ(plain->PNG, preview->PNG);
  EXPECT_EQ(plain->Page, 1);
  EXPECT_EQ(plain->Pages, 1);

  Result<typst::Shot> bad = p.Screenshot(Context::Background(), "", 1, JobOf(R"({"k":"para","style":"no-such-style"})"));
  ASSERT_FALSE(bad.ok());
  // Screenshots expand the template too, and callers can recognise a template fault in the same
  // way as with Print.
  EXPECT_NE(As<ExpandError>(bad.error()), nullptr);
  EXPECT_THAT(typsttest::JobDirs(), IsEmpty());
}

}  // namespace
}  // namespace daze::printer

namespace daze::printer {
namespace {

// The pids of this process's workers: processes below it whose argument 1 is
// the worker marker (zombies do not count).
std::vector<int> Workers() {
  const int self = ::getpid();
  auto parent = [](int pid) {
    // The line reads "pid (name) state ppid ...". The name may itself contain spaces and
    // parentheses, so the last ')' is the anchor: the state stands two characters after it and the
    // parent's pid four. For "42 (a) b) S 17 1" the result is 17. A text without ')' or cut short
    // gives -1, which ends the walk below.
    std::string stat = typsttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 > stat.size() || stat[paren + 2] == 'Z') return -1;
    return std::atoi(stat.c_str() + paren + 4);
  };
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    std::string cmdline = typsttest::ReadFile("/proc/" + name + "/cmdline");
    // Arguments in cmdline are separated by NUL bytes, so the first NUL ends argument 0. The
    // marker has 20 characters; comparing 21 includes its closing NUL and rules out a longer
    // argument that merely starts alike.
    size_t arg1 = cmdline.find('\0');
    if (arg1 == std::string::npos || cmdline.compare(arg1 + 1, 21, "__nuv_typst_worker__\0", 21) != 0) continue;
    // The sandbox may put processes between this one and the worker, so the whole chain of parents
    // is searched. It stops at pid 1, or at the -1 of a process that has gone.
    for (int p = parent(pid); p > 1; p = parent(p)) {
      if (p == self) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Waits until `done` holds, for at most a minute.
bool WaitUntil(const std::function<bool()>& done) {
  // The bound is 6000 * 10 ms = 60 s, not counting the time spent in the condition. The condition
  // is evaluated once more for the result, so it must give a sensible answer when asked again.
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A job that keeps its worker busy for a while: many pages of text.
Job LongJob() {
  std::string body;
  for (int i = 0; i < 400; ++i) {
    if (i) body += ",";
    // Each paragraph starts a page of its own, which makes the document some 400 pages long.
    body += R"({"k":"para","place":{"breakBefore":true},"spans":[{"k":"lit","text":"Seite )" + std::to_string(i) + R"("}]})";
  }
  return JobOf(body);
}

TEST(OneShot, EveryJobItsOwnWorker) {
  const Printer p(nullptr, {});
  const Job job = JobOf(Para("zweimal"));
  Result<Print> first = p.Print(Context::Background(), job);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // There is no waiting here: Print must not return before its worker has ended.
  EXPECT_THAT(Workers(), IsEmpty());
  Result<Print> second = p.Print(Context::Background(), job);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(first->Bytes, second->Bytes);
  EXPECT_THAT(Workers(), IsEmpty());
}

// The first print of a process probes the sandbox with a worker of its own;
// a test that kills or cancels the job's worker prints once before, so that
// the worker it finds is the job's, in whatever order the tests run.
void SandboxProbed(const Printer& p) {
  // The ASSERT macros leave just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  Result<Print> first = p.Print(Context::Background(), JobOf(Para("vorher")));
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_THAT(Workers(), IsEmpty());
}

TEST(OneShot, AKilledWorkerFailsItsJobOnly) {
  const Printer p(nullptr, {});
  ASSERT_NO_FATAL_FAILURE(SandboxProbed(p));
  // Starting from a success means that the failure checked below can only come from the thread.
  Result<Print> killed = Print{};
  std::thread job([&] { killed = p.Print(Context::Background(), LongJob()); });
  std::vector<int> running;
  // The condition fills the list as a side effect, so the pids are those seen by its last
  // evaluation.
  ASSERT_TRUE(WaitUntil([&] { return !(running = Workers()).empty(); }));
  ::kill(running.front(), SIGKILL);
  job.join();
  ASSERT_FALSE(killed.ok());
  EXPECT_THAT(killed.error().message(), StartsWith("typst: compile failed (sandbox=bwrap): "));
  EXPECT_THAT(typsttest::JobDirs(), IsEmpty());
  // The same printer must go on working after the loss of a worker, with nothing to reset.
  Result<Print> next = p.Print(Context::Background(), JobOf(Para("weiter")));
  EXPECT_TRUE(next.ok()) << next.error().message();
}

TEST(OneShot, AnEndedContextKillsTheWorker) {
  const Printer p(nullptr, {});
  ASSERT_NO_FATAL_FAILURE(SandboxProbed(p));
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<Print> ended = Print{};
  // The thread gets its own copy of the context, and cancel() still reaches it. The result is read
  // only after the join.
  std::thread job([&, ctx = ctx] { ended = p.Print(ctx, LongJob()); });
  // Cancelling waits for a live worker, so the test covers a print under way and not one refused
  // at the start.
  ASSERT_TRUE(WaitUntil([&] { return !Workers().empty(); }));
  cancel();
  job.join();
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(Is(ended.error(), ErrCanceled)) << ended.error().message();
  EXPECT_THAT(typsttest::JobDirs(), IsEmpty());
  // The process may take a moment to disappear from /proc, hence a wait instead of a single look.
  EXPECT_TRUE(WaitUntil([] { return Workers().empty(); }));
}

}  // namespace
}  // namespace daze::printer
