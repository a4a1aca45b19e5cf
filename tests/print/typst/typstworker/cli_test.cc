// The built executable in worker mode, with the real engine addon, Node.js
// runtime and poppler.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <regex>
#include <sstream>

#include "testlib/typsttest.h"
#include "testlib/wait.h"

namespace daze::typsttest {
namespace {

constexpr const char* kMarker = "__nuv_typst_worker__";
constexpr const char* kVersion = "typst 0.14.2 (typst-ts-node-compiler 0.7.0)\n";
// A claimed prefix that the daemon refuses at start (status 2) and a worker
// never reads: it tells which of the two ran.
constexpr const char* kStray = "NUV_NOT_A_SETTING=1";

const char* kPara = R"({"k":"para","spans":[{"k":"run","text":"Angebot","style":{"font":"Liberation Sans","size":11}}]})";

std::string Layout(const std::string& page, const std::string& body) {
  return R"({"page":)" + page + R"(,"body":[)" + body + "]}";
}
const std::string kA4 = R"({"paper":"a4","marginTop":20,"marginBottom":20,"marginLeft":20,"marginRight":20})";

TEST(WorkerMode, MarkerOnlyAsExactArgumentOne) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;       // exact standard output, when `exact`
    std::string err_part;  // part of standard error
    bool exact;
  } cases[] = {
      {{kMarker, "--version"}, 0, kVersion, "", true},
      // The daemon's own -version, not the engine's.
      {{"--version"}, 0, "", "", false},
      // A trailing blank: argument 1 is not the marker, the daemon starts.
      {{std::string(kMarker) + " ", "--version"}, 2, "", "not a declared secret", false},
      {{"serve", kMarker, "--version"}, 2, "", "not a declared secret", false},
      // Only the first marker is dropped: the engine's parser sees the second.
      {{kMarker, kMarker, "--version"}, 2, "", "error: unrecognized subcommand '__nuv_typst_worker__'", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Daze()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = {kStray};
    if (c.args[0] == "--version") env.clear();
    Outcome o = RunProgram(argv, env);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.exact) {
      EXPECT_EQ(o.out, c.out);
    }
    if (c.args[0] == "--version") {
      EXPECT_TRUE(o.out.starts_with("daze ")) << o.out;
    }
    EXPECT_NE(o.err.find(c.err_part), std::string::npos) << o.err;
  }
}

TEST(WorkerMode, FailedCompileWritesErrorLineAndNoOutput) {
  WorkDir w;
  w.Input(Layout(R"({"paper":"a4","fill":"nocolor"})", kPara));
  Outcome o = w.Pdf();
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
  EXPECT_FALSE(Exists(w / "out.pdf"));
  // Nothing half-written stays behind.
  for (const auto& e : std::filesystem::directory_iterator(w.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".out.")) << e.path();
  }
}

TEST(WorkerMode, RefusesWhatLiesOutsideItsRootAndBadCommandLines) {
  WorkDir w;
  w.Input(Layout(kA4, kPara));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"compile", "--root", w / "fonts", w / "layout.typ", w / "out.pdf"}, 1,
       "error: source file must be contained in project root\n"},
      {{"compile", "--root", w.path(), w / "missing.typ", w / "out.pdf"}, 1, "error: input "},
      {{"compile", "--font-path", w / "nofonts", w / "layout.typ", w / "out.pdf"}, 1, "error: font path "},
      {{"compile", "--ppi", "x", w / "layout.typ"}, 2, "error: invalid value 'x' for '--ppi'"},
  };
  for (const Case& c : cases) {
    Outcome o = Worker(c.args, {"SOURCE_DATE_EPOCH=0"});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    EXPECT_FALSE(Exists(w / "out.pdf"));
  }
  Outcome bad_epoch = w.Pdf({"SOURCE_DATE_EPOCH=yesterday"});
  EXPECT_EQ(bad_epoch.status, 1);
  EXPECT_TRUE(bad_epoch.err.starts_with("error: SOURCE_DATE_EPOCH \"yesterday\"")) << bad_epoch.err;
}

