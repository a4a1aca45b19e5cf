// nuv_typst_main: the engine's command-line front end. It checks the command
// line, clears the environment, runs the engine shim in process and writes
// every output whole (a temporary file beside it, then a rename) or not at
// all. PNG pages are rendered from the PDF by poppler's pdftocairo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/json/json.h"
#include "print/typst/typstworker/cmdline.h"
#include "print/typst/typstworker/engine.h"
#include "print/typst/typstworker/typstworker.h"
#include "print/typst/worker.h"
#include "sandbox/proc/proc.h"

namespace daze::typstworker {
namespace {

constexpr const char* kEngineDir = DAZE_TYPST_ENGINE_DIR;
constexpr const char* kPdfInfo = "/usr/bin/pdfinfo";
constexpr const char* kPdfToCairo = "/usr/bin/pdftocairo";
constexpr size_t kToolOutputLimit = 1 << 20;

void PrintError(const std::string& message) { std::fprintf(stderr, "error: %s\n", message.c_str()); }

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("daze");
}

Result<std::string> RealPath(const std::string& what, const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return Errorf("{} {}: {}", what, p, std::strerror(errno));
  std::string out(r);
  std::free(r);
  return out;
}

bool Under(const std::string& path, const std::string& root) {
  return root == "/" || path.starts_with(root + "/");
}

std::string Dir(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Runs a poppler tool with an environment built from nothing; it dies with
// the worker and holds nothing of it but its standard streams. Returns its
// standard output (the first kToolOutputLimit bytes).
Result<std::string> RunTool(const std::vector<std::string>& argv) {
  const std::string name = argv[0].substr(argv[0].rfind('/') + 1);
  proc::Command cmd{.path = argv[0],
                    .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                    .env = {std::string("FONTCONFIG_FILE=") + kEngineDir + "/fonts.conf"}};
  std::string out;
  proc::Outcome run = proc::Stream(Context::Background(), cmd, [&out](std::string_view piece) {
    if (out.size() < kToolOutputLimit) out.append(piece.substr(0, kToolOutputLimit - out.size()));
    return Error();
  });
  if (!run.err) return out;
  if (As<proc::Exit>(run.err) == nullptr) return Wrapf(run.err, "{} could not be started", name);
  std::string text = run.errors + out;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return Errorf("{} failed: {}", name, text);
}

// A fresh file beside `final` that is removed unless Keep() was called.
class TempFile {
 public:
  static Result<TempFile> Beside(const std::string& final, const std::string& suffix) {
    std::string tmpl = Dir(final) + "/." + final.substr(final.rfind('/') + 1) + ".XXXXXX" + suffix;
    int fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return Errorf("create {}: {}", final, std::strerror(errno));
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return TempFile(std::move(tmpl));
  }
  TempFile() = default;
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFile& operator=(TempFile&& o) noexcept {
    std::swap(path_, o.path_);
    return *this;
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  Error MoveTo(const std::string& final) {
    if (::rename(path_.c_str(), final.c_str()) != 0) return Errorf("write {}: {}", final, std::strerror(errno));
    path_.clear();
    return Error();
  }

 private:
  explicit TempFile(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

struct PageInfo {
  int pages = 0;
  double width = 0, height = 0;  // points
};

// Reads "Pages:" and the page's size from pdfinfo's report: "Page size: W x
// H pts" for the first page, "Page    N size: ..." when asked for page N.
Result<PageInfo> ReadPageInfo(const std::string& pdf, int page) {
  std::vector<std::string> argv = {kPdfInfo, pdf};
  if (page > 1) argv = {kPdfInfo, "-f", std::to_string(page), "-l", std::to_string(page), pdf};
  Result<std::string> out = RunTool(argv);
  if (!out) return out.error();
  PageInfo info;
  std::istringstream lines(*out);
  std::string l;
  const std::string size_key = page > 1 ? "Page " + std::to_string(page) + " size:" : "Page size:";
  while (std::getline(lines, l)) {
    if (l.starts_with("Pages:")) info.pages = std::atoi(l.c_str() + 6);
    std::string squeezed;
    for (char c : l) {
      if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
      squeezed += c;
    }
    if (squeezed.starts_with(size_key)) {
      std::sscanf(squeezed.c_str() + size_key.size(), " %lf x %lf", &info.width, &info.height);
    }
  }
  return info;
}

Error RenderPng(const std::string& pdf, int page, int ppi, const std::string& output) {
  Result<PageInfo> info = ReadPageInfo(pdf, 1);
  if (!info) return info.error();
  if (page == 0 && info->pages > 1) {
    return Error::New("a document of several pages needs --pages to be exported as PNG");
  }
  if (page > info->pages) return Errorf("page {} does not exist: the document has {} pages", page, info->pages);
  if (page > 1) {
    info = ReadPageInfo(pdf, page);
    if (!info) return info.error();
  }
  if (info->width <= 0 || info->height <= 0) return Error::New("cannot read the page size of the document");
  long w = std::lround(info->width * ppi / 72.0), h = std::lround(info->height * ppi / 72.0);
  if (w < 1 || h < 1 || w > 30000 || h > 30000) return Errorf("page size {}x{} pixels out of range", w, h);
  Result<TempFile> png = TempFile::Beside(output, ".png");
  if (!png) return png.error();
  const std::string base = png->path().substr(0, png->path().size() - 4);
  std::string p = std::to_string(page == 0 ? 1 : page);
  Result<std::string> run = RunTool({kPdfToCairo, "-png", "-transp", "-f", p, "-l", p, "-singlefile", "-scale-to-x",
                                     std::to_string(w), "-scale-to-y", std::to_string(h), pdf, base});
  if (!run) return run.error();
  return png->MoveTo(output);
}

// SOURCE_DATE_EPOCH fixes the document's dates; without it, now.
Result<int64_t> Epoch(const char* value) {
  if (value == nullptr) return static_cast<int64_t>(std::time(nullptr));
  std::string_view v(value);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
    return Errorf("SOURCE_DATE_EPOCH {:?} is not a whole number of seconds", v);
  }
  return n;
}

// The engine never sees an inherited environment: NODE_OPTIONS would run
// code, other variables change its output. Only the document date stays;
// fontconfig is pointed at a configuration without font folders, so that the
// host's fonts stay hidden and only --font-path serves.
void ClearEnvironment(const char* source_date_epoch) {
  std::string keep_epoch = source_date_epoch != nullptr ? source_date_epoch : "";
  ::clearenv();
  if (source_date_epoch != nullptr) ::setenv("SOURCE_DATE_EPOCH", keep_epoch.c_str(), 1);
  ::setenv("FONTCONFIG_FILE", (std::string(kEngineDir) + "/fonts.conf").c_str(), 1);
}

// Runs one request on `engine`, started here unless a spare started it.
int RunEngine(Engine& engine, bool started, const std::string& request) {
  if (!started && !engine.Start(SelfPath(), kEngineDir)) return 1;
  return engine.Run(request);
}

int Run(const Command& cmd, Engine& engine, bool started) {
  // Taken before the environment is cleared.
  const char* sde = std::getenv("SOURCE_DATE_EPOCH");
  Result<int64_t> epoch = Epoch(sde);
  if (!epoch) {
    PrintError(epoch.error().message());
    return 1;
  }
  ClearEnvironment(sde);

  Result<std::string> input = RealPath("input", cmd.input);
  if (!input) {
    PrintError(input.error().message());
    return 1;
  }
  Result<std::string> root = RealPath("root", cmd.root.empty() ? Dir(*input) : cmd.root);
  if (!root) {
    PrintError(root.error().message());
    return 1;
  }
  if (!Under(*input, *root)) {
    PrintError("source file must be contained in project root");
    return 1;
  }
  json::Value req = json::Value::EmptyObject();
  req.Set("root", json::Value(*root));
  req.Set("input", json::Value(*input));
  req.Set("epoch", json::Value(static_cast<long long>(*epoch)));
  json::Value fonts = json::Value::EmptyArray();
  for (const std::string& f : cmd.font_paths) {
    Result<std::string> dir = RealPath("font path", f);
    if (!dir) {
      PrintError(dir.error().message());
      return 1;
    }
    fonts.Append(json::Value(*dir));
  }
  req.Set("fontPaths", std::move(fonts));

  if (cmd.kind == Command::Kind::kQuery) {
    req.Set("command", json::Value("query"));
    req.Set("selector", json::Value(cmd.selector));
    req.Set("field", json::Value(cmd.field));
    req.Set("one", json::Value(cmd.one));
    std::fflush(stdout);
    return RunEngine(engine, started, *json::Encode(req)) == 0 ? 0 : 1;
  }

  Result<TempFile> pdf = TempFile::Beside(cmd.output, ".pdf");
  if (!pdf) {
    PrintError(pdf.error().message());
    return 1;
  }
  req.Set("command", json::Value("pdf"));
  req.Set("out", json::Value(pdf->path()));
  req.Set("pdfStandard", json::Value(cmd.pdf_standard));
  if (RunEngine(engine, started, *json::Encode(req)) != 0) return 1;
  Error err = cmd.format == "png" ? RenderPng(pdf->path(), cmd.page, cmd.ppi, cmd.output) : pdf->MoveTo(cmd.output);
  if (err) {
    PrintError(err.message());
    return 1;
  }
  return 0;
}

// Reads standard input to its end, at most kMaxSpareJob + 1 bytes.
std::string ReadInput() {
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (in.size() > typst::kMaxSpareJob) break;
  }
  return in;
}

// A spare: the engine is loaded before the job is known (which the file
// kSpareLoadedFile in the working directory tells until the job is read);
// the job (document date and command line) then comes on standard input and
// runs as a worker started with it would. Input that ends without a job ends
// the spare.
// The instant on the machine's monotonic clock, in nanoseconds.
long long MonotonicNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int RunSpare() {
  ClearEnvironment(nullptr);
  Engine& engine = *new Engine();  // never torn down: see nuv_typst_main
  const long long load_began = MonotonicNanos();
  const bool started = engine.Start(SelfPath(), kEngineDir);
  const long long load_ended = MonotonicNanos();
  // The mark holds when the load began and ended; it appears whole (written
  // aside, then renamed), or empty when that fails.
  const std::string loaded(typst::kSpareLoadedFile);
  const std::string aside = loaded + ".new";
  int mark = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mark >= 0) {
    const std::string times = std::to_string(load_began) + " " + std::to_string(load_ended) + "\n";
    const bool written = ::write(mark, times.data(), times.size()) == static_cast<ssize_t>(times.size());
    ::close(mark);
    if (!written || ::rename(aside.c_str(), loaded.c_str()) != 0) ::unlink(aside.c_str());
  }
  if (::access(loaded.c_str(), F_OK) != 0) {
    mark = ::open(loaded.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mark >= 0) ::close(mark);
  }
  std::string text = ReadInput();
  ::unlink(loaded.c_str());
  if (text.empty()) return 0;
  Result<typst::SpareJob> job = typst::ParseSpareJob(text);
  if (!job) {
    PrintError("spare job: " + job.error().message());
    return 2;
  }
  Result<Command> cmd = ParseCommandLine(job->args);
  if (!cmd) {
    std::fprintf(stderr, "error: %s\n\n%s", cmd.error().message().c_str(), Usage().c_str());
    return 2;
  }
  if (cmd->kind != Command::Kind::kCompile && cmd->kind != Command::Kind::kQuery) {
    PrintError("spare job: not a compile or query command");
    return 2;
  }
  if (!job->epoch.empty()) ::setenv("SOURCE_DATE_EPOCH", job->epoch.c_str(), 1);
  // A runtime that did not start has said so; the job fails with status 1.
  if (!started) return 1;
  return Run(*cmd, engine, true);
}

}  // namespace
}  // namespace daze::typstworker

extern "C" int nuv_typst_main() {
  using namespace daze::typstworker;
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> args = OwnArguments();
  if (args.size() >= 2 && args[1] == daze::typst::kWorkerMarker) args.erase(args.begin() + 1);
  if (!args.empty()) args.erase(args.begin());
  daze::Result<Command> cmd = ParseCommandLine(args);
  if (!cmd) {
    std::fprintf(stderr, "error: %s\n\n%s", cmd.error().message().c_str(), Usage().c_str());
    return 2;
  }
  switch (cmd->kind) {
    case Command::Kind::kVersion:
      std::printf("%s\n", kVersionLine);
      return 0;
    case Command::Kind::kHelp:
      std::fputs(Usage().c_str(), stdout);
      return 0;
    default:
      break;
  }
  // The runtime is not torn down: once the command is done the worker ends
  // at once, which spares the runtime's teardown (its threads, its heap).
  int code = cmd->kind == Command::Kind::kSpare ? RunSpare() : Run(*cmd, *new Engine(), false);
  std::fflush(nullptr);
  ::_exit(code);
}