// The engine runs with none of the inherited environment: NODE_OPTIONS would
// load code, NODE_EXTRA_CA_CERTS puts a warning into the output.
TEST(WorkerMode, InheritedEnvironmentDoesNotReachTheEngine) {
  WorkDir w;
  w.Input(Layout(kA4, kPara));
  Outcome o = w.Pdf({"SOURCE_DATE_EPOCH=0", "NODE_OPTIONS=--require=/nonexistent/evil.js",
                     "NODE_EXTRA_CA_CERTS=/nonexistent/ca.pem", "NODE_PATH=/nonexistent",
                     "FONTCONFIG_FILE=/etc/fonts/fonts.conf", "HOME=/nonexistent"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(Exists(w / "out.pdf"));
}

TEST(Pdf, ArchivalFileWithEmbeddedFontsAndFixedDates) {
  WorkDir w;
  w.Input(R"({"meta":{"title":"Angebot 17","author":"Bau Huber"},"page":)" + kA4 + R"(,"body":[)" + kPara + "]}");
  Outcome o = w.Pdf();
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string pdf = w / "out.pdf";

  Outcome check = RunProgram({"/usr/bin/qpdf", "--check", pdf});
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  Outcome meta = RunProgram({"/usr/bin/pdfinfo", "-meta", pdf});
  EXPECT_TRUE(std::regex_search(meta.out, std::regex(R"(pdfaid:part(>|=")2)"))) << meta.out;
  EXPECT_TRUE(std::regex_search(meta.out, std::regex(R"(pdfaid:conformance(>|=")B)"))) << meta.out;

  Outcome js = RunProgram({"/usr/bin/qpdf", "--json", pdf});
  EXPECT_NE(js.out.find("/GTS_PDFA1"), std::string::npos);
  EXPECT_NE(js.out.find("/OutputIntents"), std::string::npos);
  EXPECT_NE(js.out.find("sRGB"), std::string::npos);

  Outcome info = RunProgram({"/usr/bin/pdfinfo", "-isodates", pdf});
  EXPECT_NE(info.out.find("Title:           Angebot 17"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Author:          Bau Huber"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("CreationDate:    1970-01-01T00:00:00"), std::string::npos) << info.out;

  int faces = 0;
  for (const std::string& line : PdfFonts(pdf)) {
    ++faces;
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^[A-Z]{6}\+LiberationSans\S*\s.*\syes\s+yes\s)"))) << line;
  }
  EXPECT_GE(faces, 1);
}

TEST(Pdf, SameInputSameBytesAndTheEpochChangesOnlyDatesAndIds) {
  WorkDir w;
  w.Input(Layout(kA4, kPara));
  ASSERT_EQ(w.Pdf().status, 0);
  const std::string first = ReadFile(w / "out.pdf");
  ASSERT_EQ(w.Pdf().status, 0);
  EXPECT_EQ(ReadFile(w / "out.pdf"), first);

  ASSERT_EQ(w.Pdf({"SOURCE_DATE_EPOCH=1767225600"}).status, 0);  // 2026-01-01
  const std::string later = ReadFile(w / "out.pdf");
  EXPECT_NE(later, first);
  Outcome info = RunProgram({"/usr/bin/pdfinfo", "-isodates", w / "out.pdf"});
  EXPECT_NE(info.out.find("CreationDate:    2026-01-01T00:00:00"), std::string::npos) << info.out;
  // Blank out dates and document ids; what remains is the same.
  auto scrub = [](std::string s) {
    for (const char* re : {R"(D:\d{14}[^)]*)", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[^<"]*)", R"(/ID *\[[^\]]*\])",
                           R"([A-Za-z0-9+/]{22}==)", R"(<[0-9A-Fa-f]{32}>)"}) {
      s = std::regex_replace(s, std::regex(re), "#");
    }
    return s;
  };
  EXPECT_EQ(scrub(later), scrub(first));
}

TEST(Png, PageSizeTransparencyAndFill) {
  WorkDir w;
  // Two pages without fill.
  w.Input(Layout(kA4, std::string(kPara) + R"(,{"k":"para","place":{"breakBefore":true},"spans":[{"k":"run","text":"2"}]})"));
  Outcome o = w.Png(2, 72);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(PngSize(w / "out.png"), std::make_pair(595, 842));
  EXPECT_EQ(Pixel(w / "out.png", 5, 5).a, 0);
  // A page that does not exist.
  std::filesystem::remove(w / "out.png");
  Outcome none = w.Png(3, 72);
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.starts_with("error: page 3 does not exist")) << none.err;
  EXPECT_FALSE(Exists(w / "out.png"));

  // A social card: 1200 x 630 points with a fill.
  w.Input(Layout(R"({"width":423.33333333,"height":222.25,"fill":"#f6f3ec","marginTop":20,"marginLeft":20})", kPara));
  ASSERT_EQ(w.Png(1, 72).status, 0);
  EXPECT_EQ(PngSize(w / "out.png"), std::make_pair(1200, 630));
  Rgba px = Pixel(w / "out.png", 2, 2);
  EXPECT_EQ(std::vector<int>({px.r, px.g, px.b, px.a}), std::vector<int>({0xf6, 0xf3, 0xec, 255}));
  const std::string png = ReadFile(w / "out.png");
  ASSERT_EQ(w.Png(1, 72).status, 0);
  EXPECT_EQ(ReadFile(w / "out.png"), png);
}

TEST(Query, ProbeRecordIsOneJsonLine) {
  WorkDir w;
  w.Input(Layout(kA4, R"({"k":"para","id":"n1","spans":[{"k":"run","text":"x"}]})"), false, true);
  std::vector<std::string> args = w.Head("query");
  args.insert(args.end(), {w / "layout.typ", "<nuv-probe>", "--field", "value", "--one", "--format", "json"});
  Outcome o = Worker(args, {"SOURCE_DATE_EPOCH=0"});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_TRUE(o.out.ends_with("}\n")) << o.out;
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
  EXPECT_TRUE(o.out.starts_with("{")) << o.out;

}

TEST(Query, ExactlyOneMatchWithOne) {
  WorkDir w;
  WriteFile(w / "marks.typ", "#metadata(1) <one>\n#metadata(2) <two>\n#metadata(3) <two>\n");
  struct Case {
    std::string selector;
    int status;
    std::string out, err;
  } cases[] = {
      {"<one>", 0, "1\n", ""},
      {"<two>", 1, "", "error: expected exactly one element, found 2\n"},
      {"<none>", 1, "", "error: expected exactly one element, found 0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = w.Head("query");
    args.insert(args.end(), {w / "marks.typ", c.selector, "--field", "value", "--one", "--format", "json"});
    Outcome o = Worker(args, {"SOURCE_DATE_EPOCH=0"});
    EXPECT_EQ(o.status, c.status) << c.selector;
    EXPECT_EQ(o.out, c.out) << c.selector;
    EXPECT_EQ(o.err, c.err) << c.selector;
  }
}

TEST(WorkerMode, ErrorLineThenHintLines) {
  WorkDir w;
  // A read outside the root: the engine refuses it and says how to widen it.
  WriteFile(w / "outside.typ", "#read(\"../../../../etc/hostname\")\n");
  std::vector<std::string> args = w.Head("compile");
  args.insert(args.end(), {w / "outside.typ", w / "out.pdf"});
  Outcome o = Worker(args, {"SOURCE_DATE_EPOCH=0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(std::regex_match(o.err, std::regex("error: outside\\.typ:1:7: failed to load file \\(access denied\\)\n"
                                                 "hint: .*\n")))
      << o.err;
  EXPECT_FALSE(Exists(w / "out.pdf"));
}

// A worker whose output pipe has been closed ends by SIGPIPE.
TEST(WorkerMode, ClosedOutputPipeEndsTheWorkerBySignal) {
  WorkDir w;
  w.Input(Layout(kA4, kPara), false, true);
  std::vector<std::string> args = {Daze(), kMarker};
  std::vector<std::string> head = w.Head("query");
  args.insert(args.end(), head.begin(), head.end());
  args.insert(args.end(), {w / "layout.typ", "<nuv-probe>", "--field", "value", "--one", "--format", "json"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  int st = 0;
  const bool ended = testwait::Eventually([&] { return ::waitpid(pid, &st, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
  ASSERT_TRUE(ended) << "waited a minute for the worker to end";
  ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
  EXPECT_EQ(WTERMSIG(st), SIGPIPE);
}

TEST(Fonts, HostFontsStayHidden) {
  WorkDir w;
  w.Input(Layout(kA4, R"({"k":"para","spans":[{"k":"run","text":"Hallo","style":{"font":"DejaVu Sans"}}]})"));
  ASSERT_EQ(w.Pdf().status, 0);
  Outcome fonts = RunProgram({"/usr/bin/pdffonts", w / "out.pdf"});
  EXPECT_EQ(fonts.out.find("DejaVu"), std::string::npos) << fonts.out;
}

}  // namespace
}  // namespace daze::typsttest
